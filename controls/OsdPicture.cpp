/*
 * Scales panel pixels to overlay pixels, makes and fills the scaled copy of a canvas, and takes a
 * picture down by removing its placement from the host before dropping the objects behind it.
 */
#include "controls/OsdPicture.h"

#include "kernel/services/Create.h"
#include "media/filter/FilterInterfaces.h"
#include "ui/canvas/CanvasGeometry.h"

namespace quellar::osd {

int32_t Scaled(int32_t value, int32_t scale)
{
    // Widened so the product cannot overflow; the half added follows the sign: at scale 128, 3
    // gives 2 and -3 gives -2.
    const int64_t product = int64_t{value} * scale;
    return static_cast<int32_t>((product + (product < 0 ? -128 : 128)) / 256);
}

QuellarPtr<CanvasInterface> MakeScaledCanvas(int32_t width, int32_t height, int32_t scale)
{
    auto canvas = Create<CanvasInterface>();
    if (!canvas || canvas->Create(Scaled(width, scale), Scaled(height, scale), 1, nullptr, 0) != 0)
        return nullptr;
    return canvas;
}

void DrawScaled(CanvasInterface* scaled, CanvasInterface* source, int32_t width, int32_t height, int32_t scale)
{
    Rect whole{0, 0, 0, 0};
    scaled->GetClip(&whole);
    if (scale != kScaleOne / 2) {
        scaled->StretchImage(whole, source, 0, nullptr);
        return;
    }
    scaled->DrawImageHalf(0, 0, source);
    const uint32_t clear = 0;
    const int32_t W = Width(whole);
    const int32_t H = Height(whole);
    // Odd sizes round up in the canvas but down here: a width of 101 makes 51 columns, of which
    // the halved picture fills 50.
    scaled->FillRect(Rect{0, height / 2, W, H + height / 2}, &clear);
    scaled->FillRect(Rect{width / 2, 0, W + width / 2, H}, &clear);
}

void Picture::Unplace(OSDFilterInterface* overlayHost)
{
    if (placement && overlayHost)
        overlayHost->RemovePlacement(placement.get());
    placement = nullptr;
}

void Picture::Release(OSDFilterInterface* overlayHost)
{
    Unplace(overlayHost);
    surface = nullptr;
    scaledSurface = nullptr;
    layer = nullptr;
}

} // namespace quellar::osd
