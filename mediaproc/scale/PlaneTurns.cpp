/*
 * Rotates a plane of bytes by 90 or 180 degrees from one buffer into another. Both quarter turns
 * share one tiled template whose flag picks the destination index at compile time; the half turn
 * needs no tiles, as it walks both buffers row by row. Source and destination must not overlap,
 * since bytes are written while others are still to be read.
 */
#include "mediaproc/scale/PlaneTurns.h"

#include <algorithm>

namespace quellar {

namespace {

// Quarter turns go through 8 x 8 tiles so that both the rows read and the rows written stay in
// the cache.
constexpr int32_t kTile = 8;

template<bool Clockwise>
void TurnQuarter(const uint8_t* source, int64_t sourcePitch, uint8_t* destination, int64_t destinationPitch,
    int32_t width, int32_t rows)
{
    for (int32_t y0 = 0; y0 < rows; y0 += kTile) {
        const int32_t y1 = std::min(y0 + kTile, rows);
        for (int32_t x0 = 0; x0 < width; x0 += kTile) {
            const int32_t x1 = std::min(x0 + kTile, width);
            for (int32_t y = y0; y < y1; ++y) {
                const uint8_t* s = source + y * sourcePitch;
                for (int32_t x = x0; x < x1; ++x) {
                    // For a source 3 wide and 2 high, byte (0, 0) lands in row 0, column 1
                    // clockwise, and in row 2, column 0 counter-clockwise; the destination thus
                    // has `width` rows of `rows` bytes.
                    if constexpr (Clockwise)
                        destination[x * destinationPitch + (rows - 1 - y)] = s[x];
                    else
                        destination[(width - 1 - x) * destinationPitch + y] = s[x];
                }
            }
        }
    }
}

} // namespace

void TurnPlaneClockwise(const uint8_t* source, int64_t sourcePitch, uint8_t* destination, int64_t destinationPitch,
    int32_t width, int32_t rows)
{
    TurnQuarter<true>(source, sourcePitch, destination, destinationPitch, width, rows);
}

void TurnPlaneCounterClockwise(const uint8_t* source, int64_t sourcePitch, uint8_t* destination,
    int64_t destinationPitch, int32_t width, int32_t rows)
{
    TurnQuarter<false>(source, sourcePitch, destination, destinationPitch, width, rows);
}

void TurnPlaneHalf(const uint8_t* source, int64_t sourcePitch, uint8_t* destination, int64_t destinationPitch,
    int32_t width, int32_t rows)
{
    for (int32_t y = 0; y < rows; ++y) {
        const uint8_t* s = source + y * sourcePitch;
        uint8_t* d = destination + (rows - 1 - y) * destinationPitch;
        std::reverse_copy(s, s + width, d);
    }
}

} // namespace quellar
