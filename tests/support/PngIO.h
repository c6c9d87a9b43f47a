#pragma once

// Rendering checks: surfaces to PNG and back through libpng, and comparison with the committed
// golden pictures under tests/golden/. Test-only; never linked into the program.

#include "kernel/geometry/ImageSurfaceInterface.h"
#include "kernel/object/QuellarPtr.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace quellar::testing {

enum class PngAlpha {
    Straight,       // RGBA with the surface's own (straight) alpha
    FlattenedOnBlack // RGB, each colour weighted by its alpha over black
};

// Writes every pixel of the surface; false when libpng fails.
bool WritePng(ImageSurfaceInterface& surface, const std::filesystem::path& path, PngAlpha alpha = PngAlpha::Straight);

// A new image of the services' class 243 holding the picture as straight ARGB; orientation < 0
// stores its rows bottom-up. Null when the file is not a PNG.
QuellarPtr<ImageSurfaceInterface> ReadPng(const std::filesystem::path& path, int32_t orientation = 0);

// How far a rendering may stray from its golden: exact by default. Text states a tolerance
// because FreeType and font versions move glyph edges.
struct GoldenTolerance {
    double differingPercent = 0;  // at most this share of the pixels may differ at all
    int channelDifference = 0;    // and none by more than this in any channel
};

// Compares the surface with tests/golden/ui/<name>.png. On a mismatch it writes the
// actual picture and a difference picture into the build folder and names them. With
// UPDATE_GOLDEN=1 in the environment it writes the golden instead (review it by eye).
::testing::AssertionResult MatchesGolden(ImageSurfaceInterface& surface, const std::string& name,
    GoldenTolerance tolerance = {});

inline void ExpectMatchesGolden(ImageSurfaceInterface& surface, const std::string& name, GoldenTolerance tolerance = {})
{
    EXPECT_TRUE(MatchesGolden(surface, name, tolerance));
}

} // namespace quellar::testing
