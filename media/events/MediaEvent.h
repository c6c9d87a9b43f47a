/*
 * Builds the event objects from one template over an id and a payload kind. MediaEvent inherits
 * the MediaEventView specialization for its payload, which supplies the matching getters, and adds
 * the id, the param and cloning. Make is the way in, as the constructor is private; the aliases at
 * the end fix which payload belongs to which id. Payload and param are const members, so the
 * getters read them without taking the lock.
 */
#pragma once

#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "media/events/MediaEventInterfaces.h"

#include <new>
#include <utility>

namespace quellar {

// The payload kinds of media events.
struct NoPayload {};
// Wrapped in a struct of its own, so that the payload type alone selects the view; a plain integer
// and a flag could otherwise be mixed up by conversion.
struct ValuePayload {
    int32_t value;
};
struct FlagPayload {
    uint8_t flag;
};
struct ObjectPayload {
    QuellarPtr<> object;
};
// The factory fills this by position, object first and code second, so the order of the members
// must stay.
struct ObjectCodePayload {
    QuellarPtr<> object;
    int32_t code;
};

// The main view of an event with its payload slots; the payload is set once at construction.
template<class Payload>
class MediaEventView;

// Has no getter, since the id says it all. The empty payload is still stored, so that
// CloneWithParam can treat all kinds alike.
template<>
class MediaEventView<NoPayload> : public MediaEventInterface {
protected:
    MediaEventView(RefBlock* block, NoPayload payload)
        : MediaEventInterface(block)
        , payload_(payload)
    {
    }
    // Protected, so that code outside cannot delete an event through its view; Destroy in the
    // final class ends it.
    ~MediaEventView() = default;
    const NoPayload payload_;
};

template<>
class MediaEventView<ValuePayload> : public MediaValueEventInterface {
public:
    int32_t GetValue() override { return payload_.value; }

protected:
    MediaEventView(RefBlock* block, ValuePayload payload)
        : MediaValueEventInterface(block)
        , payload_(payload)
    {
    }
    ~MediaEventView() = default;
    const ValuePayload payload_;
};

template<>
class MediaEventView<FlagPayload> : public MediaFlagEventInterface {
public:
    uint8_t GetFlag() override { return payload_.flag; }

protected:
    MediaEventView(RefBlock* block, FlagPayload payload)
        : MediaFlagEventInterface(block)
        , payload_(payload)
    {
    }
    ~MediaEventView() = default;
    const FlagPayload payload_;
};

template<>
class MediaEventView<ObjectPayload> : public MediaObjectEventInterface {
public:
    // Hands out a further reference to the object; the event keeps its own, so the payload can be
    // asked for repeatedly.
    QuellarPtr<>& GetPayload(QuellarPtr<>& out) override
    {
        out = payload_.object;
        return out;
    }

protected:
    // Taken by value and moved into place, which passes the reference along instead of taking
    // another one.
    MediaEventView(RefBlock* block, ObjectPayload payload)
        : MediaObjectEventInterface(block)
        , payload_(std::move(payload))
    {
    }
    ~MediaEventView() = default;
    const ObjectPayload payload_;
};

template<>
class MediaEventView<ObjectCodePayload> : public MediaObjectCodeEventInterface {
public:
    QuellarPtr<>& GetPayload(QuellarPtr<>& out) override
    {
        out = payload_.object;
        return out;
    }
    // Independent of the object: the code can be read without fetching the payload.
    int32_t GetCode() override { return payload_.code; }

protected:
    MediaEventView(RefBlock* block, ObjectCodePayload payload)
        : MediaObjectCodeEventInterface(block)
        , payload_(std::move(payload))
    {
    }
    ~MediaEventView() = default;
    const ObjectCodePayload payload_;
};

// One class per event id: the id is also an interface id the event answers. Events never change
// after construction; a request token is attached only by cloning.
template<InterfaceId Id, class Payload>
class MediaEvent final
    : public LockableObjectBase
    , public MediaEventView<Payload> {
public:
    static constexpr InterfaceId kEventId = Id;
    using View = MediaEventView<Payload>;

    // A new event in `out`; null when memory runs out.
    static QuellarPtr<MediaEventInterface>& Make(QuellarPtr<MediaEventInterface>& out, Payload payload,
        QuellarPtr<> param = {})
    {
        // Cleared first, so that a failed allocation leaves null and not the caller's earlier
        // event.
        out = nullptr;
        if (auto* made = new (std::nothrow) MediaEvent(std::move(payload), std::move(param)))
            out.Assign(made);
        return out;
    }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        // A receiver can test for one kind of event by asking for its id: MediaEvent441 answers
        // 441 and gives null for 442. The general ids and the event's own id return the same view.
        if (id == Id || id == MediaEventInterface::kId || id == kAnyInterfaceId)
            return static_cast<MediaEventInterface*>(this);
        return nullptr;
    }

    // The same number that QueryInterface accepts, so a receiver can switch on it instead of
    // probing ids one by one.
    int32_t GetType() override { return Id; }
    QuellarPtr<>& GetParam(QuellarPtr<>& out) override
    {
        out = param_;
        return out;
    }
    // Copies the payload but not the old param, which the new one replaces. This event stays as it
    // is, which matters because the factory hands one object to many callers.
    QuellarPtr<MediaEventInterface>& CloneWithParam(QuellarPtr<MediaEventInterface>& out, InterfaceView* param) override
    {
        // The arguments are copied before Make clears `out`, so `out` may even hold the last
        // reference to this event. The base depends on a template parameter, hence the explicit
        // `this`.
        return Make(out, this->payload_, QuellarPtr<>(param));
    }

private:
    // Private, so that events come only from Make, which creates them on the heap as Destroy
    // expects.
    MediaEvent(Payload payload, QuellarPtr<> param)
        : View(ownRefBlock(), std::move(payload))
        , param_(std::move(param))
    {
    }

    // Null unless a token was given to Make or CloneWithParam.
    const QuellarPtr<> param_;
};

using MediaEvent426 = MediaEvent<426, NoPayload>;
using MediaEvent427 = MediaEvent<427, NoPayload>;
using MediaEvent428 = MediaEvent<428, FlagPayload>;
using MediaEvent429 = MediaEvent<429, ObjectPayload>;
using MediaEvent430 = MediaEvent<430, ObjectCodePayload>;
using MediaEvent431 = MediaEvent<431, NoPayload>;
using MediaEvent432 = MediaEvent<432, NoPayload>;
using MediaEvent433 = MediaEvent<433, ObjectPayload>;
using MediaEvent434 = MediaEvent<434, ObjectPayload>;
using MediaEvent435 = MediaEvent<435, NoPayload>;
using MediaEvent436 = MediaEvent<436, ObjectPayload>;
using MediaEvent437 = MediaEvent<437, ValuePayload>;
using MediaEvent438 = MediaEvent<438, NoPayload>;
using MediaEvent439 = MediaEvent<439, NoPayload>;
using MediaEvent440 = MediaEvent<440, NoPayload>;
using MediaEvent441 = MediaEvent<441, ValuePayload>;
using MediaEvent442 = MediaEvent<442, NoPayload>;
using MediaEvent443 = MediaEvent<443, NoPayload>;
using MediaEvent444 = MediaEvent<444, ObjectPayload>;
using MediaEvent445 = MediaEvent<445, ObjectPayload>;
using MediaEvent446 = MediaEvent<446, ObjectPayload>;
using MediaEvent447 = MediaEvent<447, NoPayload>;
using MediaEvent448 = MediaEvent<448, ValuePayload>;
using MediaEvent449 = MediaEvent<449, ObjectCodePayload>;
using MediaEvent450 = MediaEvent<450, ValuePayload>;
using MediaEvent492 = MediaEvent<492, ObjectPayload>;
using MediaEvent494 = MediaEvent<494, FlagPayload>;
using MediaEvent495 = MediaEvent<495, FlagPayload>;
using MediaEvent545 = MediaEvent<545, NoPayload>;
using MediaEvent1135 = MediaEvent<1135, ObjectPayload>;
using MediaEvent1150 = MediaEvent<1150, NoPayload>;

} // namespace quellar
