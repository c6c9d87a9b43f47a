#pragma once

#include "codecs/pictures/PictureJobBase.h"
#include "kernel/object/ClassInfo.h"

namespace quellar {

// A BMP file and its size. Decoding creates a 32-bit image with bottom-up storage.
class BMPPictureJob final : public PictureJobBase {
protected:
    ResultCode ParseHeader(const uint8_t* data, int32_t size) override;
    QuellarPtr<ImageSurfaceInterface> DecodePixels(const uint8_t* data, int32_t size) override;
};

// PictureDecoder 567/1, a shared instance with no state.
class BMPPictureDecoder final
    : public LockableObjectBase
    , public PictureDecoder
    , public ClassInfoView<"BMPPictureDecoder", PictureDecoder::kId, 1> {
public:
    BMPPictureDecoder()
        : PictureDecoder(ownRefBlock())
        , ClassInfoView(ownRefBlock())
    {
    }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    QuellarPtr<PictureJob>& Open(QuellarPtr<PictureJob>& out, InterfaceView* stream) override;
};

// PictureEncoder 571/1, a shared instance with no state: writes 24-bit bottom-up files with a
// 40-byte info header.
class BMPPictureEncoder final
    : public LockableObjectBase
    , public PictureEncoder
    , public ClassInfoView<"BMPPictureEncoder", PictureEncoder::kId, 1> {
public:
    static constexpr InterfaceId kBmpEncoderId = 252;

    BMPPictureEncoder()
        : PictureEncoder(ownRefBlock())
        , ClassInfoView(ownRefBlock())
    {
    }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    QuellarPtr<PictureJob>& Encode(QuellarPtr<PictureJob>& out, InterfaceView* image) override;
};

} // namespace quellar
