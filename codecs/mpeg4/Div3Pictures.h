#pragma once

#include "codecs/mpeg4/Div3Tables.h"
#include "codecs/mpeg4/Mpeg4DecoderCore.h"
#include "codecs/mpeg4/Mpeg4Macroblocks.h"

#include <cstdint>

// The macroblock layer of DIV3 pictures: coded-block prediction, intra DC and coefficients with the
// format's own tables. A picture stops at its first error (-5) without concealment.

namespace quellar {

// The value of the code at the start of the reader's next 32 bits (skipped), or -1 when they start
// none (nothing skipped). Reader: Mpeg4BitReader or Mpeg4LocalBits.
template <typename Reader>
inline int32_t ReadDiv3Vlc(Reader& reader, Div3Vlc vlc)
{
    const uint32_t peek = reader.Peek(32);
    Div3VlcEntry entry = vlc.entries[peek >> (32 - kDiv3RootBits)];
    int consumed = kDiv3RootBits;
    while (entry.subtableBits != 0) {
        const int bits = entry.subtableBits;
        entry = vlc.entries[entry.value + ((peek << consumed) >> (32 - bits))];
        consumed += bits;
    }
    if (entry.length == 0)
        return -1;
    reader.Skip(entry.length);
    return entry.value;
}

// One run/level event (run includes 64 for LAST) with the three escapes; the run-offset escape adds
// runOffset (0 intra, 1 inter) to the table's maximum run. -1 on bits that start no code.
int32_t ReadDiv3RunLevel(int32_t& run, int32_t& level, Mpeg4BitReader& reader, const Div3CoefficientTable& table,
    int32_t runOffset);

// Clears the block (keeping coefficient 0 for first index 1) and writes the events' inverse-quantised
// levels at their scan positions. Returns the number of scan positions up to the last coefficient,
// or -1 for a block that is corrupt: a code that is none, or events that leave the block without
// LAST.
int32_t DecodeDiv3Block(Mpeg4DecoderCore& core, const Div3CoefficientTable& table, const uint8_t* scan,
    int32_t firstIndex, int16_t* block, int32_t quantiser, bool inter);

// The DC difference of a block: the table's value, the escape's 8-bit magnitude, and the sign bit of
// a non-zero magnitude. -1 on bits that start no code.
int32_t ReadDiv3DcDifference(Mpeg4BitReader& reader, int32_t dcTable, bool luma, int32_t& difference);

// The coded-block pattern of the macroblock in column mbx from its code: blocks 0-3 are predicted
// from their left (a), top-left (b) and top (c) flags, a when b equals c, else c, and the code bit
// flips the prediction; the flags are stored for the next blocks. Chroma bits are taken as they are.
uint32_t PredictDiv3CodedBlocks(Mpeg4MacroblockTables& tables, int32_t mbx, uint32_t code);

// vector holds the prediction and receives prediction + difference (half samples), wrapped by 64
// into -63..63; -5 when it cannot be.
int32_t DecodeDiv3MotionVector(Mpeg4DecoderCore& core, Mpeg4Vector& vector);

int32_t DecodeDiv3IPicture(Mpeg4DecoderCore& core);
int32_t DecodeDiv3PPicture(Mpeg4DecoderCore& core);

} // namespace quellar
