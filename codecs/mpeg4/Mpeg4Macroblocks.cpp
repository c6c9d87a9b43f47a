#include "codecs/mpeg4/Mpeg4Macroblocks.h"

#include "codecs/mpeg4/Div3Pictures.h"
#include "codecs/mpeg4/Mpeg4Headers.h"
#include "codecs/mpeg4/Mpeg4Reconstruction.h"
#include "codecs/mpeg4/Mpeg4Tables.h"
#include "codecs/mpeg4/Mpeg4Texture.h"

#include <cstring>

namespace quellar {

namespace {

constexpr int32_t kPictureCutShort = -5;

// intra_dc_vlc_thr: the intra DC codes are used while the quantiser is below the limit.
constexpr int32_t kIntraDcVlcLimits[8] = { 512, 13, 15, 17, 19, 21, 23, 0 };

inline int32_t Clip(int32_t value, int32_t low, int32_t high)
{
    return value < low ? low : value > high ? high : value;
}

void StoreVector(Mpeg4MacroblockRecord& record, Mpeg4Vector v)
{
    for (auto& slot : record.vectors) {
        slot[0] = int16_t(v.x);
        slot[1] = int16_t(v.y);
    }
}

void StoreRecord(Mpeg4MacroblockRecord& record, int32_t type, bool notCoded)
{
    record.available = 1;
    record.type = uint8_t(type);
    record.notCoded = notCoded ? 1 : 0;
}

// The macroblock loop's position, quantiser and video packets. Every picture routine walks the
// macroblocks through it; errors resynchronise at the next packet or conceal the rest.
class PictureWalk {
public:
    PictureWalk(Mpeg4DecoderCore& core, bool keepRecords)
        : core_(core)
        , keepRecords_(keepRecords)
        , withPackets_(core.stream.resyncMarkerDisable == 0)
        , count_(core.tables.mbCount)
        , quantiser_(ClampQuantiser(core.stream.vopQuant))
    {
        ResetBlockPredictionRow(core);
    }

    bool Done() const { return position_ >= count_; }
    int32_t Position() const { return position_; }
    int32_t Column() const { return position_ % core_.tables.mbWidth; }
    int32_t Row() const { return position_ / core_.tables.mbWidth; }
    bool FirstOfPacket() const { return firstOfPacket_; }
    bool WithPackets() const { return withPackets_; }
    int32_t& Quantiser() { return quantiser_; }

    // After a decoded macroblock: the next position, and a video packet when one starts there.
    void Advance()
    {
        ++position_;
        firstOfPacket_ = false;
        if (Done() || !withPackets_)
            return;
        int32_t found = 0;
        if (ParseVideoPacketHeader(core_, found) != 0)
            Recover();
        else if (found != 0)
            StartPacket(core_.stream.macroblockNumber);
    }

    // After an error: the next video packet, or the rest of the picture concealed.
    void Recover()
    {
        damaged_ = true;
        if (withPackets_) {
            while (FindResyncMarker(core_) == 1) {
                int32_t found = 0;
                if (ParseVideoPacketHeader(core_, found) != 0)
                    continue;
                // An unconfirmed marker continues at the current position.
                if (found != 0)
                    StartPacket(core_.stream.macroblockNumber);
                return;
            }
        }
        ConcealRange(core_, position_, count_ - position_, keepRecords_);
        position_ = count_;
    }

    int32_t Result() const { return damaged_ ? kPictureCutShort : 0; }

private:
    void StartPacket(int32_t number)
    {
        if (!keepRecords_) {
            // Prediction in the new packet must not reach into the old one.
            int32_t back = position_ - packetStart_;
            if (back > core_.tables.mbWidth + 1)
                back = core_.tables.mbWidth + 1;
            for (int32_t i = position_ - back; i < position_; ++i)
                core_.tables.records[i].available = 0;
        }
        if (number > position_)
            ConcealRange(core_, position_, number - position_, keepRecords_);
        quantiser_ = ClampQuantiser(core_.stream.quantScale);
        ResetBlockPredictionRow(core_);
        position_ = number;
        packetStart_ = number;
        firstOfPacket_ = true;
    }

    Mpeg4DecoderCore& core_;
    const bool keepRecords_;
    const bool withPackets_;
    const int32_t count_;
    int32_t position_ = 0;
    int32_t packetStart_ = 0;
    int32_t quantiser_;
    bool firstOfPacket_ = true;
    bool damaged_ = false;
};

// mcbpc, ac_pred_flag, cbpy and dquant of an intra macroblock, then its blocks.
int32_t DecodeIntraBlocks(Mpeg4DecoderCore& core, PictureWalk& walk, int32_t type, uint32_t cbpc)
{
    const bool acPred = core.reader.ReadBit() != 0;
    const int32_t cbpy = ReadCbpy(core);
    if (cbpy < 0)
        return kPictureCutShort;
    int32_t& quantiser = walk.Quantiser();
    const int32_t before = quantiser;
    if (type == MacroblockIntraQuant)
        quantiser = ClampQuantiser(quantiser + kDquantSteps[core.reader.Read(2)]);
    const bool useIntraDcVlc =
        (walk.FirstOfPacket() ? quantiser : before) < kIntraDcVlcLimits[core.stream.intraDcVlcThr & 7];
    const int32_t mbx = walk.Column();
    const MacroblockPlace place = PlaceOf(core.picture.sets[FrameSetA], mbx, walk.Row());
    Mpeg4MacroblockRecord& record = core.tables.records[walk.Position()];
    StoreVector(record, { 0, 0 });
    StoreRecord(record, type, false);
    DecodeMpeg4IntraMacroblock(core, mbx, uint32_t(cbpy) << 2 | cbpc, quantiser, useIntraDcVlc, acPred, place.blocks,
        place.pitches);
    ReportMacroblock(core, walk.Position(),
        acPred ? Mpeg4MacroblockClass::IntraAcPredicted : Mpeg4MacroblockClass::Intra, false, quantiser);
    return 0;
}

int32_t DecodeIVopMacroblock(Mpeg4DecoderCore& core, PictureWalk& walk)
{
    int32_t type = 0;
    int32_t cbpc = 0;
    do {
        if (ReadIntraMcbpc(core, type, cbpc) != 0)
            return kPictureCutShort;
    } while (type == MacroblockStuffing);
    return DecodeIntraBlocks(core, walk, type, uint32_t(cbpc));
}

int32_t DecodePVopMacroblock(Mpeg4DecoderCore& core, PictureWalk& walk, SkippedRun& skipped)
{
    const int32_t mbx = walk.Column();
    const int32_t mby = walk.Row();
    Mpeg4MacroblockRecord& record = core.tables.records[walk.Position()];
    Mpeg4FrameSet* sets = core.picture.sets;
    int32_t type = 0;
    int32_t cbpc = 0;
    for (;;) {
        if (core.reader.ReadBit() != 0) { // not_coded
            StoreVector(record, { 0, 0 });
            StoreRecord(record, MacroblockInter, true);
            MarkBlockPredictionUnavailable(core, mbx);
            skipped.Add(mbx, mby);
            ReportMacroblock(core, walk.Position(), Mpeg4MacroblockClass::Skipped, false, walk.Quantiser());
            return 0;
        }
        if (ReadInterMcbpc(core, type, cbpc) != 0)
            return kPictureCutShort;
        if (type != MacroblockStuffing)
            break;
    }
    if (type >= MacroblockIntra)
        return DecodeIntraBlocks(core, walk, type, uint32_t(cbpc));

    const int32_t cbpy = ReadCbpy(core);
    if (cbpy < 0)
        return kPictureCutShort;
    int32_t& quantiser = walk.Quantiser();
    if (type == MacroblockInterQuant)
        quantiser = ClampQuantiser(quantiser + kDquantSteps[core.reader.Read(2)]);
    StoreRecord(record, type, false);
    MarkBlockPredictionUnavailable(core, mbx);
    const int32_t fcode = core.stream.vopFcodeForward;
    PredictionVectors vectors;
    if (type == MacroblockInter4v) {
        if (DecodeFourMotionVectors(core, record, mbx, mby, walk.WithPackets(), fcode) != 0)
            return kPictureCutShort;
        Mpeg4Vector four[4];
        for (int b = 0; b < 4; ++b)
            four[b] = { record.vectors[b][0], record.vectors[b][1] };
        vectors = FourVectorPrediction(core, mbx, mby, four);
    } else {
        PredictMotionVector(core, record, mbx, mby, walk.WithPackets());
        Mpeg4Vector v { record.vectors[0][0], record.vectors[0][1] };
        if (DecodeMotionVector(core, v, fcode) != 0)
            return kPictureCutShort;
        StoreVector(record, v);
        vectors = OneVectorPrediction(core, mbx, mby, v);
    }
    const uint32_t pattern = uint32_t(15 - cbpy) << 2 | uint32_t(cbpc);
    ReconstructInterMacroblock(core, mbx, mby, pattern, quantiser, sets[FrameSetB], vectors,
        core.stream.vopRoundingType & 1, nullptr, nullptr);
    ReportMacroblock(core, walk.Position(), Mpeg4MacroblockClass::Forward, type == MacroblockInter4v, quantiser);
    return 0;
}

enum BMacroblockType : int32_t { BDirect, BInterpolated, BBackward, BForward };

// The forward and backward vector predictors of a B-VOP, 0 at every row and packet start.
struct BPredictors {
    Mpeg4Vector forward { 0, 0 };
    Mpeg4Vector backward { 0, 0 };
};

int32_t DecodeBVopMacroblock(Mpeg4DecoderCore& core, PictureWalk& walk, BPredictors& predictors,
    SkippedRun& skipped)
{
    const int32_t mbx = walk.Column();
    const int32_t mby = walk.Row();
    if (mbx == 0 || walk.FirstOfPacket())
        predictors = BPredictors {};
    const Mpeg4MacroblockRecord& colocated = core.tables.records[walk.Position()];
    Mpeg4FrameSet* sets = core.picture.sets;
    Mpeg4BitReader& reader = core.reader;
    if (colocated.notCoded != 0) {
        skipped.Add(mbx, mby);
        ReportMacroblock(core, walk.Position(), Mpeg4MacroblockClass::Skipped, false, walk.Quantiser());
        return 0;
    }
    // modb: 1 direct without anything; 01 mb_type only; 00 mb_type and cbpb.
    int32_t modb = 0;
    if (reader.ReadBit() != 0)
        modb = 2;
    else if (reader.ReadBit() != 0)
        modb = 1;
    int32_t type = BDirect;
    uint32_t pattern = 0;
    if (modb != 2) {
        const uint32_t peek = reader.Peek(4);
        if (peek == 0)
            return kPictureCutShort;
        const int length = peek >= 8 ? 1 : peek >= 4 ? 2 : peek >= 2 ? 3 : 4;
        reader.Skip(length);
        type = length - 1; // 1 direct, 01 interpolate, 001 backward, 0001 forward
        if (modb == 0)
            pattern = reader.Read(6);
        if (type != BDirect && pattern != 0 && reader.ReadBit() != 0)
            walk.Quantiser() = ClampQuantiser(walk.Quantiser() + (reader.ReadBit() != 0 ? 2 : -2));
    }
    const int32_t quantiser = walk.Quantiser();
    Mpeg4MacroblockClass kind = Mpeg4MacroblockClass::Direct;
    bool fourVectors = false;
    if (type == BDirect) {
        Mpeg4Vector delta { 0, 0 };
        if (modb != 2 && ReadMotionVectorDelta(core, delta.x, delta.y, 1) != 0)
            return kPictureCutShort;
        Mpeg4Vector forward[4];
        Mpeg4Vector backward[4];
        ComputeDirectVectors(colocated, forward, backward, core.picture.trb, core.picture.trd, delta);
        fourVectors = colocated.type == MacroblockInter4v;
        const PredictionVectors f = fourVectors ? FourVectorPrediction(core, mbx, mby, forward)
                                                : OneVectorPrediction(core, mbx, mby, forward[0]);
        const PredictionVectors b = fourVectors ? FourVectorPrediction(core, mbx, mby, backward)
                                                : OneVectorPrediction(core, mbx, mby, backward[0]);
        ReconstructInterMacroblock(
            core, mbx, mby, pattern, quantiser, sets[FrameSetB], f, 0, &sets[FrameSetC], &b);
        kind = modb == 2 ? Mpeg4MacroblockClass::DirectWithoutDelta : Mpeg4MacroblockClass::Direct;
    } else {
        const bool forward = type == BForward || type == BInterpolated;
        const bool backward = type == BBackward || type == BInterpolated;
        if (forward && DecodeMotionVector(core, predictors.forward, core.stream.vopFcodeForward) != 0)
            return kPictureCutShort;
        if (backward && DecodeMotionVector(core, predictors.backward, core.stream.vopFcodeBackward) != 0)
            return kPictureCutShort;
        const PredictionVectors f = OneVectorPrediction(core, mbx, mby, predictors.forward);
        const PredictionVectors b = OneVectorPrediction(core, mbx, mby, predictors.backward);
        if (type == BInterpolated) {
            ReconstructInterMacroblock(
                core, mbx, mby, pattern, quantiser, sets[FrameSetB], f, 0, &sets[FrameSetC], &b);
            kind = Mpeg4MacroblockClass::Interpolated;
        } else if (forward) {
            ReconstructInterMacroblock(core, mbx, mby, pattern, quantiser, sets[FrameSetB], f, 0, nullptr,
                nullptr);
            kind = Mpeg4MacroblockClass::Forward;
        } else {
            ReconstructInterMacroblock(core, mbx, mby, pattern, quantiser, sets[FrameSetC], b, 0, nullptr,
                nullptr);
            kind = Mpeg4MacroblockClass::Backward;
        }
    }
    ReportMacroblock(core, walk.Position(), kind, fourVectors, quantiser);
    return 0;
}

void SkipStuffing(Mpeg4BitReader& reader, int bits, uint32_t code)
{
    // Each code moves on; past the end the reader gives zeros, which are no code.
    while (reader.Peek(bits) == code)
        reader.Skip(bits);
}

// Asks for the samples of the macroblocks after this one: a quarter of the rows per macroblock in turn,
// so that each cache line is asked for about once. Those rows lie far apart in memory, more streams than
// the processor follows by itself. In the reference (Write 0) the macroblocks most likely predict from
// 64 samples to the right. The picture being decoded (Write 1) was last written two or three pictures
// ago and is mostly out of the cache; each of a macroblock's rows is a store to another line, and the
// stores waiting for their lines fill the store queue, so its luma is asked for 128 samples ahead.
template<int Write>
void PrefetchAhead(const MacroblockPlace& place, int32_t mbx)
{
    constexpr intptr_t kLumaAhead = Write != 0 ? 128 : 64;
    const intptr_t quarter = mbx & 3;
    const uint8_t* luma = place.blocks[0] + kLumaAhead + 4 * quarter * place.pitches[0];
    for (int r = 0; r < 4; ++r)
        __builtin_prefetch(luma + intptr_t(r) * place.pitches[0], Write);
    const intptr_t chroma = 64 + 2 * quarter * place.pitches[4];
    for (int r = 0; r < 2; ++r) {
        __builtin_prefetch(place.blocks[4] + chroma + intptr_t(r) * place.pitches[4], Write);
        __builtin_prefetch(place.blocks[5] + chroma + intptr_t(r) * place.pitches[5], Write);
    }
}

} // namespace

// Clipping keeps every block within the border of the padded reference: a 16x16 block at most 16
// samples outside the padding edge, an 8x8 luma block likewise, an 8x8 chroma block at most 8.
PredictionVectors OneVectorPrediction(const Mpeg4DecoderCore& core, int32_t mbx, int32_t mby, Mpeg4Vector v)
{
    const int32_t w = core.picture.edgeWidth;
    const int32_t h = core.picture.edgeHeight;
    const Mpeg4Vector clipped { Clip(v.x, 2 * (-16 - 16 * mbx), 2 * (w - 16 * mbx)),
        Clip(v.y, 2 * (-16 - 16 * mby), 2 * (h - 16 * mby)) };
    PredictionVectors vectors;
    for (auto& luma : vectors.luma)
        luma = clipped;
    vectors.chroma = { ChromaFromLuma(clipped.x), ChromaFromLuma(clipped.y) };
    return vectors;
}

PredictionVectors FourVectorPrediction(const Mpeg4DecoderCore& core, int32_t mbx, int32_t mby, const Mpeg4Vector v[4])
{
    const int32_t w = core.picture.edgeWidth;
    const int32_t h = core.picture.edgeHeight;
    PredictionVectors vectors;
    int32_t sumX = 0;
    int32_t sumY = 0;
    for (int b = 0; b < 4; ++b) {
        const int32_t ox = 8 * (b & 1);
        const int32_t oy = 8 * (b >> 1);
        vectors.luma[b] = { Clip(v[b].x, 2 * (-16 - 16 * mbx - ox), 2 * (w + 8 - 16 * mbx - ox)),
            Clip(v[b].y, 2 * (-16 - 16 * mby - oy), 2 * (h + 8 - 16 * mby - oy)) };
        sumX += v[b].x;
        sumY += v[b].y;
    }
    vectors.chroma = { Clip(ChromaFromSum(sumX), 2 * (-8 - 8 * mbx), 2 * (w / 2 - 8 * mbx)),
        Clip(ChromaFromSum(sumY), 2 * (-8 - 8 * mby), 2 * (h / 2 - 8 * mby)) };
    return vectors;
}

namespace {

// The block's samples in a frame set, displaced by the integer part of v.
const uint8_t* SourceOf(const Mpeg4FrameSet& set, int plane, int32_t x, int32_t y, Mpeg4Vector v)
{
    const intptr_t pitch = set.pitches[plane];
    return set.origins[plane] + (y + (v.y >> 1)) * pitch + x + (v.x >> 1);
}

int HalfSampleKind(Mpeg4Vector v)
{
    return (v.x & 1) + 2 * (v.y & 1);
}

bool SameLumaVectors(const PredictionVectors& vectors)
{
    const Mpeg4Vector v = vectors.luma[0];
    for (int b = 1; b < 4; ++b) {
        if (vectors.luma[b].x != v.x || vectors.luma[b].y != v.y)
            return false;
    }
    return true;
}

} // namespace

int32_t ReconstructInterMacroblock(Mpeg4DecoderCore& core, int32_t mbx, int32_t mby, uint32_t pattern,
    int32_t quantiser, const Mpeg4FrameSet& reference, const PredictionVectors& vectors,
    int32_t roundingType, const Mpeg4FrameSet* second, const PredictionVectors* secondVectors,
    const Div3CoefficientTable* div3Table)
{
    const MacroblockPlace place = PlaceOf(core.picture.sets[FrameSetA], mbx, mby);
    PrefetchAhead<0>(PlaceOf(reference, mbx, mby), mbx);
    PrefetchAhead<1>(place, mbx);
    const Mpeg4MotionTable& motion = *core.picture.motion;
    // A macroblock with one vector (per direction) is predicted as one 16x16 luma block, straight into
    // the picture. Not for DIV3, whose corrupt blocks stop the macroblock before the blocks after them
    // are predicted.
    const bool whole = div3Table == nullptr && SameLumaVectors(vectors)
        && (second == nullptr || SameLumaVectors(*secondVectors));
    if (whole) {
        const int32_t pitch = reference.pitches[0];
        const Mpeg4Vector v = vectors.luma[0];
        motion.macroblockRounding[roundingType][HalfSampleKind(v)](
            SourceOf(reference, 0, 16 * mbx, 16 * mby, v), place.blocks[0], pitch, place.pitches[0]);
        if (second != nullptr) {
            const Mpeg4Vector w = secondVectors->luma[0];
            motion.macroblockAveraging[HalfSampleKind(w)](
                SourceOf(*second, 0, 16 * mbx, 16 * mby, w), place.blocks[0], pitch, place.pitches[0]);
        }
    }
    const Mpeg4PredictBlock* rounding = motion.rounding[roundingType];
    alignas(16) uint8_t work[64];
    alignas(16) int16_t coefficients[64];
    for (int b = 0; b < 6; ++b) {
        const bool coded = (pattern >> (5 - b) & 1) != 0;
        if (b < 4 && whole) {
            if (!coded)
                continue;
            CopyBlock8x8(place.blocks[b], work, place.pitches[b], 8);
        } else {
            const int plane = b < 4 ? 0 : b - 3;
            const int32_t x = b < 4 ? 16 * mbx + 8 * (b & 1) : 8 * mbx;
            const int32_t y = b < 4 ? 16 * mby + 8 * (b >> 1) : 8 * mby;
            const int32_t pitch = reference.pitches[plane];
            // Uncoded blocks are predicted where they lie, coded ones beside for the transform to add to.
            uint8_t* destination = coded ? work : place.blocks[b];
            const int32_t destinationPitch = coded ? 8 : place.pitches[b];
            const Mpeg4Vector v = b < 4 ? vectors.luma[b] : vectors.chroma;
            rounding[HalfSampleKind(v)](SourceOf(reference, plane, x, y, v), destination, pitch, destinationPitch);
            if (second != nullptr) {
                const Mpeg4Vector w = b < 4 ? secondVectors->luma[b] : secondVectors->chroma;
                motion.averaging[HalfSampleKind(w)](
                    SourceOf(*second, plane, x, y, w), destination, pitch, destinationPitch);
            }
            if (!coded)
                continue;
        }
        const int32_t count = div3Table != nullptr
            ? DecodeDiv3Block(core, *div3Table, kScanTables[ScanZigzag], 0, coefficients, quantiser, true)
            : core.stream.blockDecoder(core, kInterTcoefTable, kScanTables[ScanZigzag], 0, coefficients, quantiser);
        if (count < 0)
            return -5;
        if (count >= 15)
            core.picture.transform(coefficients, place.blocks[b], place.pitches[b], work);
        else
            core.picture.transformLeft4(coefficients, place.blocks[b], place.pitches[b], work);
    }
    return 0;
}

namespace {

// Rows of width samples (a multiple of 8), in 16-sample pieces and a last half piece.
void CopySpan(const uint8_t* source, uint8_t* destination, intptr_t sourcePitch, intptr_t destinationPitch,
    int32_t width, int32_t rows)
{
    for (int32_t r = 0; r < rows; ++r) {
        const uint8_t* from = source + r * sourcePitch;
        uint8_t* to = destination + r * destinationPitch;
        int32_t x = 0;
        for (; x + 16 <= width; x += 16) {
            uint8_t piece[16];
            std::memcpy(piece, from + x, 16);
            std::memcpy(to + x, piece, 16);
        }
        if (x < width) {
            uint64_t half;
            std::memcpy(&half, from + x, 8);
            std::memcpy(to + x, &half, 8);
        }
    }
}

} // namespace

void SkippedRun::Flush()
{
    if (count_ == 0)
        return;
    const MacroblockPlace from = PlaceOf(reference_, column_, row_);
    const MacroblockPlace to = PlaceOf(current_, column_, row_);
    // Where a picture predicts from its own buffer the samples are already there.
    if (from.blocks[0] != to.blocks[0]) {
        CopySpan(from.blocks[0], to.blocks[0], from.pitches[0], to.pitches[0], 16 * count_, 16);
        CopySpan(from.blocks[4], to.blocks[4], from.pitches[4], to.pitches[4], 8 * count_, 8);
        CopySpan(from.blocks[5], to.blocks[5], from.pitches[5], to.pitches[5], 8 * count_, 8);
    }
    count_ = 0;
}

void ConcealMacroblocks(const Mpeg4FrameSet& reference, const Mpeg4FrameSet& current, int32_t mbw, int32_t mby,
    int32_t mbx, int32_t count)
{
    // An I picture conceals from its own buffer: what is there stays.
    if (reference.origins[0] == current.origins[0] || mbw <= 0)
        return;
    int32_t index = mby * mbw + mbx;
    const int32_t end = current.mbWidth * current.mbHeight;
    SkippedRun run(reference, current);
    for (; count > 0 && index < end; --count, ++index)
        run.Add(index % mbw, index / mbw);
}

void ConcealRange(Mpeg4DecoderCore& core, int32_t index, int32_t count, bool keepRecords)
{
    const Mpeg4MacroblockTables& tables = core.tables;
    if (index < 0 || index >= tables.mbCount || count <= 0)
        return;
    if (count > tables.mbCount - index)
        count = tables.mbCount - index;
    ConcealMacroblocks(core.picture.sets[FrameSetB], core.picture.sets[FrameSetA], tables.mbWidth,
        index / tables.mbWidth, index % tables.mbWidth, count);
    if (keepRecords)
        return;
    // A concealed macroblock is a copy of its reference, as a skipped one is.
    for (int32_t i = index; i < index + count; ++i) {
        Mpeg4MacroblockRecord& record = tables.records[i];
        StoreVector(record, { 0, 0 });
        record.available = 0;
        record.type = MacroblockInter;
        record.notCoded = 1;
    }
}

int32_t DecodeMpeg4IVop(Mpeg4DecoderCore& core)
{
    std::memset(core.tables.records, 0, size_t(core.tables.mbCount) * sizeof(Mpeg4MacroblockRecord));
    PictureWalk walk(core, false);
    while (!walk.Done()) {
        if (DecodeIVopMacroblock(core, walk) != 0)
            walk.Recover();
        else
            walk.Advance();
    }
    SkipStuffing(core.reader, 9, 1);
    return walk.Result();
}

int32_t DecodeMpeg4PVop(Mpeg4DecoderCore& core)
{
    PictureWalk walk(core, false);
    SkippedRun skipped(core.picture.sets[FrameSetB], core.picture.sets[FrameSetA]);
    while (!walk.Done()) {
        if (DecodePVopMacroblock(core, walk, skipped) != 0)
            walk.Recover();
        else
            walk.Advance();
    }
    SkipStuffing(core.reader, 10, 1);
    return walk.Result();
}

int32_t DecodeMpeg4BVop(Mpeg4DecoderCore& core)
{
    // B-VOPs read the last P-VOP's records as their co-located macroblocks and leave them as they are.
    PictureWalk walk(core, true);
    BPredictors predictors;
    SkippedRun skipped(core.picture.sets[FrameSetB], core.picture.sets[FrameSetA]);
    while (!walk.Done()) {
        if (DecodeBVopMacroblock(core, walk, predictors, skipped) != 0)
            walk.Recover();
        else
            walk.Advance();
    }
    return walk.Result();
}

} // namespace quellar
