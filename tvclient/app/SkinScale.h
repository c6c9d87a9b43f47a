#pragma once

#include "kernel/geometry/Geometry.h"

#include <cstdint>

namespace quellar {

// How large the skin is drawn: its steps from the screen's short side and density. The 8.8
// quantities carry 8 fraction bits, as the log line shows them.
struct SkinScale {
    int32_t dpi = 0;
    // The short side in centimetres, in units of 1.5 standard phone screens, the density factor,
    // the size factor, their product and the standard scale picked from it (256 = 1.0).
    int32_t screen = 0;
    int32_t iphones = 0;
    int32_t dpiK = 0;
    int32_t sizeK = 0;
    int32_t k = 0;
    int32_t arranged = 256;
    // The density was a guess from the size alone.
    bool guessedDpi = false;
    // False when no positive density was known or guessed: the scale stays 1.0.
    bool valid = false;
};

// `monitorDpi` is the display's figure, 0 or less when unknown.
SkinScale ComputeSkinScale(int32_t width, int32_t height, int32_t monitorDpi);

// The nearest standard scale not above k (512, 384, 256, 192, 128), or k itself below them.
int32_t PickStandardSize(int32_t k);

// A w x h picture enlarged (never reduced) until it covers `area`, keeping its proportions,
// centred on the area's centre.
Rect FitRect(const Rect& area, int32_t w, int32_t h);

} // namespace quellar
