#pragma once

#include "media/stage/DeferredReleases.h"
#include "media/types/MediaTypeInterfaces.h"
#include "media/types/PictureGeometry.h"

#include <utility>

namespace quellar {

// A video format description a filter keeps, with the record it holds.
class HeldVideoFormat {
public:
    // Takes the type's video description, none when it has none or `stage` cannot hold its
    // picture (logged). The one held before goes to `dropped`, to be released after unlocking.
    // True when a description is held now.
    bool TakeFrom(InterfaceView* stage, MediaTypeConstructorInterface* constructor, InterfaceView* type,
        DeferredReleases& dropped)
    {
        QuellarPtr<VideoFormatInterface> format;
        if (constructor && type)
            constructor->GetVideoFormat(format, type);
        if (format && (!format->GetRecord() || !CheckPicture(stage, *format->GetRecord())))
            format = nullptr;
        Set(std::move(format), dropped);
        return static_cast<bool>(format_);
    }

    void Set(QuellarPtr<VideoFormatInterface> format, DeferredReleases& dropped)
    {
        std::swap(format, format_);
        dropped.Add(std::move(format));
        record_ = format_ ? format_->GetRecord() : nullptr;
    }

    void Clear(DeferredReleases& dropped) { Set(nullptr, dropped); }

    VideoFormatInterface* get() const { return format_.get(); }
    const QuellarPtr<VideoFormatInterface>& ptr() const { return format_; }
    const VideoPictureRecord* record() const { return record_; }
    explicit operator bool() const { return static_cast<bool>(format_); }

private:
    QuellarPtr<VideoFormatInterface> format_;
    const VideoPictureRecord* record_ = nullptr;
};

} // namespace quellar
