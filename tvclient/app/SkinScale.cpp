/*
 * Works out how large the skin is drawn from the screen's short side and density, and fits
 * pictures over an area. ComputeSkinScale runs in steps that each need the one before, ending in
 * PickStandardSize; FitRect is independent of them.
 */
#include "tvclient/app/SkinScale.h"

#include "kernel/arith/Arithmetic.h"

#include <algorithm>

namespace quellar {

int32_t PickStandardSize(int32_t k)
{
    // The sizes must stay in descending order, since the first one not above k is taken: 300 gives
    // 256.
    for (const int32_t size : {512, 384, 256, 192, 128}) {
        if (k >= size)
            return size;
    }
    return k;
}

SkinScale ComputeSkinScale(int32_t width, int32_t height, int32_t monitorDpi)
{
    SkinScale scale;
    const int64_t p = std::min(width, height);
    scale.dpi = monitorDpi;
    if (scale.dpi <= 0) {
        scale.dpi = static_cast<int32_t>(163 * p / 300);
        scale.guessedDpi = true;
    }
    // Guards the division below; a short side of 0 or 1 makes even the guess 0.
    if (scale.dpi <= 0)
        return scale;
    // 2.5 cm to the inch.
    scale.screen = static_cast<int32_t>(p * 25 * 256 / (int64_t{scale.dpi} * 10));
    scale.iphones = scale.screen / 5;
    scale.dpiK = static_cast<int32_t>(int64_t{scale.dpi} * 256 / 202);
    // The root of an 8.8 number has only 4 fraction bits, and 16 restores the other 4: 1024 (4.0)
    // gives 32 * 16 = 512 (2.0).
    scale.sizeK = IntSqrt(scale.iphones) * 16;
    scale.k = static_cast<int32_t>((int64_t{scale.sizeK} * scale.dpiK) >> 8);
    scale.arranged = PickStandardSize(scale.k);
    scale.valid = true;
    return scale;
}

Rect FitRect(const Rect& area, int32_t w, int32_t h)
{
    int64_t W = w;
    int64_t H = h;
    const int64_t width = area.right - area.left;
    const int64_t height = area.bottom - area.top;
    if (W > 0 && H > 0) {
        if (W < width) {
            H = width * h / w;
            W = width;
        }
        // Covers what the width step left short: 50 x 50 over an area 100 x 200 is first 100 x
        // 100, then 200 x 200.
        if (H < height && H > 0) {
            W = height * W / H;
            H = height;
        }
    }
    const int64_t left = (int64_t{area.left} + area.right) / 2 - W / 2;
    const int64_t top = (int64_t{area.top} + area.bottom) / 2 - H / 2;
    return Rect{static_cast<int32_t>(left), static_cast<int32_t>(top), static_cast<int32_t>(left + W),
        static_cast<int32_t>(top + H)};
}

} // namespace quellar
