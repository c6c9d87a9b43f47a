/*
 * Hands out media events under named methods, each tied to one event id. Events without a payload
 * are made once in the constructor and given out again and again through SharedEvent; events that
 * carry a value, flag or object are made anew at each call. Sharing works because an event never
 * changes: a caller that needs its own param clones the event. A null result means that memory ran
 * out when the event was made.
 */
#include "media/events/MediaEventFactory.h"

#include "media/events/MediaEvent.h"

namespace quellar {

namespace {

// Compiles only for events with NoPayload, so an event that carries data cannot end up in the
// shared table by mistake.
template<class Event>
MediaEventFactory::EventPtr MakeShared()
{
    MediaEventFactory::EventPtr event;
    return Event::Make(event, NoPayload {});
}

// Turns the caller's raw pointer into a counted reference, so the object lives at least as long as
// the event that carries it.
QuellarPtr<> Held(InterfaceView* object)
{
    return QuellarPtr<>(object);
}

} // namespace

// SharedEvent looks these up by position, so their order must match the Shared enum: an entry put
// in the wrong place would make a getter return another event's id. A new shared event needs an
// entry both here and there. A slot whose allocation failed stays null, and its getter then hands
// out null.
MediaEventFactory::MediaEventFactory()
    : MediaEventFactoryInterface(ownRefBlock())
    , ClassInfoView(ownRefBlock())
    , shared_ {MakeShared<MediaEvent426>(), MakeShared<MediaEvent427>(), MakeShared<MediaEvent431>(), MakeShared<MediaEvent432>(),
          MakeShared<MediaEvent435>(), MakeShared<MediaEvent438>(), MakeShared<MediaEvent439>(), MakeShared<MediaEvent440>(),
          MakeShared<MediaEvent442>(), MakeShared<MediaEvent443>(), MakeShared<MediaEvent447>(), MakeShared<MediaEvent545>(),
          MakeShared<MediaEvent1150>()}
{
}

InterfaceView* MediaEventFactory::QueryInterface(InterfaceId id)
{
    if (id == MediaEventFactoryInterface::kId || id == kAnyInterfaceId)
        return static_cast<MediaEventFactoryInterface*>(this);
    return AnswerClassInfo(id);
}

// Gives the caller a further reference to the one stored object, so two calls for the same event
// return the same pointer; receivers cannot tell separate occurrences apart by address.
MediaEventFactory::EventPtr& MediaEventFactory::SharedEvent(EventPtr& out, Shared which)
{
    out = shared_[which];
    return out;
}

// These getters allocate nothing, which suits events that are raised often. The number in the enum
// name is the id that GetType reports: OverlayRectChanged gives 438 and ProgressTick 439.
MediaEventFactory::EventPtr& MediaEventFactory::StreamHandlerEnded(EventPtr& out) { return SharedEvent(out, E426); }
MediaEventFactory::EventPtr& MediaEventFactory::BufferingStarted(EventPtr& out) { return SharedEvent(out, E427); }
MediaEventFactory::EventPtr& MediaEventFactory::Event431(EventPtr& out) { return SharedEvent(out, E431); }
MediaEventFactory::EventPtr& MediaEventFactory::Closed(EventPtr& out) { return SharedEvent(out, E432); }
MediaEventFactory::EventPtr& MediaEventFactory::SourceOpened(EventPtr& out) { return SharedEvent(out, E435); }
MediaEventFactory::EventPtr& MediaEventFactory::Event1150(EventPtr& out) { return SharedEvent(out, E1150); }
MediaEventFactory::EventPtr& MediaEventFactory::OverlayRectChanged(EventPtr& out) { return SharedEvent(out, E438); }
MediaEventFactory::EventPtr& MediaEventFactory::Event440(EventPtr& out) { return SharedEvent(out, E440); }
MediaEventFactory::EventPtr& MediaEventFactory::ProgressTick(EventPtr& out) { return SharedEvent(out, E439); }
MediaEventFactory::EventPtr& MediaEventFactory::ClosedAtEnd(EventPtr& out) { return SharedEvent(out, E442); }
MediaEventFactory::EventPtr& MediaEventFactory::Event443(EventPtr& out) { return SharedEvent(out, E443); }
MediaEventFactory::EventPtr& MediaEventFactory::Event447(EventPtr& out) { return SharedEvent(out, E447); }
MediaEventFactory::EventPtr& MediaEventFactory::RenderingStarted(EventPtr& out) { return SharedEvent(out, E545); }

// A new event for each call, as the code belongs to this one failure. With code -5 the receiver
// reads 441 from GetType and -5 from GetValue.
MediaEventFactory::EventPtr& MediaEventFactory::CannotOpen(EventPtr& out, int32_t code)
{
    return MediaEvent441::Make(out, ValuePayload {code});
}

MediaEventFactory::EventPtr& MediaEventFactory::SublocationsLoaded(EventPtr& out, InterfaceView* object)
{
    return MediaEvent445::Make(out, ObjectPayload {Held(object)});
}

// Carries the same kind of payload as SublocationsLoaded; receivers tell the two apart by the id
// alone, 1135 here and 445 there.
MediaEventFactory::EventPtr& MediaEventFactory::SublocationsLoadedFlagged(EventPtr& out, InterfaceView* object)
{
    return MediaEvent1135::Make(out, ObjectPayload {Held(object)});
}

MediaEventFactory::EventPtr& MediaEventFactory::Event446(EventPtr& out, InterfaceView* object)
{
    return MediaEvent446::Make(out, ObjectPayload {Held(object)});
}

MediaEventFactory::EventPtr& MediaEventFactory::FilesListed(EventPtr& out, InterfaceView* object)
{
    return MediaEvent492::Make(out, ObjectPayload {Held(object)});
}

MediaEventFactory::EventPtr& MediaEventFactory::Event444(EventPtr& out, InterfaceView* object)
{
    return MediaEvent444::Make(out, ObjectPayload {Held(object)});
}

// The event holds a reference, so the object stays valid for receivers that handle the event after
// the caller has let go of it.
MediaEventFactory::EventPtr& MediaEventFactory::StreamRemoval(EventPtr& out, InterfaceView* object)
{
    return MediaEvent433::Make(out, ObjectPayload {Held(object)});
}

MediaEventFactory::EventPtr& MediaEventFactory::Event434(EventPtr& out, InterfaceView* object)
{
    return MediaEvent434::Make(out, ObjectPayload {Held(object)});
}

MediaEventFactory::EventPtr& MediaEventFactory::Event436(EventPtr& out, InterfaceView* object)
{
    return MediaEvent436::Make(out, ObjectPayload {Held(object)});
}

MediaEventFactory::EventPtr& MediaEventFactory::TransitionEnded(EventPtr& out, int32_t value)
{
    return MediaEvent437::Make(out, ValuePayload {value});
}

MediaEventFactory::EventPtr& MediaEventFactory::Event450(EventPtr& out, int32_t value)
{
    return MediaEvent450::Make(out, ValuePayload {value});
}

// The flag is stored as given, without being reduced to 0 or 1, so receivers should test it for
// zero and not compare it with 1.
MediaEventFactory::EventPtr& MediaEventFactory::BufferingEnded(EventPtr& out, uint8_t flag)
{
    return MediaEvent428::Make(out, FlagPayload {flag});
}

MediaEventFactory::EventPtr& MediaEventFactory::DataLack(EventPtr& out, uint8_t flag)
{
    return MediaEvent494::Make(out, FlagPayload {flag});
}

// Differs from DataLack only in its id, 495 against 494; the flag travels the same way.
MediaEventFactory::EventPtr& MediaEventFactory::TotalDataLack(EventPtr& out, uint8_t flag)
{
    return MediaEvent495::Make(out, FlagPayload {flag});
}

MediaEventFactory::EventPtr& MediaEventFactory::PlaylistFound(EventPtr& out, InterfaceView* object)
{
    return MediaEvent429::Make(out, ObjectPayload {Held(object)});
}

// The parameters come as code and object, while the payload lists the object first; swapping them
// in the braces would not compile.
MediaEventFactory::EventPtr& MediaEventFactory::Command(EventPtr& out, int32_t code, InterfaceView* object)
{
    return MediaEvent430::Make(out, ObjectCodePayload {Held(object), code});
}

MediaEventFactory::EventPtr& MediaEventFactory::Event448(EventPtr& out, int32_t value)
{
    return MediaEvent448::Make(out, ValuePayload {value});
}

// Same payload layout as Command under another id, so a receiver has to check for 430 or 449
// before it interprets the code.
MediaEventFactory::EventPtr& MediaEventFactory::Event449(EventPtr& out, int32_t code, InterfaceView* object)
{
    return MediaEvent449::Make(out, ObjectCodePayload {Held(object), code});
}

} // namespace quellar
