#pragma once

#include "codecs/pictures/PictureJobBase.h"
#include "kernel/object/ClassInfo.h"

namespace quellar {

// A PNG file and its size. Decoding creates a 32-bit image with top-down storage; libpng writes
// straight into its rows.
class PNGPictureJob final : public PictureJobBase {
protected:
    ResultCode ParseHeader(const uint8_t* data, int32_t size) override;
    QuellarPtr<ImageSurfaceInterface> DecodePixels(const uint8_t* data, int32_t size) override;
};

// PictureDecoder 567/2, a shared instance with no state.
class PNGPictureDecoder final
    : public LockableObjectBase
    , public PictureDecoder
    , public ClassInfoView<"PNGPictureDecoder", PictureDecoder::kId, 1> {
public:
    PNGPictureDecoder()
        : PictureDecoder(ownRefBlock())
        , ClassInfoView(ownRefBlock())
    {
    }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    QuellarPtr<PictureJob>& Open(QuellarPtr<PictureJob>& out, InterfaceView* stream) override;
};

// PictureEncoder 571/2: 8-bit RGB, or RGBA when some alpha is below 255, at zlib level 9.
class PNGPictureEncoder final
    : public LockableObjectBase
    , public PictureEncoder
    , public ClassInfoView<"PNGPictureEncoder", PictureEncoder::kId> {
public:
    PNGPictureEncoder()
        : PictureEncoder(ownRefBlock())
        , ClassInfoView(ownRefBlock())
    {
    }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    QuellarPtr<PictureJob>& Encode(QuellarPtr<PictureJob>& out, InterfaceView* image) override;
};

} // namespace quellar
