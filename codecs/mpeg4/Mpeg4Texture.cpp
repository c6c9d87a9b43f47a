#include "codecs/mpeg4/Mpeg4Texture.h"

#include "codecs/mpeg4/Div3Pictures.h"
#include "codecs/mpeg4/Mpeg4Idct.h"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace quellar {

namespace {

// IntraH263: an MPEG-4 intra block of the H.263 method, scaled as it is decoded, with its levels kept
// beside it (64 more values) for the AC prediction that follows.
enum class Dequantiser { MpegMethod, H263Method, ShortHeader, Levels, IntraH263 };

int32_t SignExtend(uint32_t value, int bits)
{
    return int32_t(value << (32 - bits)) >> (32 - bits);
}

int32_t ClampQuantiserIndex(int32_t quantiser)
{
    return quantiser < 1 ? 1 : quantiser > 31 ? 31 : quantiser;
}

// One run/level event: run includes 64 when LAST is set.
struct Event {
    int32_t run;
    int32_t level;
};

// Looks up the next code. The patterns that start no code (nine leading zeros) share their entries
// with codes of the 0001 1111 prefix and decode as those.
template<typename Bits>
Event ReadCode(Bits& reader, const TcoefTable& table)
{
    const uint16_t entry = table.lookup[reader.Peek(12)];
    reader.Skip((entry >> 12) - 1);
    return Event { (entry >> 5) & 127, entry & 31 };
}

template<typename Bits>
Event ReadSigned(Bits& reader, Event event)
{
    if (reader.ReadBit() != 0)
        event.level = -event.level;
    return event;
}

template<typename Bits>
Event ReadMpeg4Escape(Bits& reader, const TcoefTable& table)
{
    if (reader.ReadBit() == 0) {
        Event event = ReadCode(reader, table);
        event.level += table.lmax[size_t(event.run)];
        return ReadSigned(reader, event);
    }
    if (reader.ReadBit() == 0) {
        Event event = ReadCode(reader, table);
        const int32_t last = event.run >> 6;
        event.run += table.rmaxPlusOne[size_t(last * 16 + (event.level < 11 ? event.level : 11))];
        return ReadSigned(reader, event);
    }
    const int32_t last = int32_t(reader.ReadBit());
    const int32_t run = int32_t(reader.Read(6));
    reader.Skip(1);
    const int32_t value = SignExtend(reader.Read(12), 12);
    reader.Skip(1);
    return Event { run + 64 * last, value };
}

template<typename Bits>
Event ReadShortHeaderEscape(Bits& reader, int32_t flv1Version)
{
    if (flv1Version == 2) {
        const int bits = reader.ReadBit() != 0 ? 11 : 7;
        const int32_t last = int32_t(reader.ReadBit());
        const int32_t run = int32_t(reader.Read(6));
        return Event { run + 64 * last, SignExtend(reader.Read(bits), bits) };
    }
    const int32_t last = int32_t(reader.ReadBit());
    const int32_t run = int32_t(reader.Read(6));
    int32_t level = SignExtend(reader.Read(8), 8);
    if (level == -128)
        level = int32_t(reader.Read(11));
    return Event { run + 64 * last, level };
}

// Inverse quantisation of one level, specialised on the method so that the event loop carries no
// choice. The values are those of 64-bit arithmetic: every product of a level (at most 12 bits with
// its sign), a quantiser (at most 31) and a weight (at most 255) fits 32 bits.
template<Dequantiser Method>
struct LevelScale {
    int32_t twoQ;
    int32_t qOdd;
    const uint8_t* matrix;

    LevelScale(const Mpeg4DecoderCore& core, int32_t quantiser)
        : twoQ(2 * quantiser)
        , qOdd(OddQuantiser(quantiser))
        , matrix(core.stream.nonIntraMatrix)
    {
    }

    // The level as its magnitude and a sign mask (all ones for negative), which the table gives
    // apart: most methods scale the magnitude and apply the sign once. The H.263 method takes a
    // zero level (an escape may code one) as negative, as its rule does.
    static int32_t NegativeOf(int32_t level)
    {
        if constexpr (Method == Dequantiser::H263Method)
            return level > 0 ? 0 : -1;
        else
            return level >> 31;
    }

    int32_t Scale(int32_t magnitude, int32_t negative, uint8_t raster) const
    {
        if constexpr (Method == Dequantiser::MpegMethod) {
            const int32_t scaled = ((2 * magnitude + 1) * (twoQ >> 1) * matrix[raster]) >> 4;
            return (scaled ^ negative) - negative;
        } else if constexpr (Method == Dequantiser::H263Method) {
            return ((twoQ * magnitude + qOdd) ^ negative) - negative;
        } else if constexpr (Method == Dequantiser::ShortHeader) {
            const int32_t product = twoQ * ((magnitude ^ negative) - negative);
            return product > 0 ? product + qOdd : product - qOdd;
        } else if constexpr (Method == Dequantiser::IntraH263) {
            // As ScaleAwayFromZero: a zero level stays zero.
            return ((twoQ * magnitude + (magnitude != 0 ? qOdd : 0)) ^ negative) - negative;
        } else {
            return (magnitude ^ negative) - negative;
        }
    }
};

// The mismatch control libavcodec applies to MPEG-method inter blocks (that of MPEG-2): when the
// coefficients sum to an even number, the lowest bit of the last one flips. Without it, the pictures
// of a long GOP drift away from libavcodec's. True when it flipped.
bool ControlMismatch(int16_t* block)
{
    int32_t sum = 0;
    for (int i = 0; i < 64; ++i)
        sum += block[i];
    if ((sum & 1) != 0)
        return false;
    block[63] = int16_t(block[63] ^ 1);
    return true;
}

// The loop carries only the window, the scan index and what the store needs: the highest position
// written is worked out from the last event once it is done, since positions only grow until the
// event that ends the block.
template<Dequantiser Method>
int32_t DecodeBlock(Mpeg4DecoderCore& core, const TcoefTable& table, const uint8_t* scan, int32_t firstIndex,
    int16_t* block, int32_t quantiser)
{
    const int16_t dc = firstIndex == 1 ? block[0] : int16_t(0);
    ClearBlock(block);
    if constexpr (Method == Dequantiser::IntraH263)
        ClearBlock(block + 64);
    block[0] = dc;
    const LevelScale<Method> scale(core, quantiser);
    Mpeg4LocalBits reader(core.reader);
    const uint16_t* lookup = table.lookup.data();
    int32_t index = firstIndex;
    int32_t run = 0;
    int32_t magnitude = 0;
    int32_t negative = 0;
    // Only the first event can land on scan position 0 without ending the block; stored in place
    // behind a branch rather than carried in a register.
    core.dcLevel = 0;
    // One peek covers the code and the sign bit behind it (codes are at most 12 bits long).
    constexpr int kTcoefPeekBits = 13;
    do {
        const uint32_t bits = reader.Peek(32);
        const uint32_t entry = lookup[bits >> 20];
        const int withSign = int(entry >> 12);
        run = int32_t(entry >> 5) & 127;
        magnitude = int32_t(entry & 31);
        if (magnitude != kTcoefEscapeLevel) [[likely]] {
            negative = int32_t(bits << (withSign - 1)) >> 31;
            reader.SkipKeeping<kTcoefPeekBits>(withSign);
        } else {
            reader.Skip(withSign - 1);
            // On a copy, whose address may escape, so that the loop's own stays in registers.
            Mpeg4LocalBits escape = reader;
            const Event event = Method == Dequantiser::ShortHeader
                ? ReadShortHeaderEscape(escape, core.stream.flv1Version)
                : ReadMpeg4Escape(escape, table);
            reader = escape;
            run = event.run;
            negative = scale.NegativeOf(event.level);
            magnitude = event.level < 0 ? -event.level : event.level;
        }
        const int32_t position = index + run;
        if (position == 0) [[unlikely]]
            core.dcLevel = (magnitude ^ negative) - negative;
        const uint8_t raster = scan[position & 63];
        block[raster] = int16_t(scale.Scale(magnitude, negative, raster));
        if constexpr (Method == Dequantiser::IntraH263)
            block[64 + raster] = int16_t((magnitude ^ negative) - negative);
        index = position + 1;
    } while (index < 64);
    core.reader.SeekToBit(reader.Position());
    const int32_t last = (index - 1) & 63;
    // A last event that wrapped onto position 0 overwrote what the first one put there.
    if (last == 0)
        core.dcLevel = (magnitude ^ negative) - negative;
    if constexpr (Method == Dequantiser::MpegMethod) {
        if (ControlMismatch(block))
            return 64;
    }
    // Every position before the last event's start was below it, which the wrapped one may not be.
    const int32_t before = index - 1 - run;
    return before > last + 1 ? before : last + 1;
}

// Only MPEG-4 intra blocks use the intra table. With the MPEG method their levels stay levels: AC
// prediction works on them, and the inverse quantisation follows it (DequantiseIntraCoefficients);
// the H.263 method scales them as they are read and keeps the levels beside them.
template<Dequantiser Method>
int32_t DecodeBlockWith(Mpeg4DecoderCore& core, const TcoefTable& table, const uint8_t* scan, int32_t firstIndex,
    int16_t* block, int32_t quantiser)
{
    if (&table == &kIntraTcoefTable)
        return DecodeBlock<Dequantiser::Levels>(core, table, scan, firstIndex, block, quantiser);
    return DecodeBlock<Method>(core, table, scan, firstIndex, block, quantiser);
}

// a / b rounded half away from zero (b > 0).
int32_t RoundedDivide(int32_t a, int32_t b)
{
    return (a >= 0 ? a + b / 2 : a - b / 2) / b;
}

// The neighbours of block b in the macroblock: A left, B top-left, C top.
struct Neighbours {
    const Mpeg4BlockPrediction* a;
    const Mpeg4BlockPrediction* b;
    const Mpeg4BlockPrediction* c;
};

Neighbours NeighboursOf(int32_t block, const Mpeg4BlockPrediction* left, const Mpeg4BlockPrediction* topLeft,
    const Mpeg4BlockPrediction* top, const Mpeg4BlockPrediction* current)
{
    switch (block) {
    case 0:
        return { &left[1], &topLeft[3], &top[2] };
    case 1:
        return { &current[0], &top[2], &top[3] };
    case 2:
        return { &left[3], &left[1], &current[0] };
    case 3:
        return { &current[2], &current[0], &current[1] };
    default:
        return { &left[block], &topLeft[block], &top[block] };
    }
}

int32_t DcOrDefault(const Mpeg4BlockPrediction* record)
{
    return record->dc < 0 ? 1024 : record->dc;
}

void FillBlock(uint8_t* destination, int32_t pitch, int32_t value)
{
    const uint8_t sample = uint8_t(value < 0 ? 0 : value > 255 ? 255 : value);
    for (int r = 0; r < 8; ++r)
        std::memset(destination + intptr_t(r) * pitch, sample, 8);
}

void MarkUnavailable(Mpeg4BlockPrediction* records, int32_t count)
{
    for (int32_t i = 0; i < count; ++i)
        records[i].dc = -1;
}

// Keeps the row-above entry of macroblock mbx aside (the next macroblock's top-left neighbours)
// before the current row overwrites it; at a row start the top-left lies outside the picture.
Mpeg4BlockPrediction* EnterMacroblock(Mpeg4DecoderCore& core, int32_t mbx, Mpeg4BlockPrediction* topCopy)
{
    Mpeg4MacroblockTables& tables = core.tables;
    assert(tables.predictionRow != nullptr && mbx >= 0 && mbx < tables.mbWidth);
    if (mbx == 0)
        MarkUnavailable(tables.topLeft, kMpeg4BlocksPerMacroblock);
    Mpeg4BlockPrediction* current = tables.predictionRow + (mbx + 1) * kMpeg4BlocksPerMacroblock;
    std::memcpy(topCopy, current, sizeof(Mpeg4BlockPrediction) * kMpeg4BlocksPerMacroblock);
    return current;
}

void LeaveMacroblock(Mpeg4DecoderCore& core, const Mpeg4BlockPrediction* topCopy)
{
    std::memcpy(core.tables.topLeft, topCopy, sizeof(Mpeg4BlockPrediction) * kMpeg4BlocksPerMacroblock);
}

// scale x value + offset away from zero (0 stays 0), modulo 2^16.
int16_t ScaledAwayFromZero(int16_t value, uint16_t scale, uint16_t offset)
{
    const uint16_t away = value > 0 ? offset : value < 0 ? uint16_t(-offset) : uint16_t(0);
    return int16_t(uint16_t(uint32_t(uint16_t(value)) * scale + away));
}

// Every AC coefficient c becomes scale x c + offset away from zero (0 stays 0), modulo 2^16 as the
// store keeps it. In 16-bit lanes without branches, so that it vectorises eight coefficients to an
// instruction: the sums' low 16 bits do not depend on the bits above. The DC keeps its value.
void ScaleAwayFromZero(int16_t* block, int32_t scale, int32_t offset)
{
    const int16_t dc = block[0];
#if defined(__SSE2__)
    // The offset's sign follows the value's as (offset ^ s) - s with s all ones for a negative value,
    // and a zero value masks it off: five operations a row where the compiler's selects take nine.
    const __m128i factor = _mm_set1_epi16(int16_t(scale));
    const __m128i up = _mm_set1_epi16(int16_t(offset));
    const __m128i zero = _mm_setzero_si128();
    __m128i* rows = reinterpret_cast<__m128i*>(block);
    for (int r = 0; r < 8; ++r) {
        const __m128i value = _mm_loadu_si128(rows + r);
        const __m128i negative = _mm_cmplt_epi16(value, zero);
        const __m128i away = _mm_andnot_si128(
            _mm_cmpeq_epi16(value, zero), _mm_sub_epi16(_mm_xor_si128(up, negative), negative));
        _mm_storeu_si128(rows + r, _mm_add_epi16(_mm_mullo_epi16(value, factor), away));
    }
#else
    for (int i = 0; i < 64; ++i)
        block[i] = ScaledAwayFromZero(block[i], uint16_t(scale), uint16_t(offset));
#endif
    block[0] = dc;
}

// DIV3 intra levels are predicted as 2Q x level; the encoder's reconstruction adds Q' away from
// zero to every non-zero AC coefficient after the prediction.
void AddIntraRoundingOffset(int16_t* block, int32_t quantiser)
{
    ScaleAwayFromZero(block, 1, OddQuantiser(quantiser));
}

// After AC prediction of a block scaled as it was decoded: the predicted first row or column of its
// levels scaled into the block as ScaleAwayFromZero does with the H.263 method.
void ScalePredictedLevels(const int16_t* levels, int32_t direction, int16_t* block, int32_t quantiser)
{
    const int step = direction == AcFromTop ? 1 : 8;
    const uint16_t scale = uint16_t(2 * quantiser);
    const uint16_t offset = uint16_t(OddQuantiser(quantiser));
    for (int i = 1; i < 8; ++i)
        block[step * i] = ScaledAwayFromZero(levels[step * i], scale, offset);
}

} // namespace

int32_t DecodeMpegQuantBlock(Mpeg4DecoderCore& core, const TcoefTable& table, const uint8_t* scan,
    int32_t firstIndex, int16_t* block, int32_t quantiser)
{
    return DecodeBlockWith<Dequantiser::MpegMethod>(core, table, scan, firstIndex, block, quantiser);
}

int32_t DecodeH263QuantBlock(Mpeg4DecoderCore& core, const TcoefTable& table, const uint8_t* scan,
    int32_t firstIndex, int16_t* block, int32_t quantiser)
{
    return DecodeBlockWith<Dequantiser::H263Method>(core, table, scan, firstIndex, block, quantiser);
}

int32_t DecodeShortHeaderBlock(Mpeg4DecoderCore& core, const TcoefTable& table, const uint8_t* scan,
    int32_t firstIndex, int16_t* block, int32_t quantiser)
{
    return DecodeBlockWith<Dequantiser::ShortHeader>(core, table, scan, firstIndex, block, quantiser);
}

void ReadIntraDcDifferential(Mpeg4DecoderCore& core, int16_t* block, bool luma)
{
    // One peek holds the size code (at most 12 bits), the differential (at most 12) and the marker
    // behind a long one, so that the whole field is skipped at once.
    Mpeg4BitReader& reader = core.reader;
    const uint32_t bits = reader.Peek(32);
    int32_t size = 0;
    int length = 0;
    if (luma) {
        // 011 -> 0, 11 -> 1, 10 -> 2, 010 -> 3, 001 -> 4 by the first three bits.
        static constexpr uint8_t kSize[8] = { 0, 4, 3, 0, 2, 2, 1, 1 };
        static constexpr uint8_t kLength[8] = { 0, 3, 3, 3, 2, 2, 2, 2 };
        const uint32_t head = bits >> 29;
        if (head != 0) {
            size = kSize[head];
            length = kLength[head];
        } else {
            // 0001 -> 5 up to 0000 0000 001 -> 12; eleven zeros give 0.
            const int zeros = __builtin_clz(bits | 1);
            size = zeros < 11 ? zeros + 2 : 0;
            length = zeros < 11 ? zeros + 1 : 11;
        }
    } else {
        const uint32_t head = bits >> 30;
        if (head != 0) {
            size = 3 - int32_t(head); // 11 -> 0, 10 -> 1, 01 -> 2
            length = 2;
        } else {
            // 001 -> 3 up to 0000 0000 0001 -> 12; twelve zeros give 0.
            const int zeros = __builtin_clz(bits | 1);
            size = zeros < 12 ? zeros + 1 : 0;
            length = zeros < 12 ? zeros + 1 : 12;
        }
    }
    int32_t difference = 0;
    if (size > 0) {
        const uint32_t value = (bits << length) >> (32 - size);
        difference = (value >> (size - 1)) != 0 ? int32_t(value) : int32_t(value) - ((1 << size) - 1);
        length += size + (size > 8 ? 1 : 0);
    }
    reader.Skip(length);
    block[0] = int16_t(difference);
}

int32_t PredictAcCoefficients(bool acPredFlag, int32_t direction, const Mpeg4BlockPrediction* predictor,
    int32_t quantiser, Mpeg4BlockPrediction& own, int16_t* block)
{
    int32_t predicted = 0;
    if (acPredFlag && predictor != nullptr) {
        const int16_t* values = direction == AcFromTop ? predictor->row : predictor->column;
        const int step = direction == AcFromTop ? 1 : 8;
        const int32_t from = predictor->quantiser;
        for (int i = 1; i < 8; ++i) {
            int32_t value = values[i - 1];
            if (from != quantiser)
                value = RoundedDivide(value * from, quantiser);
            block[step * i] = int16_t(block[step * i] + value);
            predicted |= block[step * i];
        }
    }
    for (int i = 1; i < 8; ++i) {
        own.row[i - 1] = block[i];
        own.column[i - 1] = block[8 * i];
    }
    own.quantiser = int16_t(quantiser);
    return predicted;
}

void DequantiseIntraCoefficients(const Mpeg4StreamState& stream, int16_t* block, int32_t quantiser)
{
    const int16_t dc = block[0];
    if (stream.quantType != 0) {
        const uint8_t* matrix = stream.intraMatrix;
        for (int i = 0; i < 64; ++i) {
            const int32_t level = block[i];
            const int32_t magnitude = level < 0 ? -level : level;
            const int32_t scaled = (2 * magnitude * quantiser * matrix[i]) >> 4;
            block[i] = int16_t(level < 0 ? -scaled : scaled);
        }
        block[0] = dc;
    } else {
        ScaleAwayFromZero(block, 2 * quantiser, OddQuantiser(quantiser));
    }
}

int32_t DecodeMpeg4IntraMacroblock(Mpeg4DecoderCore& core, int32_t mbx, uint32_t codedPattern, int32_t quantiser,
    bool useIntraDcVlc, bool acPredFlag, uint8_t* const destinations[6], const int32_t pitches[6])
{
    Mpeg4BlockPrediction top[kMpeg4BlocksPerMacroblock];
    Mpeg4BlockPrediction* current = EnterMacroblock(core, mbx, top);
    const Mpeg4BlockPrediction* left = current - kMpeg4BlocksPerMacroblock;
    const int32_t q = ClampQuantiserIndex(quantiser);
    const Mpeg4StreamState& stream = core.stream;
    // The H.263 method scales the levels as they are decoded; its levels, which AC prediction works
    // on, follow the coefficients in the second half.
    const bool scaledInLoop = stream.quantType == 0;
    alignas(16) int16_t block[128];
    int16_t* levels = scaledInLoop ? block + 64 : block;

    for (int32_t b = 0; b < kMpeg4BlocksPerMacroblock; ++b) {
        const bool luma = b < 4;
        const Neighbours n = NeighboursOf(b, left, core.tables.topLeft, top, current);
        const int32_t dcA = DcOrDefault(n.a), dcB = DcOrDefault(n.b), dcC = DcOrDefault(n.c);
        const bool fromTop = (dcA > dcB ? dcA - dcB : dcB - dcA) < (dcC > dcB ? dcC - dcB : dcB - dcC);
        const Mpeg4BlockPrediction* predictor = fromTop ? n.c : n.a;
        const int32_t direction = fromTop ? AcFromTop : AcFromLeft;

        int32_t difference = 0;
        if (useIntraDcVlc) {
            ReadIntraDcDifferential(core, block, luma);
            difference = block[0];
        }
        int32_t count = 0;
        if ((codedPattern >> (5 - b) & 1) != 0) {
            const uint8_t* scan = kScanTables[ScanZigzag];
            if (stream.alternateScan != 0)
                scan = kScanTables[ScanAlternateVertical];
            else if (acPredFlag)
                scan = kScanTables[fromTop ? ScanAlternateHorizontal : ScanAlternateVertical];
            const int32_t first = useIntraDcVlc ? 1 : 0;
            count = scaledInLoop ? DecodeBlock<Dequantiser::IntraH263>(core, kIntraTcoefTable, scan, first, block, q)
                                 : stream.blockDecoder(core, kIntraTcoefTable, scan, first, block, quantiser);
            if (!useIntraDcVlc)
                difference = core.dcLevel;
        } else {
            ClearBlock(block);
            if (scaledInLoop)
                ClearBlock(levels);
        }

        const int32_t scaler = luma ? kLumaDcScaler[size_t(q)] : kChromaDcScaler[size_t(q)];
        int32_t dc = (DivideByDcScaler(predictor->dc < 0 ? 1024 : predictor->dc, scaler) + difference) * scaler;
        dc = dc < -2048 ? -2048 : dc > 2043 ? 2043 : dc;
        block[0] = int16_t(dc);

        const Mpeg4BlockPrediction* acPredictor = predictor->dc < 0 ? nullptr : predictor;
        const int32_t predicted = PredictAcCoefficients(acPredFlag, direction, acPredictor, q, current[b], levels);
        const bool acCoded = count > 1 || predicted != 0;
        if (!scaledInLoop && acCoded)
            DequantiseIntraCoefficients(stream, block, q);
        if (scaledInLoop && acPredFlag && acPredictor != nullptr)
            ScalePredictedLevels(levels, direction, block, q);
        if (!acCoded && scaledInLoop)
            FillBlock(destinations[b], pitches[b], (dc + 4) >> 3);
        else
            core.picture.transform(block, destinations[b], pitches[b], nullptr);
        current[b].dc = int16_t(dc);
    }
    LeaveMacroblock(core, top);
    return 0;
}

int32_t DecodeDiv3IntraMacroblock(Mpeg4DecoderCore& core, int32_t mbx, uint32_t codedPattern, int32_t quantiser,
    uint8_t* const destinations[6], const int32_t pitches[6])
{
    const bool acPredFlag = core.reader.ReadBit() != 0;
    Mpeg4BlockPrediction top[kMpeg4BlocksPerMacroblock];
    Mpeg4BlockPrediction* current = EnterMacroblock(core, mbx, top);
    const Mpeg4BlockPrediction* left = current - kMpeg4BlocksPerMacroblock;
    const int32_t q = ClampQuantiserIndex(quantiser);
    const Mpeg4StreamState& stream = core.stream;
    alignas(16) int16_t block[64];
    int32_t result = 0;

    for (int32_t b = 0; b < kMpeg4BlocksPerMacroblock && result == 0; ++b) {
        const bool luma = b < 4;
        const int32_t scaler = luma ? kLumaDcScaler[size_t(q)] : kChromaDcScaler[size_t(q)];
        // Unlike MPEG-4, the direction is chosen on the predictors divided by the scaler, and equal
        // gradients predict from the top.
        const Neighbours n = NeighboursOf(b, left, core.tables.topLeft, top, current);
        const int32_t dcA = DivideByDcScaler(DcOrDefault(n.a), scaler);
        const int32_t dcB = DivideByDcScaler(DcOrDefault(n.b), scaler);
        const int32_t dcC = DivideByDcScaler(DcOrDefault(n.c), scaler);
        const bool fromLeft = (dcA > dcB ? dcA - dcB : dcB - dcA) > (dcC > dcB ? dcC - dcB : dcB - dcC);
        const Mpeg4BlockPrediction* predictor = fromLeft ? n.a : n.c;

        int32_t difference = 0;
        if (ReadDiv3DcDifference(core.reader, stream.div3DcTable, luma, difference) != 0) {
            result = -5;
            break;
        }
        block[0] = 0;
        int32_t count = 1;
        if ((codedPattern >> (5 - b) & 1) != 0) {
            const uint8_t* scan = kScanTables[ScanZigzag];
            if (acPredFlag)
                scan = kScanTables[fromLeft ? ScanAlternateVertical : ScanAlternateHorizontal];
            const Div3CoefficientTable& table = luma ? Div3IntraLumaTable(stream.div3LumaCoefficientSet)
                                                     : Div3ChromaOrInterTable(stream.div3ChromaCoefficientSet);
            count = DecodeDiv3Block(core, table, scan, 1, block, quantiser, false);
            if (count < 0) {
                result = -5;
                break;
            }
        } else {
            ClearBlock(block);
        }

        // Checked before the clamp, which would hide a DC above the sample range.
        const int32_t level = difference + (fromLeft ? dcA : dcC);
        if (level < 0 || level > 256) {
            result = -5;
            break;
        }
        const int32_t dc = std::min(level * scaler, 2047);
        block[0] = int16_t(dc);
        const int32_t predicted = PredictAcCoefficients(acPredFlag, fromLeft ? AcFromLeft : AcFromTop,
            predictor->dc < 0 ? nullptr : predictor, q, current[b], block);
        if (count > 1 || predicted != 0)
            AddIntraRoundingOffset(block, quantiser);
        if (count <= 1 && predicted == 0)
            FillBlock(destinations[b], pitches[b], (dc + 4) >> 3);
        else
            core.picture.transform(block, destinations[b], pitches[b], nullptr);
        current[b].dc = int16_t(dc);
    }
    LeaveMacroblock(core, top);
    return result;
}

int32_t DecodeH263IntraMacroblock(Mpeg4DecoderCore& core, uint32_t codedPattern, int32_t quantiser,
    uint8_t* const destinations[6], const int32_t pitches[6])
{
    alignas(16) int16_t block[64];
    for (int32_t b = 0; b < kMpeg4BlocksPerMacroblock; ++b) {
        int32_t intraDc = int32_t(core.reader.Read(8));
        if (intraDc == 0 || intraDc == 128)
            return -5;
        if (intraDc == 255)
            intraDc = 128;
        if ((codedPattern >> (5 - b) & 1) != 0) {
            block[0] = int16_t(intraDc * 8);
            DecodeShortHeaderBlock(core, kInterTcoefTable, kScanTables[ScanZigzag], 1, block, quantiser);
            core.picture.transform(block, destinations[b], pitches[b], nullptr);
        } else {
            FillBlock(destinations[b], pitches[b], intraDc);
        }
    }
    return 0;
}

void ResetBlockPredictionRow(Mpeg4DecoderCore& core)
{
    Mpeg4MacroblockTables& tables = core.tables;
    if (tables.predictionRow != nullptr)
        MarkUnavailable(tables.predictionRow, (tables.mbWidth + 1) * kMpeg4BlocksPerMacroblock);
    MarkUnavailable(tables.topLeft, kMpeg4BlocksPerMacroblock);
}

void MarkBlockPredictionUnavailable(Mpeg4DecoderCore& core, int32_t mbx)
{
    // What entering and leaving the macroblock would do, without the copy aside: the row-above entry
    // becomes the next macroblock's top-left neighbours before it is marked.
    Mpeg4MacroblockTables& tables = core.tables;
    assert(tables.predictionRow != nullptr && mbx >= 0 && mbx < tables.mbWidth);
    Mpeg4BlockPrediction* current = tables.predictionRow + (mbx + 1) * kMpeg4BlocksPerMacroblock;
    std::memcpy(tables.topLeft, current, sizeof(Mpeg4BlockPrediction) * kMpeg4BlocksPerMacroblock);
    MarkUnavailable(current, kMpeg4BlocksPerMacroblock);
}

} // namespace quellar
