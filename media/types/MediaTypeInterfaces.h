#pragma once

#include "kernel/object/MediaInterfaces.h"
#include "kernel/object/QuellarPtr.h"
#include "media/types/MediaTypeRecord.h"

namespace quellar {

// Interface 265: a video format description holding a planar picture record.
class VideoFormatInterface : public MediaFormatInterface {
public:
    static constexpr InterfaceId kId = 265;

    virtual const VideoPictureRecord* GetRecord() = 0;

protected:
    using MediaFormatInterface::MediaFormatInterface;
    ~VideoFormatInterface() = default;
};

// Interface 266: an audio format description holding a PCM format record.
class AudioFormatInterface : public MediaFormatInterface {
public:
    static constexpr InterfaceId kId = 266;

    virtual const AudioFormatRecord* GetRecord() = 0;

protected:
    using MediaFormatInterface::MediaFormatInterface;
    ~AudioFormatInterface() = default;
};

// Interface 296: format descriptions from media types and records. Builders clear `out` first.
class MediaTypeConstructorInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 296;

    virtual QuellarPtr<VideoFormatInterface>& GetVideoFormat(QuellarPtr<VideoFormatInterface>& out,
        InterfaceView* object) = 0;
    virtual QuellarPtr<AudioFormatInterface>& GetAudioFormat(QuellarPtr<AudioFormatInterface>& out,
        InterfaceView* object) = 0;
    // The video description, else the audio description.
    virtual QuellarPtr<MediaFormatInterface>& GetFormat(QuellarPtr<MediaFormatInterface>& out,
        InterfaceView* object) = 0;
    virtual QuellarPtr<VideoFormatInterface>& NewVideoFormat(QuellarPtr<VideoFormatInterface>& out,
        const VideoPictureRecord* picture) = 0;
    virtual QuellarPtr<AudioFormatInterface>& NewAudioFormat(QuellarPtr<AudioFormatInterface>& out,
        const AudioFormatRecord* audio) = 0;

protected:
    using InterfaceView::InterfaceView;
    ~MediaTypeConstructorInterface() = default;
};

} // namespace quellar
