#pragma once

// The pixel (3, 4) of each picture fixture as ImageMagick reads it (tools/make-ui-fixtures.sh
// records them in tests/ui/fixtures/probes.txt), for tests that decode the pictures themselves.

#include "tests/support/CheckoutPath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

namespace quellar::testing {

// "file: srgb(r,g,b)" or "file: srgba(r,g,b,a)" with a from 0 to 1, as 0xAARRGGBB.
inline std::map<std::string, uint32_t> ReadImageMagickProbes()
{
    std::map<std::string, uint32_t> probes;
    std::ifstream in(CheckoutPath("tests/ui/fixtures/probes.txt"));
    std::string line;
    while (std::getline(in, line)) {
        const size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        unsigned r = 0;
        unsigned g = 0;
        unsigned b = 0;
        double a = 1;
        const std::string value = line.substr(colon + 2);
        const bool read = std::sscanf(value.c_str(), "srgba(%u,%u,%u,%lf)", &r, &g, &b, &a) == 4
            || std::sscanf(value.c_str(), "srgb(%u,%u,%u)", &r, &g, &b) == 3;
        EXPECT_TRUE(read) << line;
        const auto alpha = static_cast<uint32_t>(std::lround(a * 255));
        probes[line.substr(0, colon)] = alpha << 24 | r << 16 | g << 8 | b;
    }
    return probes;
}

// Compares the low `bytes` bytes of two 0xAARRGGBB pixels, each within `tolerance`.
inline void ExpectProbePixel(uint32_t pixel, uint32_t expected, int32_t tolerance, int32_t bytes)
{
    for (int shift = 0; shift < 8 * bytes; shift += 8) {
        const int32_t got = static_cast<int32_t>((pixel >> shift) & 0xFF);
        const int32_t want = static_cast<int32_t>((expected >> shift) & 0xFF);
        EXPECT_LE(std::abs(got - want), tolerance) << "byte " << shift / 8 << ": " << std::hex << pixel << " against "
                                                   << expected;
    }
}

} // namespace quellar::testing
