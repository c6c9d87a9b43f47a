#pragma once

#include "codecs/pictures/PictureJobBase.h"
#include "kernel/object/ClassInfo.h"

namespace quellar {

// A JFIF file and its size. Decoding creates a 32-bit image with top-down storage.
class JPEGPictureJob final : public PictureJobBase {
protected:
    ResultCode ParseHeader(const uint8_t* data, int32_t size) override;
    QuellarPtr<ImageSurfaceInterface> DecodePixels(const uint8_t* data, int32_t size) override;
};

// PictureDecoder 567/0, a shared instance with no state.
class JPEGPictureDecoder final
    : public LockableObjectBase
    , public PictureDecoder
    , public ClassInfoView<"JPEGPictureDecoder", PictureDecoder::kId, 1> {
public:
    JPEGPictureDecoder()
        : PictureDecoder(ownRefBlock())
        , ClassInfoView(ownRefBlock())
    {
    }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    QuellarPtr<PictureJob>& Open(QuellarPtr<PictureJob>& out, InterfaceView* stream) override;
};

// PictureEncoder 571/0: baseline JFIF at the quality last set (80 at first).
class JPEGPictureEncoder final
    : public LockableObjectBase
    , public JPEGPictureEncoderInterface
    , public ClassInfoView<"JPEGPictureEncoder", PictureEncoder::kId> {
public:
    static constexpr int32_t kDefaultQuality = 80;
    // The first guess at the stream size; a larger stream is compressed again into a block of
    // exactly the size the first pass reported.
    static constexpr int32_t kFirstBlockBytes = 16384;

    JPEGPictureEncoder()
        : JPEGPictureEncoderInterface(ownRefBlock())
        , ClassInfoView(ownRefBlock())
    {
    }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    QuellarPtr<PictureJob>& Encode(QuellarPtr<PictureJob>& out, InterfaceView* image) override;
    ResultCode SetQuality(const int32_t* quality) override;

private:
    int32_t quality_ = kDefaultQuality;
};

} // namespace quellar
