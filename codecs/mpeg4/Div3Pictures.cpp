#include "codecs/mpeg4/Div3Pictures.h"

#include "codecs/mpeg4/Div3Headers.h"
#include "codecs/mpeg4/Div3VectorTables.h"
#include "codecs/mpeg4/Mpeg4Reconstruction.h"
#include "codecs/mpeg4/Mpeg4Texture.h"

#include <algorithm>
#include <cstring>

namespace quellar {

namespace {

constexpr int32_t kPictureFailed = -5;

int32_t SignExtend(uint32_t value, int bits)
{
    return int32_t(value << (32 - bits)) >> (32 - bits);
}

// A code after an escape; a second escape there is no event.
template <typename Reader>
int32_t ReadEscapedCode(Reader& reader, const Div3CoefficientTable& table, int32_t& run, int32_t& level)
{
    const int32_t value = ReadDiv3Vlc(reader, table.vlc);
    if (value < 0 || (value & 31) == kTcoefEscapeLevel)
        return -1;
    run = value >> 5;
    level = value & 31;
    return 0;
}

template <typename Reader>
int32_t ReadRunLevel(int32_t& run, int32_t& level, Reader& reader, const Div3CoefficientTable& table,
    int32_t runOffset)
{
    const int32_t value = ReadDiv3Vlc(reader, table.vlc);
    if (value < 0)
        return -1;
    run = value >> 5;
    level = value & 31;
    if (level == kTcoefEscapeLevel) [[unlikely]] {
        if (reader.ReadBit() != 0) {
            // Level offset: the level goes beyond the largest one the code lists for its run.
            if (ReadEscapedCode(reader, table, run, level) != 0)
                return -1;
            level += table.maxLevel[size_t(run)];
        } else if (reader.ReadBit() != 0) {
            // Run offset: the run goes beyond the largest one the code lists for its level.
            if (ReadEscapedCode(reader, table, run, level) != 0)
                return -1;
            const int32_t last = run >> 6;
            run += table.maxRun[size_t(last * 64 + level)] + runOffset;
        } else {
            run = int32_t(reader.Read(7));
            level = SignExtend(reader.Read(8), 8);
            return 0;
        }
    }
    if (reader.ReadBit() != 0)
        level = -level;
    return 0;
}

// The coded-block flags of the luma blocks: row 0 the block row above, rows 1 and 2 the two block
// rows of the current macroblock row, each with a leading outside column.
uint8_t* FlagRow(Mpeg4MacroblockTables& tables, int32_t row)
{
    return tables.codedFlags + size_t(row) * size_t(2 * tables.mbWidth + 1);
}

void SetVectors(Mpeg4MacroblockRecord& record, Mpeg4Vector v)
{
    for (auto& slot : record.vectors) {
        slot[0] = int16_t(v.x);
        slot[1] = int16_t(v.y);
    }
}

void EndFlagRow(Mpeg4MacroblockTables& tables)
{
    std::memcpy(FlagRow(tables, 0), FlagRow(tables, 2), size_t(2 * tables.mbWidth + 1));
}

} // namespace

uint32_t PredictDiv3CodedBlocks(Mpeg4MacroblockTables& tables, int32_t mbx, uint32_t code)
{
    uint32_t pattern = code & 3;
    for (int32_t block = 0; block < 4; ++block) {
        uint8_t* row = FlagRow(tables, 1 + (block >> 1));
        const uint8_t* above = FlagRow(tables, block >> 1);
        const int32_t column = 2 * mbx + (block & 1) + 1;
        const uint8_t a = row[column - 1];
        const uint8_t b = above[column - 1];
        const uint8_t c = above[column];
        const uint8_t flag = uint8_t((b == c ? a : c) ^ (code >> (5 - block) & 1));
        row[column] = flag;
        pattern |= uint32_t(flag) << (5 - block);
    }
    return pattern;
}

int32_t ReadDiv3RunLevel(int32_t& run, int32_t& level, Mpeg4BitReader& reader, const Div3CoefficientTable& table,
    int32_t runOffset)
{
    return ReadRunLevel(run, level, reader, table, runOffset);
}

namespace {

// The event loop, specialised on the kind of block so that it carries no choice. The count is worked
// out from the last event alone: every event before it lies at a higher position than the one before,
// and only the last, whose run carries LAST, may wrap past the block's end.
template<bool Inter>
int32_t DecodeDiv3Events(Mpeg4DecoderCore& core, const Div3CoefficientTable& table, const uint8_t* scan,
    int32_t firstIndex, int16_t* block, int32_t quantiser)
{
    const int16_t dc = block[0];
    ClearBlock(block);
    if (firstIndex == 1)
        block[0] = dc;
    const int32_t doubled = 2 * quantiser;
    const int32_t offset = OddQuantiser(quantiser);
    const Div3VlcEntry* entries = table.vlc.entries;
    int32_t position = firstIndex;
    // The events are read on a copy of the reader that stays in registers; after each skip it holds
    // enough bits for a code of the root table or of one subtable behind it, and its sign bit.
    constexpr int kPeekBits = kDiv3RootBits + kDiv3SubtableBits + 1;
    Mpeg4LocalBits reader(core.reader);
    for (;;) {
        int32_t run = 0;
        int32_t level = 0;
        const uint32_t peek = reader.Peek(32);
        Div3VlcEntry entry = entries[peek >> (32 - kDiv3RootBits)];
        if (entry.subtableBits != 0)
            entry = entries[entry.value + ((peek << kDiv3RootBits) >> (32 - entry.subtableBits))];
        if (entry.length != 0 && (entry.value & 31) != kTcoefEscapeLevel) [[likely]] {
            // Most events are one code of at most two looks: its sign bit goes with it in one skip.
            run = entry.value >> 5;
            const int32_t negative = -int32_t((peek << entry.length) >> 31);
            level = ((entry.value & 31) ^ negative) - negative;
            reader.SkipKeeping<kPeekBits>(entry.length + 1);
        } else {
            // On a copy, whose address may escape, so that the loop's own stays in registers; its
            // codes and escapes peek 32 bits.
            Mpeg4LocalBits escape = reader;
            escape.Refill();
            const int32_t result = ReadRunLevel(run, level, escape, table, Inter ? 1 : 0);
            reader = escape;
            if (result != 0) {
                position = -1;
                break;
            }
            if (run >= 128)
                break;
        }
        int32_t value = doubled * level;
        if constexpr (Inter)
            value += value > 0 ? offset : -offset;
        value = std::clamp(value, -2048, 2047);
        if (run >= 64) {
            const int32_t at = (position + run) & 63;
            block[scan[at]] = int16_t(value);
            position = std::max(position, at + 1);
            break;
        }
        position += run;
        // Without LAST the events would run on past the block: the data is corrupt (zero bits past
        // the end of a truncated frame repeat such events forever).
        if (position > 63) {
            position = -1;
            break;
        }
        block[scan[position]] = int16_t(value);
        ++position;
    }
    core.reader.SeekToBit(reader.Position());
    return position;
}

} // namespace

int32_t DecodeDiv3Block(Mpeg4DecoderCore& core, const Div3CoefficientTable& table, const uint8_t* scan,
    int32_t firstIndex, int16_t* block, int32_t quantiser, bool inter)
{
    return inter ? DecodeDiv3Events<true>(core, table, scan, firstIndex, block, quantiser)
                 : DecodeDiv3Events<false>(core, table, scan, firstIndex, block, quantiser);
}

int32_t ReadDiv3DcDifference(Mpeg4BitReader& reader, int32_t dcTable, bool luma, int32_t& difference)
{
    int32_t magnitude = ReadDiv3Vlc(reader, kDiv3DcVlcs[dcTable][luma ? 0 : 1]);
    if (magnitude < 0)
        return -1;
    if (magnitude == kDiv3DcEscape)
        magnitude = int32_t(reader.Read(8));
    difference = magnitude != 0 && reader.ReadBit() != 0 ? -magnitude : magnitude;
    return 0;
}

int32_t DecodeDiv3MotionVector(Mpeg4DecoderCore& core, Mpeg4Vector& vector)
{
    Mpeg4BitReader& reader = core.reader;
    const int32_t value = ReadDiv3Vlc(reader, kDiv3VectorVlcs[core.stream.div3MotionVectorTable]);
    if (value < 0)
        return kPictureFailed;
    int32_t dx;
    int32_t dy;
    if (value == kDiv3VectorEscape) {
        dx = int32_t(reader.Read(6)) - 32;
        dy = int32_t(reader.Read(6)) - 32;
    } else {
        dx = SignExtend(uint32_t(value) & 63, 6);
        dy = SignExtend(uint32_t(value) >> 6 & 63, 6);
    }
    int32_t* const components[2] = { &vector.x, &vector.y };
    const int32_t differences[2] = { dx, dy };
    for (int i = 0; i < 2; ++i) {
        int32_t v = *components[i] + differences[i];
        if (v < -63)
            v += 64;
        else if (v >= 64)
            v -= 64;
        if (v < -63 || v > 63)
            return kPictureFailed;
        *components[i] = v;
    }
    return 0;
}

int32_t DecodeDiv3IPicture(Mpeg4DecoderCore& core)
{
    Mpeg4MacroblockTables& tables = core.tables;
    std::memset(tables.records, 0, size_t(tables.mbCount) * sizeof(Mpeg4MacroblockRecord));
    std::memset(tables.codedFlags, 0, size_t(3 * (2 * tables.mbWidth + 1)));
    ResetBlockPredictionRow(core);
    const int32_t quantiser = ClampQuantiser(core.stream.vopQuant);
    const Mpeg4FrameSet& current = core.picture.sets[FrameSetA];
    for (int32_t mby = 0; mby < tables.mbHeight; ++mby) {
        for (int32_t mbx = 0; mbx < tables.mbWidth; ++mbx) {
            const int32_t code = ReadDiv3Vlc(core.reader, kDiv3IntraMacroblockVlc);
            if (code < 0)
                return kPictureFailed;
            const uint32_t pattern = PredictDiv3CodedBlocks(tables, mbx, uint32_t(code));
            const int32_t index = mby * tables.mbWidth + mbx;
            Mpeg4MacroblockRecord& record = tables.records[index];
            record.available = 1;
            record.type = MacroblockIntra;
            const MacroblockPlace place = PlaceOf(current, mbx, mby);
            if (DecodeDiv3IntraMacroblock(core, mbx, pattern, quantiser, place.blocks, place.pitches) != 0)
                return kPictureFailed;
        }
        EndFlagRow(tables);
    }
    ParseDiv3ExtensionHeader(core.stream, core.reader);
    return 0;
}

int32_t DecodeDiv3PPicture(Mpeg4DecoderCore& core)
{
    Mpeg4MacroblockTables& tables = core.tables;
    Mpeg4BitReader& reader = core.reader;
    const Mpeg4StreamState& stream = core.stream;
    ResetBlockPredictionRow(core);
    const int32_t quantiser = ClampQuantiser(stream.vopQuant);
    const Mpeg4FrameSet* sets = core.picture.sets;
    const int32_t roundingType = stream.vopRoundingType & 1;
    const Div3CoefficientTable& interTable = Div3ChromaOrInterTable(stream.div3LumaCoefficientSet);
    SkippedRun skipped(sets[FrameSetB], sets[FrameSetA]);
    for (int32_t mby = 0; mby < tables.mbHeight; ++mby) {
        for (int32_t mbx = 0; mbx < tables.mbWidth; ++mbx) {
            Mpeg4MacroblockRecord& record = tables.records[mby * tables.mbWidth + mbx];
            record.available = 1;
            if (stream.useSkipMbCode != 0 && reader.ReadBit() != 0) {
                SetVectors(record, {});
                record.type = MacroblockInter;
                record.notCoded = 1;
                MarkBlockPredictionUnavailable(core, mbx);
                skipped.Add(mbx, mby);
                continue;
            }
            const int32_t code = ReadDiv3Vlc(reader, kDiv3PMacroblockVlc);
            if (code < 0)
                return kPictureFailed;
            record.notCoded = 0;
            if ((code & 64) == 0) {
                SetVectors(record, {});
                record.type = MacroblockIntra;
                const MacroblockPlace place = PlaceOf(sets[FrameSetA], mbx, mby);
                if (DecodeDiv3IntraMacroblock(core, mbx, uint32_t(code & 63), quantiser, place.blocks, place.pitches)
                    != 0)
                    return kPictureFailed;
                continue;
            }
            record.type = MacroblockInter;
            PredictMotionVector(core, record, mbx, mby, false);
            Mpeg4Vector v { record.vectors[0][0], record.vectors[0][1] };
            if (DecodeDiv3MotionVector(core, v) != 0)
                return kPictureFailed;
            SetVectors(record, v);
            MarkBlockPredictionUnavailable(core, mbx);
            if (ReconstructInterMacroblock(core, mbx, mby, uint32_t(code & 63), quantiser, sets[FrameSetB],
                    OneVectorPrediction(core, mbx, mby, v), roundingType, nullptr, nullptr, &interTable)
                != 0)
                return kPictureFailed;
        }
    }
    return 0;
}

} // namespace quellar
