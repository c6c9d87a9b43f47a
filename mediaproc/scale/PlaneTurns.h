#pragma once

#include <cstdint>

namespace quellar {

// Byte planes turned by whole quarter turns. `width` and `rows` are the source's; pitches may be
// negative to address rows bottom-up.

// Clockwise: source (x, y) goes to destination row x, column rows - 1 - y.
void TurnPlaneClockwise(const uint8_t* source, int64_t sourcePitch, uint8_t* destination, int64_t destinationPitch,
    int32_t width, int32_t rows);
// Counter-clockwise: source (x, y) goes to destination row width - 1 - x, column y.
void TurnPlaneCounterClockwise(const uint8_t* source, int64_t sourcePitch, uint8_t* destination,
    int64_t destinationPitch, int32_t width, int32_t rows);
// Half turn: source (x, y) goes to destination (width - 1 - x, rows - 1 - y).
void TurnPlaneHalf(const uint8_t* source, int64_t sourcePitch, uint8_t* destination, int64_t destinationPitch,
    int32_t width, int32_t rows);

} // namespace quellar
