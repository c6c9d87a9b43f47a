#pragma once

#include "kernel/geometry/CanvasInterfaces.h"
#include "kernel/geometry/ImageSurfaceInterface.h"
#include "kernel/memory/QuellarMemBlock.h"
#include "kernel/object/ObjectBase.h"
#include "media/types/MediaOpsInterface.h"
#include "mediaproc/convert/VideoConverterInterfaces.h"
#include "mediaproc/osd/OSDInterfaces.h"
#include "mediaproc/osd/OSDSharedState.h"

#include <memory>

namespace quellar {

// Per-sample blend of a premultiplied plane into a frame plane: alpha 0 keeps the frame sample,
// 255 writes the layer's, anything else s + ((255 - a) x d >> 8).
void BlendPlane(uint8_t* destination, int32_t destinationPitch, const uint8_t* premultiplied,
    const uint8_t* alpha, int32_t sourcePitch, int32_t width, int32_t height);

// The YV12 resizer that puts video into a layer, with what it was set up for.
struct OSDLayerScaler {
    QuellarPtr<VideoConverterInterface> resizer;
    const InterfaceView* type = nullptr;
    QuellarPtr<MediaFormatInterface> typeHeld;
    Rect source {};
};

// A picture with an alpha channel, drawn once into a 32-bit canvas and converted to YV12 when it
// changes; every frame then only blends its premultiplied planes. Sizes: the picture in OSD units,
// the buffer that picture scaled by the vertical aspect factor, 8-aligned wide and even high.
class OSDLayer final
    : public LockableObjectBase
    , public OSDLayerInterface {
public:
    explicit OSDLayer(QuellarPtr<OSDSharedState> shared);
    ~OSDLayer() override;
    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    ResultCode SetAlpha(int32_t alpha) override;
    ResultCode SetImage(InterfaceView* image, int32_t left, int32_t top, int32_t right, int32_t bottom,
        int32_t aspectNumerator, int32_t aspectDenominator, int32_t fromWidth, int32_t fromHeight, int32_t toWidth,
        int32_t toHeight, int32_t transparentPixels) override;
    Size* GetSize(Size* out) override;
    int32_t HitTest(int32_t x, int32_t y) override;
    ResultCode Redraw(InterfaceView* image, int32_t left, int32_t top, int32_t right, int32_t bottom) override;
    ResultCode SetVideoPicture(const uint8_t* data, int32_t size, MediaFormatInterface* type,
        const Rect* target) override;
    QuellarPtr<>& GetImage(QuellarPtr<>& out) override;
    void MoveTo(int32_t, int32_t) override { }
    int32_t GetAlpha(int32_t* out1, int32_t* out2) override;
    ResultCode Blend(int32_t clipLeft, int32_t clipTop, int32_t clipRight, int32_t clipBottom, uint8_t* y, uint8_t* u,
        uint8_t* v, int32_t x, int32_t yPosition, int32_t lumaPitch, int32_t chromaPitch) override;

private:
    Rect Buffer() const { return {0, 0, bufferWidth_, bufferHeight_}; }
    // The picture to draw: the image itself, or a new image of its `part`; null on failure.
    QuellarPtr<ImageSurfaceInterface> PictureOf(ImageSurfaceInterface* image, const Rect& part);
    bool PrepareCanvas(int32_t width, int32_t height);
    ResultCode SetupConverter();
    ResultCode Convert(const Rect& rect);
    void ExtractAlpha(const Rect* rect);
    void Prepare(bool resize, const Rect* rect);
    bool MakeScaler(MediaFormatInterface* type, const Rect& target);

    const QuellarPtr<OSDSharedState> shared_;
    QuellarPtr<MediaOpsInterface> ops_;
    QuellarPtr<MediaTypeConstructorInterface> formats_;
    QuellarPtr<DSTypeConstructorInterface> types_;
    std::unique_ptr<OSDLayerScaler> scaler_;
    int32_t aspectNumerator_ = 1;
    int32_t aspectDenominator_ = 1;
    QuellarMemBlock converted_;
    VideoPictureRecord convertedRecord_ {};
    int32_t alpha_ = 255;
    int32_t pictureWidth_ = 0;
    int32_t pictureHeight_ = 0;
    int32_t bufferWidth_ = -1;
    int32_t bufferHeight_ = -1;
    QuellarMemBlock alphaPlane_;
    QuellarMemBlock chromaAlpha_;
    QuellarMemBlock scaledAlpha_;
    QuellarMemBlock scaledChromaAlpha_;
    QuellarMemBlock premultipliedY_;
    QuellarMemBlock premultipliedU_;
    QuellarMemBlock premultipliedV_;
    QuellarPtr<CanvasInterface> canvas_;
    bool regionSupport_ = false;
    QuellarPtr<VideoConverterInterface> converter_;
    QuellarPtr<RegionConverterInterface> regionConverter_;
};

} // namespace quellar
