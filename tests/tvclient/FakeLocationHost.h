/*
 * Stands behind a location as its content model: posted events are filtered and flattened into
 * plain records, and values go into one name-keyed map that the interface getter and the test's
 * own readers both search. A single mutex guards the recorded state, so the location may post from
 * one thread while the test reads from another. The list readers return copies, so a snapshot
 * stays as it was while later posts arrive.
 */
#pragma once

// A content model as a location sees it: it records the command events a location posts and keeps
// the values it sets.

#include "kernel/object/ObjectBase.h"
#include "media/events/MediaEventInterfaces.h"
#include "services/url/UrlText.h"
#include "ui/interfaces/ContentLocationInterface.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace quellar::testing {

class FakeLocationHost final
    : public ObjectBase
    , public LocationHostInterface {
public:
    struct Posted {
        int32_t code;
        std::u16string payload;
        // Taken from the payload pointer itself, before the text conversion, so a payload that is
        // present but isn't text leaves this false.
        bool nullPayload;
        QuellarPtr<> token;
    };

    FakeLocationHost()
        : LocationHostInterface(ownRefBlock())
    {
    }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        return id == LocationHostInterface::kId || id == kAnyInterfaceId ? static_cast<LocationHostInterface*>(this)
                                                                          : nullptr;
    }

    ResultCode PostEvent(InterfaceView* event, InterfaceView*) override
    {
        const auto media = QueryAs<MediaEventInterface>(event);
        // Anything but a media event of type 430 is dropped with the same 0 as a recorded one, so
        // the poster can't tell the difference.
        if (!media || media->GetType() != 430)
            return 0;
        // static_cast checks nothing at run time; the type test above is what justifies it.
        auto* command = static_cast<MediaObjectCodeEventInterface*>(media.get());
        QuellarPtr<> payload;
        command->GetPayload(payload);
        const auto text = QueryAs<QuellarUString>(payload);
        QuellarPtr<> token;
        command->GetParam(token);
        // Locked only now, so the calls into the event run without the mutex held.
        std::lock_guard guard(mutex_);
        posted_.push_back({ command->GetCode(), std::u16string(TextOf(text.get())), !payload, token });
        return 0;
    }
    QuellarPtr<>& GetThumbGenerator(QuellarPtr<>& out) override { return out = nullptr; }
    QuellarPtr<ImageSurfaceInterface>& GetStockImage(QuellarPtr<ImageSurfaceInterface>& out, int32_t which,
        ImageSurfaceInterface* source) override
    {
        std::lock_guard guard(mutex_);
        // Recorded for every request, including those answered with null: asking for 3 and then 8
        // leaves 3, 8 here, though only the 8 gets a picture.
        stockAsked_.push_back(which);
        // The derived picture is the source itself: the model's choice of decoration is its own.
        return out = which == 8 ? QuellarPtr<ImageSurfaceInterface>(source) : nullptr;
    }
    QuellarPtr<ImageSurfaceInterface>& GetNamedImage(QuellarPtr<ImageSurfaceInterface>& out, const char16_t* name) override
    {
        std::lock_guard guard(mutex_);
        // The string is built straight from the pointer, so the name must be non-null and
        // zero-terminated.
        namedAsked_.emplace_back(name);
        return out = nullptr;
    }
    QuellarPtr<ImageSurfaceInterface>& FilterPicture(QuellarPtr<ImageSurfaceInterface>& out,
        ImageSurfaceInterface* picture) override
    {
        return out = QuellarPtr<ImageSurfaceInterface>(picture);
    }
    QuellarPtr<>& Reserved7(QuellarPtr<>& out) override { return out = nullptr; }
    // Text shares the map with other values, so the later of two sets under one name wins. It must
    // not lock here, because SetValue takes the same mutex.
    ResultCode SetTextValue(QuellarUString* name, QuellarUString* text) override { return SetValue(name, text); }
    ResultCode SetValue(QuellarUString* name, InterfaceView* value) override
    {
        std::lock_guard guard(mutex_);
        values_[std::u16string(TextOf(name))] = QuellarPtr<>(value);
        return 0;
    }
    QuellarPtr<>& GetValue(QuellarPtr<>& out, QuellarUString* name) override
    {
        std::lock_guard guard(mutex_);
        const auto found = values_.find(std::u16string(TextOf(name)));
        return out = found == values_.end() ? nullptr : found->second;
    }

    // The text of a value; "<none>" when unset, "<null>" for a null or non-text value.
    std::u16string Text(std::u16string_view name)
    {
        std::lock_guard guard(mutex_);
        const auto found = values_.find(std::u16string(name));
        if (found == values_.end())
            return u"<none>";
        const auto text = QueryAs<QuellarUString>(found->second);
        return text ? std::u16string(TextOf(text.get())) : u"<null>";
    }
    // Null means either unset or set to null, as with GetValue; use Text to tell the two apart.
    QuellarPtr<> Value(std::u16string_view name)
    {
        std::lock_guard guard(mutex_);
        const auto found = values_.find(std::u16string(name));
        return found == values_.end() ? nullptr : found->second;
    }
    std::vector<Posted> posted()
    {
        std::lock_guard guard(mutex_);
        return posted_;
    }
    std::vector<int32_t> stockAsked()
    {
        std::lock_guard guard(mutex_);
        return stockAsked_;
    }
    std::vector<std::u16string> namedAsked()
    {
        std::lock_guard guard(mutex_);
        return namedAsked_;
    }

private:
    // Not recursive: a method that holds it must not call another one here that locks.
    std::mutex mutex_;
    std::map<std::u16string, QuellarPtr<>> values_;
    std::vector<Posted> posted_;
    std::vector<int32_t> stockAsked_;
    std::vector<std::u16string> namedAsked_;
};

} // namespace quellar::testing
