#pragma once

#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "media/types/MediaOpsInterface.h"

namespace quellar {

// Builds media type objects (306), a shared instance without state: every builder assembles a
// temporary record and block and hands them to CopyMediaType, so each object owns a fresh copy.
class QuellarDSTypeConstructor final
    : public LockableObjectBase
    , public DSTypeConstructorInterface
    , public ClassInfoView<"QuellarDSTypeConstructor", DSTypeConstructorInterface::kId, 1> {
public:
    QuellarDSTypeConstructor();

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    TypePtr& ToMediaType(TypePtr& out, InterfaceView* object) override;
    TypePtr& FromVideoFormat(TypePtr& out, VideoFormatInterface* videoFormat) override;
    TypePtr& FromAudioFormat(TypePtr& out, AudioFormatInterface* audioFormat) override;
    TypePtr& CopyMediaType(TypePtr& out, const MediaTypeRecord* record) override;
    TypePtr& NewAudioType(TypePtr& out, uint32_t sampleSize, const uint8_t* waveFormat, const Guid* subtype) override;
    TypePtr& NewVideoTypeFromHeader(TypePtr& out, uint32_t sampleSize, const uint8_t* bitmapHeader, int32_t aspectX,
        int32_t aspectY) override;
    TypePtr& NewVideoType(TypePtr& out, uint32_t sampleSize, const uint8_t* bitmapHeader,
        const VideoFormatRecord* videoFormat) override;
    TypePtr& NewTextType(TypePtr& out, const Guid* subtype, uint32_t sampleSize) override;
    TypePtr& NewDataStreamType(TypePtr& out, const Guid* subtype, uint32_t sampleSize) override;
    TypePtr& NewSideStreamType(TypePtr& out) override;
    TypePtr& NewSideVideoType(TypePtr& out) override;

private:
    // The subtype that a bitmap header's compression and bit count select.
    Guid SubtypeForBitCount(uint32_t compression, int32_t bitCount);
    // A video type from a bitmap header holding biSize bytes; width and height 0 take the header's.
    TypePtr& BuildVideoType(TypePtr& out, uint32_t sampleSize, const uint8_t* bitmapHeader, int32_t width,
        int32_t height, int32_t aspectX, int32_t aspectY, int64_t avgTimePerFrame, Rect rcSource, Rect rcTarget);

    TypePtr& NewBlocklessType(TypePtr& out, const Guid& major, const Guid& subtype, uint32_t sampleSize);

    QuellarPtr<MediaOpsInterface> ops_;
};

} // namespace quellar
