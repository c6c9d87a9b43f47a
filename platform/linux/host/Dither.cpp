/*
 * Reduces 32-bit pixels to RGB565 with an ordered dither. The DitherTables constructor works out,
 * for each channel value and pattern position, the finished 5- or 6-bit output, so that DitherBlit
 * has only to look up three entries a pixel and pack them. The tables are only read after that.
 */
#include "platform/linux/host/Dither.h"

#include <algorithm>
#include <cstring>

namespace quellar::host {

namespace {

// Row r raises the 5-bit output by one on 2r of the 16 positions of a 4 x 4 block.
constexpr uint8_t kPattern5[8][16] = {
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0},
    {1, 0, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 1, 0},
    {1, 0, 1, 0, 0, 1, 0, 0, 1, 0, 1, 0, 0, 0, 0, 1},
    {1, 0, 1, 0, 0, 1, 0, 1, 1, 0, 1, 0, 0, 1, 0, 1},
    {0, 1, 0, 1, 1, 0, 1, 1, 0, 1, 0, 1, 1, 1, 1, 0},
    {0, 1, 1, 1, 1, 1, 0, 1, 0, 1, 1, 1, 1, 1, 0, 1},
    {0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 1, 1, 1, 1, 1},
};

// Row r raises the 6-bit output by one on r of the 4 positions of a 2 x 2 block.
constexpr uint8_t kPattern6[4][4] = {
    {0, 0, 0, 0},
    {1, 0, 0, 0},
    {1, 0, 0, 1},
    {0, 1, 1, 1},
};

} // namespace

DitherTables::DitherTables()
{
    // The quotient is the base level and the remainder picks how many positions get one more. Red
    // 100 is 12 with remainder 4: 8 of the 16 positions give 13, the rest 12, on average 12.5. The
    // clamp matters from 249 up, where 31 + 1 would not fit in 5 bits.
    for (int v = 0; v < 256; ++v) {
        for (int k = 0; k < 16; ++k)
            redBlue[v][k] = static_cast<uint8_t>(std::min(v / 8 + kPattern5[v % 8][k], 31));
        for (int k = 0; k < 4; ++k)
            green[v][k] = static_cast<uint8_t>(std::min(v / 4 + kPattern6[v % 4][k], 63));
    }
}

int32_t DitherBlit(const DitherTables& tables, const void* source, int32_t sourceStride, void* destination,
    int32_t destinationStride, int32_t, int32_t height, bool sourceTopDown, int32_t left, int32_t top,
    int32_t right, int32_t bottom)
{
    if (!source || !destination)
        return 0;
    const auto* sourceBytes = static_cast<const uint8_t*>(source);
    auto* destinationBytes = static_cast<uint8_t*>(destination);
    for (int32_t y = top; y < bottom; ++y) {
        // With height 480, row 0 of a bottom-up source is its stored row 479.
        const int32_t sourceRow = sourceTopDown ? y : height - 1 - y;
        const uint8_t* in = sourceBytes + static_cast<intptr_t>(sourceRow) * sourceStride;
        uint8_t* out = destinationBytes + static_cast<intptr_t>(y) * destinationStride;
        // The position picks the entry: x = 5, y = 6 gives k5 = 8 + 1 = 9 and k6 = 0 + 1 = 1.
        const int32_t row5 = (y & 3) * 4;
        const int32_t row6 = (y & 1) * 2;
        for (int32_t x = left; x < right; ++x) {
            uint32_t s;
            std::memcpy(&s, in + static_cast<intptr_t>(x) * 4, 4);
            const int32_t k5 = row5 + (x & 3);
            const int32_t k6 = row6 + (x & 1);
            // 0x00FF8040 becomes red 31, green 32, blue 8, packed as 0xFC08.
            const uint16_t pixel = static_cast<uint16_t>(tables.redBlue[(s >> 16) & 255][k5] << 11
                | tables.green[(s >> 8) & 255][k6] << 5 | tables.redBlue[s & 255][k5]);
            std::memcpy(out + static_cast<intptr_t>(x) * 2, &pixel, 2);
        }
    }
    return 1;
}

} // namespace quellar::host
