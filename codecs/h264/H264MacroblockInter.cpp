// Inter prediction of a macroblock's partitions from their reference pictures: into the work area one
// partition at a time, weighted for bi-prediction, or straight into the picture where the whole macroblock
// copies whole samples of one picture or weighs two predictions.

#include "codecs/h264/H264MacroblockInternal.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace quellar::h264mb {

namespace {

constexpr Partition kWhole { 0, 0, 4, 4 };

// Asks for the reference samples the macroblocks after this one most likely predict from: 64 samples to
// the right of this prediction, a quarter of the rows per macroblock in turn, so that each cache line is
// asked for about once. Those rows lie far apart in memory, more streams than the processor follows by
// itself.
void PrefetchAhead(const uint8_t* luma, intptr_t lumaStride, const uint8_t* u, const uint8_t* v, intptr_t chromaStride,
    int32_t mbX)
{
    const intptr_t quarter = mbX & 3;
    const uint8_t* lumaRows = luma + 64 + 4 * quarter * lumaStride;
    for (int y = 0; y < 4; ++y)
        __builtin_prefetch(lumaRows + y * lumaStride);
    const intptr_t chromaAt = 64 + 2 * quarter * chromaStride;
    for (int y = 0; y < 2; ++y) {
        __builtin_prefetch(u + chromaAt + y * chromaStride);
        __builtin_prefetch(v + chromaAt + y * chromaStride);
    }
}

// One prediction from one reference picture into `work`, laid out as the work area. A start
// outside -30 .. W + 13 (chroma -9 .. W/2) reads only replicated border samples, so clamping it
// there keeps every read inside the border and changes no sample.
void PredictFrom(H264DecoderCore* context, const MbPosition& at, const Partition& p, const H264StoredPicture& reference,
    const int16_t* mv, bool average, uint8_t* work)
{
    const H264DspTable& dsp = context->dsp;
    const int32_t lumaStride = reference.buffer.lumaStride;
    const int32_t chromaStride = reference.buffer.chromaStride;

    const int32_t px = 4 * (16 * at.x + 4 * p.x) + mv[0];
    const int32_t py = 4 * (16 * at.y + 4 * p.y) + mv[1];
    const int32_t ix = std::clamp(px >> 2, -30, context->width + 13);
    const int32_t iy = std::clamp(py >> 2, -30, context->height + 13);
    const uint32_t fraction = static_cast<uint32_t>((px & 3) | (py & 3) << 2);
    const uint8_t* lumaSource = reference.y + static_cast<intptr_t>(iy) * lumaStride + ix;
    uint8_t* lumaDestination = work + kLumaAt + 4 * p.y * kPitch + 4 * p.x;
    if (p.w == 4 && p.h == 4) {
        dsp.lumaMotion16x16[fraction | (average ? 16u : 0u)](lumaDestination, lumaSource, lumaStride);
    } else {
        const int32_t unit = p.w >= 2 && p.h >= 2 ? 8 : 4;
        const H264LumaMotionRoutine luma = dsp.lumaMotion[fraction | (average ? 16u : 0u) | (unit == 8 ? 32u : 0u)];
        for (int y = 0; y < 4 * p.h; y += unit) {
            for (int x = 0; x < 4 * p.w; x += unit)
                luma(lumaDestination + y * kPitch + x, lumaSource + static_cast<intptr_t>(y) * lumaStride + x, lumaStride);
        }
    }

    const int32_t cx = 8 * (8 * at.x + 2 * p.x) + mv[0];
    const int32_t cy = 8 * (8 * at.y + 2 * p.y) + mv[1];
    const int32_t jx = std::clamp(cx >> 3, -9, context->width / 2);
    const int32_t jy = std::clamp(cy >> 3, -9, context->height / 2);
    const uint32_t chromaFraction = static_cast<uint32_t>((cx & 7) | (cy & 7) << 3);
    const int32_t chromaUnit = 2 * std::min(p.w, p.h);
    const int32_t unitClass = chromaUnit == 2 ? 0 : chromaUnit == 4 ? 1 : 2;
    const H264ChromaPairRoutine chroma = dsp.chromaMotionPair[2 * unitClass + (average ? 1 : 0)];
    const intptr_t sourceAt = static_cast<intptr_t>(jy) * chromaStride + jx;
    if (p.x == 0 && p.y == 0)
        PrefetchAhead(lumaSource, lumaStride, reference.u + sourceAt, reference.v + sourceAt, chromaStride, at.x);
    uint8_t* uDestination = work + kUAt + 2 * p.y * kPitch + 2 * p.x;
    for (int y = 0; y < 2 * p.h; y += chromaUnit) {
        for (int x = 0; x < 2 * p.w; x += chromaUnit) {
            const intptr_t offset = static_cast<intptr_t>(y) * chromaStride + x;
            chroma(uDestination + y * kPitch + x, reference.u + sourceAt + offset, reference.v + sourceAt + offset, chromaStride,
                chromaFraction);
        }
    }
}

// Whether a vector points at whole luma and chroma samples.
bool WholeSampleVector(const int16_t* mv)
{
    return ((mv[0] | mv[1]) & 7) == 0;
}

// The samples of a reference picture a whole macroblock predicts from, with a vector of whole luma and
// chroma samples. The start is clamped as PredictFrom clamps it. Inlined, as the callers' own arithmetic.
[[gnu::always_inline]] inline MbSamples WholeSamplesOf(const H264DecoderCore* context, const MbPosition& at,
    const H264StoredPicture& reference, const int16_t* mv)
{
    const intptr_t lumaStride = reference.buffer.lumaStride;
    const intptr_t chromaStride = reference.buffer.chromaStride;
    const int32_t ix = std::clamp(16 * at.x + (mv[0] >> 2), -30, context->width + 13);
    const int32_t iy = std::clamp(16 * at.y + (mv[1] >> 2), -30, context->height + 13);
    const int32_t jx = std::clamp(8 * at.x + (mv[0] >> 3), -9, context->width / 2);
    const int32_t jy = std::clamp(8 * at.y + (mv[1] >> 3), -9, context->height / 2);
    const intptr_t chromaAt = jy * chromaStride + jx;
    return MbSamples { reference.y + iy * lumaStride + ix, reference.u + chromaAt, reference.v + chromaAt, lumaStride, chromaStride };
}

// A whole macroblock predicted from whole luma and chroma samples: the reference's samples go straight
// into the picture, without the work buffer.
void CopyWholeSamples(H264DecoderCore* context, const MbPosition& at, const H264StoredPicture& reference, const int16_t* mv)
{
    const MbSamples to = PictureSamples(context, at);
    const MbSamples from = WholeSamplesOf(context, at, reference, mv);
    const intptr_t sourceLumaStride = from.lumaPitch;
    const intptr_t sourceChromaStride = from.chromaPitch;
    const uint8_t* lumaSource = from.luma;
    // The macroblocks after this one mostly copy with the same vector, and these copies wait on memory
    // more than anything else: every row's samples five macroblocks on, in the reference and in the
    // picture (whose lines the stores would otherwise fetch one by one), are asked for while this one's
    // rows are copied. Closer (the next macroblock) is too late, farther gained nothing.
    for (int y = 0; y < 16; ++y) {
        __builtin_prefetch(lumaSource + y * sourceLumaStride + 95);
        __builtin_prefetch(to.luma + y * to.lumaPitch + 95, 1);
        std::memcpy(to.luma + y * to.lumaPitch, lumaSource + y * sourceLumaStride, 16);
    }
    const uint8_t* uSource = from.u;
    const uint8_t* vSource = from.v;
    for (int y = 0; y < 8; ++y) {
        __builtin_prefetch(uSource + y * sourceChromaStride + 47);
        __builtin_prefetch(vSource + y * sourceChromaStride + 47);
        __builtin_prefetch(to.u + y * to.chromaPitch + 47, 1);
        __builtin_prefetch(to.v + y * to.chromaPitch + 47, 1);
        std::memcpy(to.u + y * to.chromaPitch, uSource + y * sourceChromaStride, 8);
        std::memcpy(to.v + y * to.chromaPitch, vSource + y * sourceChromaStride, 8);
    }
}

// Both predictions apart, then ((P0 w0 + P1 w1 + 32) >> 6), clipped, into the macroblock's samples `to`
// (the work buffer's or the picture's).
void PredictWeighted(H264DecoderCore* context, const MbPosition& at, const Partition& p, int ref0, int ref1, int32_t w1,
    const MbSamples& to)
{
    H264MacroblockState& state = *context->macroblocks;
    const int index = CacheAt(p.x, p.y);
    alignas(16) uint8_t first[sizeof(state.work)];
    PredictFrom(context, at, p, *context->store.list[0][ref0], state.mv[0][index], false, first);
    PredictFrom(context, at, p, *context->store.list[1][ref1], state.mv[1][index], false, state.work);
    const H264WeightRoutine weight = context->dsp.weightBlock;
    const int32_t w0 = 64 - w1;
    const int32_t lumaAt = kLumaAt + 4 * p.y * kPitch + 4 * p.x;
    const int32_t uAt = kUAt + 2 * p.y * kPitch + 2 * p.x;
    const intptr_t chromaAt = 2 * p.y * to.chromaPitch + 2 * p.x;
    weight(to.luma + 4 * p.y * to.lumaPitch + 4 * p.x, to.lumaPitch, first + lumaAt, state.work + lumaAt, kPitch, 4 * p.w, 4 * p.h, w0,
        w1);
    weight(to.u + chromaAt, to.chromaPitch, first + uAt, state.work + uAt, kPitch, 2 * p.w, 2 * p.h, w0, w1);
    weight(to.v + chromaAt, to.chromaPitch, first + uAt + kVOffset, state.work + uAt + kVOffset, kPitch, 2 * p.w, 2 * p.h, w0, w1);
}

// A whole macroblock weighing whole samples of two pictures: weighed from the pictures themselves, as
// neither prediction needs interpolating. Both pictures share the strides of the store's buffers.
void WeighWholeSamples(H264DecoderCore* context, const MbPosition& at, const H264StoredPicture& reference0, const int16_t* mv0,
    const H264StoredPicture& reference1, const int16_t* mv1, int32_t w1)
{
    const MbSamples to = PictureSamples(context, at);
    const MbSamples first = WholeSamplesOf(context, at, reference0, mv0);
    const MbSamples second = WholeSamplesOf(context, at, reference1, mv1);
    const H264WeightRoutine weight = context->dsp.weightBlock;
    const int32_t w0 = 64 - w1;
    weight(to.luma, to.lumaPitch, first.luma, second.luma, first.lumaPitch, 16, 16, w0, w1);
    weight(to.u, to.chromaPitch, first.u, second.u, first.chromaPitch, 8, 8, w0, w1);
    weight(to.v, to.chromaPitch, first.v, second.v, first.chromaPitch, 8, 8, w0, w1);
}

// Whether the partitions are the four 8x8 quadrants in order, all with one motion in every list
// used: direct prediction gives that mostly, and the whole macroblock then predicts in one call each.
bool QuadrantsAlike(const H264MacroblockState& state, const Partition* partitions, int count, int lists)
{
    if (count != 4)
        return false;
    for (int q = 0; q < 4; ++q) {
        const Partition& p = partitions[q];
        if (p.x != 2 * (q & 1) || p.y != 2 * (q >> 1) || p.w != 2 || p.h != 2)
            return false;
    }
    for (int list = 0; list < lists; ++list) {
        const int first = CacheAt(0, 0);
        uint32_t vector;
        std::memcpy(&vector, state.mv[list][first], sizeof(vector));
        for (const int at : { CacheAt(2, 0), CacheAt(0, 2), CacheAt(2, 2) }) {
            uint32_t other;
            std::memcpy(&other, state.mv[list][at], sizeof(other));
            if (other != vector || state.ref[list][at] != state.ref[list][first])
                return false;
        }
    }
    return true;
}

} // namespace

bool PredictPlainMacroblock(H264DecoderCore* context, const MbPosition& at, const Partition* partitions, int count)
{
    const int lists = context->slice.sliceType == kH264SliceB ? 2 : 1;
    const H264MacroblockState& state = *context->macroblocks;
    const Partition& first = partitions[0];
    const bool whole = count == 1 && first.w == 4 && first.h == 4;
    if (!whole && !QuadrantsAlike(state, partitions, count, lists))
        return false;
    const H264PictureStore& store = context->store;
    const int index = CacheAt(0, 0);
    const int ref0 = state.ref[0][index];
    const int ref1 = lists > 1 ? state.ref[1][index] : -1;
    const bool usable0 = ref0 >= 0 && ref0 < store.listLength[0] && store.list[0][ref0];
    const bool usable1 = ref1 >= 0 && ref1 < store.listLength[1] && store.list[1][ref1];
    if (usable0 && usable1) {
        // Equal weights average in the work buffer.
        if (context->pps->weightedBipredIdc != 2)
            return false;
        const int32_t w1 = context->store.implicitWeight[ref0][ref1];
        if (w1 == 32)
            return false;
        const H264StoredPicture& reference0 = *store.list[0][ref0];
        const H264StoredPicture& reference1 = *store.list[1][ref1];
        const int16_t* mv0 = state.mv[0][index];
        const int16_t* mv1 = state.mv[1][index];
        if (WholeSampleVector(mv0) && WholeSampleVector(mv1) && reference0.buffer.lumaStride == reference1.buffer.lumaStride
            && reference0.buffer.chromaStride == reference1.buffer.chromaStride)
            WeighWholeSamples(context, at, reference0, mv0, reference1, mv1, w1);
        else
            PredictWeighted(context, at, kWhole, ref0, ref1, w1, PictureSamples(context, at));
        return true;
    }
    if (!usable0 && !usable1)
        return false;
    const int list = usable0 ? 0 : 1;
    const int16_t* mv = state.mv[list][index];
    if (!WholeSampleVector(mv))
        return false;
    CopyWholeSamples(context, at, *store.list[list][usable0 ? ref0 : ref1], mv);
    return true;
}

// Predicts every partition from the motion cache; a partition whose reference is missing gets
// no prediction.
void PredictInter(H264DecoderCore* context, const MbPosition& at, const Partition* partitions, int count)
{
    const int lists = context->slice.sliceType == kH264SliceB ? 2 : 1;
    H264MacroblockState& state = *context->macroblocks;
    const H264PictureStore& store = context->store;
    if (QuadrantsAlike(state, partitions, count, lists)) {
        partitions = &kWhole;
        count = 1;
    }
    for (int i = 0; i < count; ++i) {
        const Partition& p = partitions[i];
        const int index = CacheAt(p.x, p.y);
        bool predicted = false;
        const int ref0 = state.ref[0][index];
        const int ref1 = lists > 1 ? state.ref[1][index] : -1;
        const bool usable0 = ref0 >= 0 && ref0 < store.listLength[0] && store.list[0][ref0];
        const bool usable1 = ref1 >= 0 && ref1 < store.listLength[1] && store.list[1][ref1];
        if (usable0 && usable1 && context->pps->weightedBipredIdc == 2) {
            const int32_t w1 = context->store.implicitWeight[ref0][ref1];
            if (w1 != 32) {
                PredictWeighted(context, at, p, ref0, ref1, w1, WorkSamples(state));
                continue;
            }
        }
        for (int list = 0; list < lists; ++list) {
            const int ref = state.ref[list][index];
            if (ref < 0 || ref >= store.listLength[list] || !store.list[list][ref])
                continue;
            PredictFrom(context, at, p, *store.list[list][ref], state.mv[list][index], predicted, state.work);
            predicted = true;
        }
    }
}

} // namespace quellar::h264mb
