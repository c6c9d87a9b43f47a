#pragma once

#include "kernel/object/QuellarPtr.h"
#include "media/types/MediaTypeRecord.h"

namespace quellar {

class MediaTypeInterface;

// Interface 264: anything that stands for a media type, a media type object or a format
// description. Slot 2 gives the media type object; slot 3, declared by each derived interface
// with its own record type, gives the held record.
class MediaFormatInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 264;

    virtual QuellarPtr<MediaTypeInterface>& ToMediaType(QuellarPtr<MediaTypeInterface>& out) = 0;

protected:
    using InterfaceView::InterfaceView;
    ~MediaFormatInterface() = default;
};

// Interface 268: an immutable media type object. Slot 2 (`ToMediaType`) gives the object itself.
class MediaTypeInterface : public MediaFormatInterface {
public:
    static constexpr InterfaceId kId = 268;

    // Read-only for callers.
    virtual const MediaTypeRecord* GetRecord() = 0;
    virtual Guid* GetMajorType(Guid* out) = 0;
    virtual Guid* GetSubType(Guid* out) = 0;
    virtual Guid* GetFormatType(Guid* out) = 0;
    virtual int32_t IsAudio() = 0;
    virtual int32_t IsVideo() = 0;

protected:
    using MediaFormatInterface::MediaFormatInterface;
    ~MediaTypeInterface() = default;
};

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

// Interface 306: builds media type objects. Every builder clears `out` first and leaves it null
// on failure.
class DSTypeConstructorInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 306;
    using TypePtr = QuellarPtr<MediaTypeInterface>;

    // The object's media type view, or a type made from its video or audio description.
    virtual TypePtr& ToMediaType(TypePtr& out, InterfaceView* object) = 0;
    virtual TypePtr& FromVideoFormat(TypePtr& out, VideoFormatInterface* videoFormat) = 0;
    virtual TypePtr& FromAudioFormat(TypePtr& out, AudioFormatInterface* audioFormat) = 0;
    // A new object holding a deep copy of the record.
    virtual TypePtr& CopyMediaType(TypePtr& out, const MediaTypeRecord* record) = 0;
    // `waveFormat` holds 18 + cbSize bytes; `subtype` may be null.
    virtual TypePtr& NewAudioType(TypePtr& out, uint32_t sampleSize, const uint8_t* waveFormat,
        const Guid* subtype) = 0;
    // `bitmapHeader` holds biSize bytes.
    virtual TypePtr& NewVideoTypeFromHeader(TypePtr& out, uint32_t sampleSize, const uint8_t* bitmapHeader,
        int32_t aspectX, int32_t aspectY) = 0;
    virtual TypePtr& NewVideoType(TypePtr& out, uint32_t sampleSize, const uint8_t* bitmapHeader,
        const VideoFormatRecord* videoFormat) = 0;
    virtual TypePtr& NewTextType(TypePtr& out, const Guid* subtype, uint32_t sampleSize) = 0;
    virtual TypePtr& NewDataStreamType(TypePtr& out, const Guid* subtype, uint32_t sampleSize) = 0;
    virtual TypePtr& NewSideStreamType(TypePtr& out) = 0;
    virtual TypePtr& NewSideVideoType(TypePtr& out) = 0;

protected:
    using InterfaceView::InterfaceView;
    ~DSTypeConstructorInterface() = default;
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

// Interface 34 (QuellarCOMEmul, a framework service): the task-memory allocator that every
// media type record and format block comes from. Declared here only as far as media types use it.
class TaskMemoryInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 34;

    virtual ResultCode CheckGuid(Guid guid) = 0;
    virtual void* Alloc(size_t size) = 0;
    virtual int32_t Free(void* block) = 0;

protected:
    using InterfaceView::InterfaceView;
    ~TaskMemoryInterface() = default;
};

} // namespace quellar
