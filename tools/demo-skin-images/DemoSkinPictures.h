#pragma once

#include "kernel/geometry/CanvasInterfaces.h"
#include "kernel/object/QuellarPtr.h"

#include <functional>
#include <string>
#include <vector>

namespace quellar {

// One picture of the demo skin: its file name, size and how to draw it on a transparent canvas.
// Drawing answers false when the picture came out incomplete (a caption wider than its button).
struct DemoSkinPicture {
    std::string name;
    int32_t width;
    int32_t height;
    std::function<bool(CanvasInterface&)> draw;
};

// Every picture the generator writes, in a fixed order. Drawing uses only the canvas, so two runs
// give the same pixels.
std::vector<DemoSkinPicture> DemoSkinPictures();

} // namespace quellar
