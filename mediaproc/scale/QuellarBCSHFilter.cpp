#include "mediaproc/scale/QuellarBCSHFilter.h"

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
        constants.lumaOffset = ((values.brightness - kNeutral) * 256) / 100;
        constants.lumaGain = (values.contrast * 256) / 100;
    }
    constants.chromaActive = !(values.contrast == kNeutral && values.saturation == kNeutral && values.hue == kNeutral);
    if (constants.chromaActive) {
        const double gain = values.saturation * values.contrast * 0.0256;
        const double angle = (values.hue - kNeutral) * 0.0628318;
        constants.chromaCos = static_cast<int32_t>(std::cos(angle) * gain);
        constants.chromaSin = static_cast<int32_t>(std::sin(-angle) * gain);
    }
    return constants;
}

BCSHPlaneRoutine::BCSHPlaneRoutine(const BCSHConstants& constants)
    : constants_(constants)
{
    for (int32_t sample = 0; sample < 256; ++sample) {
        luma_[sample] = ClampByte(constants.lumaOffset + ((sample * constants.lumaGain) >> 7));
        timesCos_[sample] = (sample - 128) * constants.chromaCos;
        timesSin_[sample] = (sample - 128) * constants.chromaSin;
    }
}

void BCSHPlaneRoutine::Luma(const uint8_t* source, uint8_t* destination, size_t size) const
{
    if (!constants_.lumaActive) {
        std::memmove(destination, source, size);
        return;
    }
    for (size_t i = 0; i < size; ++i)
        destination[i] = luma_[source[i]];
}

void BCSHPlaneRoutine::Chroma(const uint8_t* sourceU, const uint8_t* sourceV, uint8_t* destinationU,
    uint8_t* destinationV, size_t size) const
{
    if (!constants_.chromaActive) {
        std::memmove(destinationU, sourceU, size);
        std::memmove(destinationV, sourceV, size);
        return;
    }
    for (size_t i = 0; i < size; ++i) {
        const uint8_t u = sourceU[i];
        const uint8_t v = sourceV[i];
        destinationU[i] = ClampByte(((timesCos_[u] - timesSin_[v]) >> 6) + 128);
        destinationV[i] = ClampByte(((timesSin_[u] + timesCos_[v]) >> 6) + 128);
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
