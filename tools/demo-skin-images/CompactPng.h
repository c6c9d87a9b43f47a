#pragma once

#include "kernel/geometry/ImageSurfaceInterface.h"

#include <filesystem>

namespace quellar {

// Writes the surface in the smallest PNG form its pixels allow, so a skin's load inflates as few
// bytes as it can: a palette when the picture has 256 colours or fewer (their alphas in a
// transparency chunk when any is not opaque), else RGB when every pixel is opaque, else RGBA.
// Every form decodes to the surface's own 32-bit words. False when the file cannot be written.
bool WriteCompactPng(ImageSurfaceInterface& surface, const std::filesystem::path& path);

} // namespace quellar
