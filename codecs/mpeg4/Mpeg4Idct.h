#pragma once

#include <cstdint>

namespace quellar {

// Separable integer 8x8 inverse DCT over 64 coefficients in raster order, in place on the block. The
// result is written to destination (row r at destination + r x pitch), or added to an 8x8 prediction
// with a pitch of 8 when prediction is not null, clamped to 0..255. Extreme blocks of a corrupt stream
// wrap around as defined instead of overflowing.
void InverseDct8x8(int16_t* block, uint8_t* destination, int32_t pitch, const uint8_t* prediction);

// The same for a block whose non-zero coefficients all lie in columns 0-3; its row pass rounds every
// product before use, so it may differ from the full transform by one.
void InverseDct8x8Left4(int16_t* block, uint8_t* destination, int32_t pitch, const uint8_t* prediction);

// The values both passes of InverseDct8x8 give, before the prediction add and the clamp; for
// measuring the transform's accuracy.
void InverseDct8x8Raw(int16_t* block, int32_t* values);

} // namespace quellar
