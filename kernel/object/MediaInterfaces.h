#pragma once

#include "kernel/container/QuellarSmartArray.h"
#include "kernel/geometry/Guid.h"
#include "kernel/object/QuellarPtr.h"
#include "kernel/string/QuellarString.h"

#include <cstdint>

namespace quellar {

// The media pipeline's types and sources as far as the framework services read them (the
// per-file stores take a file's frame count from its source's video stream). The media library
// builds on these declarations; the services library cannot include its headers.

// The optional companion object of a media type record, in the COM convention: slot 1 adds a
// reference, slot 2 drops one. Records built here never carry one; records handed in are
// copied and freed correctly when they do.
class MediaTypeCompanion {
public:
    virtual int32_t QueryInterface(const Guid* iid, void** out) = 0;
    virtual uint32_t AddRef() = 0;
    virtual uint32_t Release() = 0;

protected:
    ~MediaTypeCompanion() = default;
};

// A media type with the field order of AM_MEDIA_TYPE. The companion and the format block are
// pointers, so in memory the record is 88 bytes; its 72-byte byte form is written field by
// field (SerializedMediaType, the X-stream stream record), never copied as a struct. The block
// is owned by the record and comes from the task-memory allocator; `cbFormat` is 0 exactly when
// `pbFormat` is null.
struct MediaTypeRecord {
    Guid majortype;
    Guid subtype;
    int32_t bFixedSizeSamples;
    int32_t bTemporalCompression;
    uint32_t lSampleSize;
    Guid formattype;
    MediaTypeCompanion* pUnk;
    uint32_t cbFormat;
    uint8_t* pbFormat;
};
static_assert(sizeof(MediaTypeRecord) == 88);

class MediaTypeInterface;
class VideoFormatInterface;
class AudioFormatInterface;
struct VideoFormatRecord;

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

// Interface 504: the output type of a stage; answered by every stage that answers 300/302.
class MediaOutputTypeInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 504;

    virtual QuellarPtr<MediaFormatInterface>& GetOutputType(QuellarPtr<MediaFormatInterface>& out) = 0;
    virtual ResultCode SetOutputType(MediaFormatInterface* type) = 0;
    // The offered output types, a list of type objects in order of preference.
    virtual QuellarPtr<QuellarSmartArray>& GetOutputTypes(QuellarPtr<QuellarSmartArray>& out) = 0;

protected:
    using InterfaceView::InterfaceView;
    ~MediaOutputTypeInterface() = default;
};

// Interface 358: a source of a playback, which hands its elementary streams to the next node.
class MediaSourceManagerInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 358;

    virtual ResultCode Connect(InterfaceView* next) = 0;
    // The source's streams, stages that answer MediaOutputTypeInterface.
    virtual QuellarPtr<QuellarSmartArray>& GetStreams(QuellarPtr<QuellarSmartArray>& out) = 0;
    // Where the source's events go (an event sink, 257); null stops them.
    virtual ResultCode SetEventTarget(InterfaceView* target) = 0;
    // Opens the URL and makes its streams; negative when this source cannot play it.
    virtual ResultCode Open(const QuellarUString* url) = 0;
    // The manager running the splitter, null when none runs.
    virtual QuellarPtr<>& GetSplitterManager(QuellarPtr<>& out) = 0;
    // The first of the opened source objects.
    virtual QuellarPtr<>& GetSource(QuellarPtr<>& out) = 0;
    // A new array of the opened source objects, the stream first.
    virtual QuellarPtr<QuellarSmartArray>& GetSources(QuellarPtr<QuellarSmartArray>& out) = 0;

protected:
    using InterfaceView::InterfaceView;
    ~MediaSourceManagerInterface() = default;
};

} // namespace quellar
