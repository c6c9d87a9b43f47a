#pragma once

#include "kernel/geometry/CanvasInterfaces.h"
#include "kernel/object/QuellarPtr.h"
#include "mediaproc/osd/OSDInterfaces.h"

#include <cstdint>

namespace quellar {
class OSDFilterInterface;
}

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

// A picture shown on the video: the canvas drawn at its own size, its copy at the OSD scale (none at
// scale one), the layer made from it and the layer's place on the video.
struct Picture {
    QuellarPtr<CanvasInterface> surface;
    QuellarPtr<CanvasInterface> scaledSurface;
    QuellarPtr<OSDLayerInterface> layer;
    QuellarPtr<OSDPlacementInterface> placement;

    // Takes the picture off the video; the drawing objects stay.
    void Unplace(OSDFilterInterface* overlayHost);
    // Takes the picture off the video and lets go of everything, so the next render builds it anew.
    void Release(OSDFilterInterface* overlayHost);
};

} // namespace quellar::osd
