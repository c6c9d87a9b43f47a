/*
 * Adjusts the luma and chroma planes of video frames with integer constants derived from four
 * settings. Setters store a clamped value and mark the state dirty; the next Transform or
 * Constants call runs Recompute, which derives plane sizes, constants and the routine that applies
 * them. Transform then delivers the incoming frame as it is or writes adjusted planes into a
 * requested buffer. The block loops and the one-sample functions must agree, because a run's tail
 * uses the latter.
 */
#include "mediaproc/scale/QuellarBCSHFilter.h"

#include "mediaproc/scale/ByteLanes.h"
#include "media/sample/AlignedSampleBuffer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace quellar {

namespace {

constexpr int32_t kNeutral = 50;

uint8_t ClampByte(int32_t value)
{
    return static_cast<uint8_t>(std::clamp(value, 0, 255));
}

} // namespace

BCSHConstants BCSHConstants::From(const BCSHValues& values)
{
    BCSHConstants constants;
    constants.lumaActive = !(values.brightness == kNeutral && values.contrast == kNeutral);
    if (constants.lumaActive) {
        // Both divisions truncate toward zero. Brightness 75 gives 25 x 256 / 100 = 64, added to
        // each luma sample; contrast 50 gives a gain of 128, which the shift by 7 turns back into
        // 1, and contrast 100 gives 256, doubling the sample.
        constants.lumaOffset = ((values.brightness - kNeutral) * 256) / 100;
        constants.lumaGain = (values.contrast * 256) / 100;
    }
    // Contrast scales chroma as well as luma, so a contrast change alone activates both halves.
    constants.chromaActive = !(values.contrast == kNeutral && values.saturation == kNeutral && values.hue == kNeutral);
    if (constants.chromaActive) {
        // Saturation and contrast both at 50 give 50 x 50 x 0.0256 = 64, unity in 1/64 units, and
        // both at 100 give 256. Hue 0 to 100 spans -3.14159 to 3.14159 radians, a half turn either
        // way.
        const double gain = values.saturation * values.contrast * 0.0256;
        const double angle = (values.hue - kNeutral) * 0.0628318;
        // The casts drop the fraction, which keeps the constants above -256: at full gain and hue
        // 100 the cosine product falls just short of -256 and becomes -255. ChromaBlock relies on
        // this, since -128 x -256 = 32,768 would not fit a signed 16-bit lane.
        constants.chromaCos = static_cast<int32_t>(std::cos(angle) * gain);
        constants.chromaSin = static_cast<int32_t>(std::sin(-angle) * gain);
    }
    return constants;
}

BCSHPlaneRoutine::BCSHPlaneRoutine(const BCSHConstants& constants)
    : constants_(constants)
{
}

namespace {

// Samples per block: whole blocks go through loops of a fixed count that the compiler turns into
// vector code; the remainder takes the same function one sample at a time.
constexpr size_t kBlock = 32;

struct LumaFunction {
    int32_t offset;
    int32_t gain;
    uint8_t operator()(uint8_t y) const { return ClampByte(offset + ((y * gain) >> 7)); }
};

struct ChromaFunction {
    int32_t cos;
    int32_t sin;
    uint8_t U(uint8_t u, uint8_t v) const { return ClampByte((((u - 128) * cos - (v - 128) * sin) >> 6) + 128); }
    uint8_t V(uint8_t u, uint8_t v) const { return ClampByte((((u - 128) * sin + (v - 128) * cos) >> 6) + 128); }
};

using namespace lanes;

inline void LumaBlock(const LumaFunction f, const uint8_t* source, uint8_t* destination)
{
    for (size_t i = 0; i < kBlock; i += 16) {
        const U16x16 y = __builtin_convertvector(LoadBytes<U8x16>(source + i), U16x16);
        // With a gain of at most 256 the product is at most 255 x 256 = 65,280 and fits unsigned
        // 16 bits. Shifted, it is at most 510 and converts to signed lanes, which the possibly
        // negative offset needs.
        I16x16 value = __builtin_convertvector((y * uint16_t(f.gain)) >> 7, I16x16) + int16_t(f.offset);
        ClampLanes(value);
        const U8x16 result = __builtin_convertvector(value, U8x16);
        StoreBytes(destination + i, result);
    }
}

// floor((a - b) / 64) and floor((a + b) / 64) of 16-bit products whose sum or difference may
// not fit 16 bits: from the quotients and remainders of each by 64.
inline I16x8 DifferenceBy64(I16x8 a, I16x8 b)
{
    // Shift and mask on a negative value give the floored quotient and a remainder of 0 to 63, so
    // only a borrow is left to settle: a = 10, b = 20 gives 0 - 0 - 1 = -1, the floor of -10 / 64.
    return (a >> 6) - (b >> 6) + ((a & 63) < (b & 63)); // a true lane compares as -1
}

inline I16x8 SumBy64(I16x8 a, I16x8 b)
{
    // The true lane is subtracted here to add the carry: 40 and 30 give 0 + 0 + 1 = 1, the floor
    // of 70 / 64.
    return (a >> 6) + (b >> 6) - (((a & 63) + (b & 63)) > 63);
}

inline void ChromaBlock(const ChromaFunction f, const uint8_t* sourceU, const uint8_t* sourceV,
    uint8_t* destinationU, uint8_t* destinationV)
{
    // (U - 128) x cos lies in [-32,768, 32,512] for |cos| <= 256: every product fits 16 bits.
    const int16_t cos = int16_t(f.cos), sin = int16_t(f.sin);
    for (size_t i = 0; i < kBlock; i += 8) {
        const I16x8 u = __builtin_convertvector(LoadBytes<U8x8>(sourceU + i), I16x8) - 128;
        const I16x8 v = __builtin_convertvector(LoadBytes<U8x8>(sourceV + i), I16x8) - 128;
        I16x8 valueU = DifferenceBy64(u * cos, v * sin) + 128;
        I16x8 valueV = SumBy64(u * sin, v * cos) + 128;
        ClampLanes(valueU);
        ClampLanes(valueV);
        const U8x8 newU = __builtin_convertvector(valueU, U8x8);
        const U8x8 newV = __builtin_convertvector(valueV, U8x8);
        StoreBytes(destinationU + i, newU);
        StoreBytes(destinationV + i, newV);
    }
}

// Whole blocks, then the remainder one sample at a time. Cloned for AVX2; the results are the same
// on every clone.
QUELLAR_ROW_CLONES void LumaRun(const LumaFunction f, const uint8_t* source,
    uint8_t* destination, size_t size)
{
    const size_t blocks = size - size % kBlock;
    for (size_t i = 0; i < blocks; i += kBlock)
        LumaBlock(f, source + i, destination + i);
    for (size_t i = blocks; i < size; ++i)
        destination[i] = f(source[i]);
}

QUELLAR_ROW_CLONES void ChromaRun(const ChromaFunction f, const uint8_t* sourceU,
    const uint8_t* sourceV, uint8_t* destinationU, uint8_t* destinationV, size_t size)
{
    const size_t blocks = size - size % kBlock;
    for (size_t i = 0; i < blocks; i += kBlock)
        ChromaBlock(f, sourceU + i, sourceV + i, destinationU + i, destinationV + i);
    for (size_t i = blocks; i < size; ++i) {
        // V is computed after the new U byte is stored, so destinationU must not be the same
        // memory as sourceU.
        destinationU[i] = f.U(sourceU[i], sourceV[i]);
        destinationV[i] = f.V(sourceU[i], sourceV[i]);
    }
}

} // namespace

void BCSHPlaneRoutine::Luma(const uint8_t* source, uint8_t* destination, size_t size) const
{
    if (constants_.lumaActive)
        LumaRun({constants_.lumaOffset, constants_.lumaGain}, source, destination, size);
    else
        std::memmove(destination, source, size);
}

void BCSHPlaneRoutine::Chroma(const uint8_t* sourceU, const uint8_t* sourceV, uint8_t* destinationU,
    uint8_t* destinationV, size_t size) const
{
    if (constants_.chromaActive) {
        ChromaRun({constants_.chromaCos, constants_.chromaSin}, sourceU, sourceV, destinationU, destinationV, size);
    } else {
        std::memmove(destinationU, sourceU, size);
        std::memmove(destinationV, sourceV, size);
    }
}

QuellarBCSHFilter::QuellarBCSHFilter()
    : BCSHControlInterface(ownRefBlock())
    , ClassInfoView(ownRefBlock())
{
}

InterfaceView* QuellarBCSHFilter::QueryInterface(InterfaceId id)
{
    if (id == BCSHControlInterface::kId)
        return static_cast<BCSHControlInterface*>(this);
    if (InterfaceView* view = AnswerClassInfo(id))
        return view;
    return VideoTransformFilterBase::QueryInterface(id);
}

// The caller holds lock(); the settings are atomic because the getters read them without it.
// Comparing after the clamp means that 150 sent to a setting already at 100 causes no
// recomputation.
void QuellarBCSHFilter::SetLocked(std::atomic<int32_t>& stored, int32_t value)
{
    value = std::clamp(value, 0, 100);
    if (stored.load(std::memory_order_relaxed) == value)
        return;
    stored.store(value, std::memory_order_relaxed);
    dirty_ = true;
    active_ = true;
}

ResultCode QuellarBCSHFilter::SetBrightness(int32_t value)
{
    ObjectLock guard(lock());
    SetLocked(brightness_, value);
    return Result::Ok;
}

ResultCode QuellarBCSHFilter::SetContrast(int32_t value)
{
    ObjectLock guard(lock());
    SetLocked(contrast_, value);
    return Result::Ok;
}

ResultCode QuellarBCSHFilter::SetSaturation(int32_t value)
{
    ObjectLock guard(lock());
    SetLocked(saturation_, value);
    return Result::Ok;
}

ResultCode QuellarBCSHFilter::SetHue(int32_t value)
{
    ObjectLock guard(lock());
    SetLocked(hue_, value);
    return Result::Ok;
}

ResultCode QuellarBCSHFilter::SetAll(int32_t brightness, int32_t contrast, int32_t saturation, int32_t hue)
{
    // One lock spans all four stores, so Constants() cannot see a partly applied set, though the
    // lock-free getters can.
    ObjectLock guard(lock());
    SetLocked(brightness_, brightness);
    SetLocked(contrast_, contrast);
    SetLocked(saturation_, saturation);
    SetLocked(hue_, hue);
    return Result::Ok;
}

BCSHConstants QuellarBCSHFilter::Constants()
{
    ObjectLock guard(lock());
    if (dirty_)
        Recompute();
    return constants_;
}

void QuellarBCSHFilter::Recompute()
{
    // Without an input record the sizes stay zero. A 640 x 480 picture with pitches 640 and 320
    // gives 307,200 luma bytes and 76,800 per chroma plane; a negative pitch gives zero, and the
    // height's sign is ignored.
    lumaSize_ = 0;
    chromaSize_ = 0;
    if (const VideoPictureRecord* record = inputRecord()) {
        const int64_t height = std::abs(int64_t(record->height));
        lumaSize_ = size_t(std::max<int64_t>(0, int64_t(record->yPitch) * height));
        chromaSize_ = size_t(std::max<int64_t>(0, int64_t(record->chromaPitch) * height / 2));
    }
    constants_ = BCSHConstants::From({GetBrightness(), GetContrast(), GetSaturation(), GetHue()});
    routine_ = BCSHPlaneRoutine(constants_);
    active_ = constants_.lumaActive || constants_.chromaActive;
    dirty_ = false;
}

ResultCode QuellarBCSHFilter::Transform(const uint8_t* data, int32_t size, Ticks start, uint32_t flags)
{
    if (!data)
        return Result::Failed;
    if (dirty_)
        Recompute();
    if (!active_)
        return DeliverOutput(data, size, start, flags);

    const VideoPictureRecord* record = inputRecord();
    const size_t frameSize = size_t(std::max(size, 0));
    // An end equal to the frame size is accepted: in the 640 x 480 case, a V plane at 384,000 ends
    // at 460,800. A negative offset is refused before the cast to size_t would turn it into a huge
    // one.
    const auto fits = [&](int64_t offset, size_t length) {
        return offset >= 0 && size_t(offset) + length <= frameSize;
    };
    // The record's planes must lie inside the frame handed in (and so inside a buffer of its size).
    if (!record || !fits(0, lumaSize_) || !fits(record->uOffset, chromaSize_) || !fits(record->vOffset, chromaSize_))
        return Result::Failed;

    QuellarPtr<> buffer;
    if (ForwardRequest(buffer, size, &start, nullptr) < 0)
        return Result::Failed;
    QuellarPtr<MediaSampleInterface> sample = QueryAs<MediaSampleInterface>(buffer);
    uint8_t* target = sample ? sample->GetBufferStart() : nullptr;
    if (!target) {
        ReleaseAfterUnlock(sample);
        ReleaseAfterUnlock(buffer);
        return Result::Failed;
    }
    routine_.Luma(data, target, lumaSize_);
    routine_.Chroma(data + record->uOffset, data + record->vOffset, target + record->uOffset,
        target + record->vOffset, chromaSize_);
    const ResultCode result = DeliverOutput(target, size, start, flags);
    ReleaseAfterUnlock(sample);
    ReleaseAfterUnlock(buffer);
    return result;
}

ResultCode QuellarBCSHFilter::CommitOutputType()
{
    // Plane sizes come from the input record, so a type commit makes Recompute run again at the
    // next frame, even with unchanged settings.
    dirty_ = true;
    return VideoTransformFilterBase::CommitOutputType();
}

int32_t QuellarBCSHFilter::IsReady()
{
    ObjectLock guard(lock());
    return dirty_ ? 0 : 1;
}

int32_t QuellarBCSHFilter::IsIdentity()
{
    return !active_ && !dirty_ ? 1 : 0;
}

} // namespace quellar
