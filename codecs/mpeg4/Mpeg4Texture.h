#pragma once

#include "codecs/mpeg4/Mpeg4DecoderCore.h"
#include "codecs/mpeg4/Mpeg4Tables.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Block texture: run/level decoding with its escapes and inverse quantisation, intra DC and AC
// prediction, and the intra macroblocks of MPEG-4 and of the short-header kinds. Coefficient blocks
// are 64 signed 16-bit values in raster order.

namespace quellar {

// Q' of the H.263 method of inverse quantisation: Q when odd, Q - 1 when even.
constexpr int32_t OddQuantiser(int32_t quantiser) { return (quantiser & 1) != 0 ? quantiser : quantiser - 1; }

// Vector stores written out: the compiler would clear 128 bytes, and turns a loop of stores back
// into the same, with a string instruction whose start-up costs more than the clear.
inline void ClearBlock(int16_t* block)
{
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    __m128i* rows = reinterpret_cast<__m128i*>(block);
    _mm_storeu_si128(rows + 0, zero);
    _mm_storeu_si128(rows + 1, zero);
    _mm_storeu_si128(rows + 2, zero);
    _mm_storeu_si128(rows + 3, zero);
    _mm_storeu_si128(rows + 4, zero);
    _mm_storeu_si128(rows + 5, zero);
    _mm_storeu_si128(rows + 6, zero);
    _mm_storeu_si128(rows + 7, zero);
#else
    std::memset(block, 0, 64 * sizeof(int16_t));
#endif
}

// The three block decoders: clear the block (keeping coefficient 0 when firstIndex is 1), decode
// events from firstIndex until LAST or a run that leaves the block, and write the inverse-quantised
// values at their scan positions. Each ends within 64 positions whatever the bits. With the intra
// table (MPEG-4 intra blocks) the two MPEG-4 decoders write the levels themselves instead, since AC
// prediction comes before the inverse quantisation (DequantiseIntraCoefficients).
// quant_type 1: ((2|level| + 1) x Q x W) >> 4 with the sign of the level, then mismatch control (an
// even sum flips the lowest bit of coefficient 63; 64 is returned then).
int32_t DecodeMpegQuantBlock(Mpeg4DecoderCore& core, const TcoefTable& table, const uint8_t* scan,
    int32_t firstIndex, int16_t* block, int32_t quantiser);
// quant_type 0: 2Q|level| + Q', Q' being Q for odd and Q - 1 for even Q, with the level's sign.
int32_t DecodeH263QuantBlock(Mpeg4DecoderCore& core, const TcoefTable& table, const uint8_t* scan,
    int32_t firstIndex, int16_t* block, int32_t quantiser);
// H.263 and FLV1 blocks with their own escape forms.
int32_t DecodeShortHeaderBlock(Mpeg4DecoderCore& core, const TcoefTable& table, const uint8_t* scan,
    int32_t firstIndex, int16_t* block, int32_t quantiser);

// dct_dc_size and dct_dc_differential into coefficient 0.
void ReadIntraDcDifferential(Mpeg4DecoderCore& core, int16_t* block, bool luma);

enum Mpeg4AcDirection : int32_t { AcFromLeft = 1, AcFromTop = 2 };

// Adds the predictor's first row (from the top) or first column (from the left) when acPredFlag is
// set and a predictor is given, rescaled from the predictor's quantiser to this block's (x Qp / Q,
// rounded half away from zero) when they differ, then stores the block's first row and column and
// its quantiser into own. Returns the bitwise OR of the predicted coefficients, 0 when nothing was
// predicted.
int32_t PredictAcCoefficients(bool acPredFlag, int32_t direction, const Mpeg4BlockPrediction* predictor,
    int32_t quantiser, Mpeg4BlockPrediction& own, int16_t* block);

// Inverse quantisation of an MPEG-4 intra block's AC levels (coefficient 0 is kept): quant_type 1
// (2|level| x Q x W) >> 4 with the intra matrix, quant_type 0 2Q|level| + Q'; each with the level's
// sign, and neither saturated nor mismatch-controlled, as libavcodec reads them.
void DequantiseIntraCoefficients(const Mpeg4StreamState& stream, int16_t* block, int32_t quantiser);

// The six blocks of an MPEG-4 intra macroblock in column mbx of the current row; pattern bit
// 5 - block tells whether a block is coded. Returns 0.
int32_t DecodeMpeg4IntraMacroblock(Mpeg4DecoderCore& core, int32_t mbx, uint32_t codedPattern, int32_t quantiser,
    bool useIntraDcVlc, bool acPredFlag, uint8_t* const destinations[6], const int32_t pitches[6]);
// A short-header intra macroblock; -5 on an invalid INTRADC.
int32_t DecodeH263IntraMacroblock(Mpeg4DecoderCore& core, uint32_t codedPattern, int32_t quantiser,
    uint8_t* const destinations[6], const int32_t pitches[6]);

// A DIV3 intra macroblock: ac_pred, then per block its DC difference and, when pattern bit 5 - block
// is set, its coefficients with the picture's tables. -5 for a DC out of range or corrupt data.
int32_t DecodeDiv3IntraMacroblock(Mpeg4DecoderCore& core, int32_t mbx, uint32_t codedPattern, int32_t quantiser,
    uint8_t* const destinations[6], const int32_t pitches[6]);

// Marks every block of the prediction row unavailable: at each picture and video packet start.
void ResetBlockPredictionRow(Mpeg4DecoderCore& core);
// A macroblock that is not intra (inter or skipped) leaves its blocks unavailable for prediction.
void MarkBlockPredictionUnavailable(Mpeg4DecoderCore& core, int32_t mbx);

} // namespace quellar
