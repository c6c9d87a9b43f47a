#pragma once

#include "kernel/geometry/CanvasInterfaces.h"
#include "kernel/object/QuellarPtr.h"

#include <cstdint>

namespace quellar::osd {

// The panels draw in their own pixels; the OSD filter shows them at a scale in 1/256.
constexpr int32_t kScaleOne = 256;

// value at scale, rounded half away from zero.
int32_t Scaled(int32_t value, int32_t scale);

// A transparent canvas of width x height at scale, or null.
QuellarPtr<CanvasInterface> MakeScaledCanvas(int32_t width, int32_t height, int32_t scale);

// Fills the whole of scaled from source (width x height): the half scale takes the fast halving
// and clears the strips beside the half-size picture, any other scale stretches.
void DrawScaled(CanvasInterface* scaled, CanvasInterface* source, int32_t width, int32_t height, int32_t scale);

} // namespace quellar::osd
