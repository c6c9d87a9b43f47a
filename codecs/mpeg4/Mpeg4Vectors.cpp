/*
 * Reads macroblock type, coded-block pattern and motion vector codes from the bitstream, and
 * predicts the vectors they correct. A prediction comes from the records of neighbouring
 * macroblocks and from blocks already decoded in the current one, so macroblocks have to be
 * decoded in raster order with their vectors stored as they go. The decoded difference is added
 * and the sum wrapped into the range given by fcode. Separate arithmetic derives direct-mode
 * vector pairs and chroma vectors from finished luma vectors. The bit-reading functions report a
 * bad code as a negative value.
 */
#include "codecs/mpeg4/Mpeg4MacroblockCodes.h"
#include "codecs/mpeg4/Mpeg4Macroblocks.h"

namespace quellar {

namespace {

constexpr int32_t kInvalidCode = -5;

// min(a, b) ^ min(b, c) ^ min(c, a) is the middle value of the three.
inline int32_t Median(int32_t a, int32_t b, int32_t c)
{
    // The smallest value wins two of the three comparisons and cancels itself in the XOR, leaving
    // the smaller of the other two. For 3, -1 and 7 the minima are -1, -1 and 3, and the result is
    // 3.
    const int32_t ab = a < b ? a : b;
    const int32_t bc = b < c ? b : c;
    const int32_t ca = c < a ? c : a;
    return ab ^ bc ^ ca;
}

struct Candidate {
    Mpeg4Vector vector;
    bool available;
};

Candidate VectorOf(const Mpeg4MacroblockRecord& record, int block)
{
    return { { record.vectors[block][0], record.vectors[block][1] }, true };
}

// A candidate of a neighbouring macroblock; outside the picture it is unavailable (and 0).
Candidate NeighbourCandidate(const Mpeg4DecoderCore& core, int32_t mbx, int32_t mby, int block, bool withPackets)
{
    const Mpeg4MacroblockTables& tables = core.tables;
    // The above-right neighbour of the last column has mbx equal to mbWidth; without this test the
    // index would run on to the first record of the next row.
    if (mbx < 0 || mbx >= tables.mbWidth || mby < 0)
        return { { 0, 0 }, false };
    const Mpeg4MacroblockRecord& record = tables.records[mby * tables.mbWidth + mbx];
    if (withPackets && record.available == 0)
        return { { 0, 0 }, false };
    return VectorOf(record, block);
}

Mpeg4Vector CombineCandidates(const Candidate& a, const Candidate& b, const Candidate& c, bool withPackets)
{
    if (withPackets) {
        // With packets, a lone available candidate is used unchanged, because a median with two
        // zeros could lose it. With two available the missing one still counts as 0: 6, 10 and 0
        // give 6.
        const int count = int(a.available) + int(b.available) + int(c.available);
        if (count == 0)
            return { 0, 0 };
        if (count == 1)
            return a.available ? a.vector : b.available ? b.vector : c.vector;
    }
    // Unavailable candidates hold 0.
    return { Median(a.vector.x, b.vector.x, c.vector.x), Median(a.vector.y, b.vector.y, c.vector.y) };
}

// The prediction of block 0..3 of the macroblock at (mbx, mby); record holds the blocks decoded so far.
Mpeg4Vector PredictBlockVector(const Mpeg4DecoderCore& core, const Mpeg4MacroblockRecord& record, int32_t mbx,
    int32_t mby, int block, bool withPackets)
{
    Candidate a, b, c;
    // Blocks are numbered 0 and 1 on top, 2 and 3 below. The neighbour's block number picks the
    // one that touches this block: the left macroblock's right column (1, 3), the upper one's
    // bottom row (2, 3). Blocks 1 to 3 also read lower-numbered blocks of record, which must be
    // stored already.
    switch (block) {
    case 0:
        a = NeighbourCandidate(core, mbx - 1, mby, 1, withPackets);
        b = NeighbourCandidate(core, mbx, mby - 1, 2, withPackets);
        c = NeighbourCandidate(core, mbx + 1, mby - 1, 2, withPackets);
        break;
    case 1:
        a = VectorOf(record, 0);
        b = NeighbourCandidate(core, mbx, mby - 1, 3, withPackets);
        c = NeighbourCandidate(core, mbx + 1, mby - 1, 2, withPackets);
        break;
    case 2:
        a = NeighbourCandidate(core, mbx - 1, mby, 3, withPackets);
        b = VectorOf(record, 0);
        c = VectorOf(record, 1);
        break;
    default:
        a = VectorOf(record, 2);
        b = VectorOf(record, 0);
        c = VectorOf(record, 1);
        break;
    }
    // Without packets the first row predicts from the left alone.
    if (!withPackets && mby == 0 && block < 2)
        return a.vector;
    // In the bottom blocks b and c come from the current macroblock, so the picture's top edge
    // needs no special case for them.
    return CombineCandidates(a, b, c, withPackets);
}

inline int32_t ReadMotionComponent(Mpeg4BitReader& reader, int32_t fcode, int32_t& difference)
{
    const uint32_t peek = reader.Peek(12);
    const MacroblockLookupEntry entry = kMotionCodeLookup.entries[peek];
    // A zero length marks a bit pattern that is no code; nothing has been consumed then and
    // difference is left as it was.
    if (entry.length == 0)
        return kInvalidCode;
    reader.Skip(entry.length);
    const int32_t code = entry.value;
    // Code 0 has neither sign nor residual bits, so reading on would take bits of the next
    // element.
    if (code == 0) {
        difference = 0;
        return 0;
    }
    const bool negative = reader.ReadBit() != 0;
    int32_t residual = 0;
    if (fcode > 1)
        residual = int32_t(reader.Read(fcode - 1));
    // The residual subdivides the step chosen by the code. With fcode 3, code 2 and residual 1 the
    // magnitude is (1 << 2) + 1 + 1 = 6. With fcode 1 there is no residual and the magnitude is
    // the code itself. fcode must be at least 1, or the shift count turns negative.
    const int32_t magnitude = ((code - 1) << (fcode - 1)) + residual + 1;
    difference = negative ? -magnitude : magnitude;
    return 0;
}

inline int32_t WrapComponent(int32_t value, int32_t range)
{
    // One correction is enough for sums from -3 x range up to, but not including, 3 x range.
    if (value < -range)
        return value + 2 * range;
    if (value >= range)
        return value - 2 * range;
    return value;
}

} // namespace

int32_t ReadIntraMcbpc(Mpeg4DecoderCore& core, int32_t& type, int32_t& cbpc)
{
    const MacroblockLookupEntry entry = kIntraMcbpcLookup.entries[core.reader.Peek(9)];
    if (entry.length == 0)
        return kInvalidCode;
    core.reader.Skip(entry.length);
    // The value packs the type above two chroma pattern bits: 13 gives type 3 and cbpc 1. 255 is
    // reserved for stuffing and has to be tested before unpacking. Both outputs are written only
    // after a valid code.
    type = entry.value == 255 ? MacroblockStuffing : entry.value >> 2;
    cbpc = entry.value == 255 ? 0 : entry.value & 3;
    return 0;
}

int32_t ReadInterMcbpc(Mpeg4DecoderCore& core, int32_t& type, int32_t& cbpc)
{
    const MacroblockLookupEntry entry = kInterMcbpcLookup.entries[core.reader.Peek(9)];
    if (entry.length == 0)
        return kInvalidCode;
    core.reader.Skip(entry.length);
    type = entry.value == 255 ? MacroblockStuffing : entry.value >> 2;
    cbpc = entry.value == 255 ? 0 : entry.value & 3;
    return 0;
}

int32_t ReadCbpy(Mpeg4DecoderCore& core)
{
    // The pattern is returned as coded, without the inversion inter macroblocks need; the caller
    // applies that. Patterns are not negative, so a negative result is an error.
    const MacroblockLookupEntry entry = kCbpyLookup.entries[core.reader.Peek(6)];
    if (entry.length == 0)
        return kInvalidCode;
    core.reader.Skip(entry.length);
    return entry.value;
}

int32_t ReadMotionVectorDelta(Mpeg4DecoderCore& core, int32_t& x, int32_t& y, int32_t fcode)
{
    // The horizontal component comes first in the stream. When only the second one fails, x has
    // already been overwritten.
    if (ReadMotionComponent(core.reader, fcode, x) != 0)
        return kInvalidCode;
    return ReadMotionComponent(core.reader, fcode, y);
}

Mpeg4Vector WrapMotionVector(Mpeg4Vector prediction, int32_t dx, int32_t dy, int32_t fcode)
{
    // fcode 1 gives the range -32 to 31, so a prediction of 30 plus a difference of 5 wraps from
    // 35 to -29.
    const int32_t range = 16 << fcode;
    return { WrapComponent(prediction.x + dx, range), WrapComponent(prediction.y + dy, range) };
}

int32_t DecodeMotionVector(Mpeg4DecoderCore& core, Mpeg4Vector& vector, int32_t fcode)
{
    int32_t dx = 0;
    int32_t dy = 0;
    if (ReadMotionVectorDelta(core, dx, dy, fcode) != 0)
        return kInvalidCode;
    // vector carries the prediction in and the result out; a failed read leaves the prediction in
    // it.
    vector = WrapMotionVector(vector, dx, dy, fcode);
    return 0;
}

void PredictMotionVector(Mpeg4DecoderCore& core, Mpeg4MacroblockRecord& record, int32_t mbx, int32_t mby,
    bool withPackets)
{
    // Only slot 0 is written, and it holds a prediction, not a final vector: the caller still has
    // to add the difference and fill the other slots.
    const Mpeg4Vector p = PredictBlockVector(core, record, mbx, mby, 0, withPackets);
    record.vectors[0][0] = int16_t(p.x);
    record.vectors[0][1] = int16_t(p.y);
}

int32_t DecodeFourMotionVectors(Mpeg4DecoderCore& core, Mpeg4MacroblockRecord& record, int32_t mbx, int32_t mby,
    bool withPackets, int32_t fcode)
{
    for (int block = 0; block < 4; ++block) {
        Mpeg4Vector v = PredictBlockVector(core, record, mbx, mby, block, withPackets);
        if (DecodeMotionVector(core, v, fcode) != 0)
            return kInvalidCode;
        // Stored before the next round, since the prediction of the following blocks reads these
        // slots.
        record.vectors[block][0] = int16_t(v.x);
        record.vectors[block][1] = int16_t(v.y);
    }
    return 0;
}

void PredictH263MotionVector(Mpeg4DecoderCore& core, Mpeg4MacroblockRecord& record, int32_t mbx, int32_t mby)
{
    int16_t x = 0;
    int16_t y = 0;
    // Only the left macroblock's top right block is used, with no median and nothing from the row
    // above; the first column predicts 0.
    if (mbx > 0) {
        const Mpeg4MacroblockRecord& left = core.tables.records[mby * core.tables.mbWidth + mbx - 1];
        x = left.vectors[1][0];
        y = left.vectors[1][1];
    }
    record.vectors[0][0] = x;
    record.vectors[0][1] = y;
}

void ComputeDirectVectors(const Mpeg4MacroblockRecord& colocated, Mpeg4Vector forward[4], Mpeg4Vector backward[4],
    int32_t trb, int32_t trd, Mpeg4Vector delta)
{
    // A co-located macroblock with one vector gives every block the same pair: worked out once, as
    // the divisions are most of the cost.
    const int blocks = colocated.type == MacroblockInter4v ? 4 : 1;
    for (int block = 0; block < blocks; ++block) {
        const int32_t co[2] = { colocated.vectors[block][0], colocated.vectors[block][1] };
        const int32_t d[2] = { delta.x, delta.y };
        int32_t f[2];
        int32_t b[2];
        // 0 < TRB < TRD keeps both scaled vectors within the co-located one; the products need 64 bits.
        for (int i = 0; i < 2; ++i) {
            f[i] = int32_t(int64_t(trb) * co[i] / trd) + d[i];
            // Both divisions truncate toward zero, so the zero-delta case cannot be folded into
            // the subtraction. With TRB 1, TRD 3 and a co-located 7, a delta of 0 gives forward 2
            // and backward -14 / 3 = -4, where 2 - 7 would be -5. A delta of 1 gives forward 3 and
            // backward 3 - 7 = -4.
            b[i] = d[i] == 0 ? int32_t(int64_t(trb - trd) * co[i] / trd) : f[i] - co[i];
        }
        forward[block] = { f[0], f[1] };
        backward[block] = { b[0], b[1] };
    }
    for (int block = blocks; block < 4; ++block) {
        forward[block] = forward[0];
        backward[block] = backward[0];
    }
}

int32_t ChromaFromLuma(int32_t v)
{
    // Halves the vector but keeps an odd input odd, so a fraction is not rounded away: 4 gives 2,
    // 5 gives 3 and -3 gives -1.
    return (v >> 1) | (v & 1);
}

int32_t ChromaFromSum(int32_t sum)
{
    // Works on the magnitude so that opposite sums give opposite results. A sum of 35 becomes 2 x
    // 2 plus table entry 3, and -35 the negative of that.
    const int32_t magnitude = sum < 0 ? -sum : sum;
    const int32_t value = 2 * (magnitude / 16) + kFourVectorChromaRounding[magnitude % 16];
    return sum < 0 ? -value : value;
}

} // namespace quellar
