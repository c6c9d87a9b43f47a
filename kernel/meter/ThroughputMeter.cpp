/*
 * Measures sample and data rates from a ring of timed samples and running totals of their bytes
 * and frames. Add picks the time, enlarges the ring if needed, stores the record and then drops
 * old ones, so count_, bytes_ and frames_ describe just the samples still held. ComputeRates
 * divides those totals by the span since firstTime_, and the reporting methods all draw on its
 * result. Rates and shares named 256 are fixed-point values in which 256 stands for 1.
 */
#include "kernel/meter/ThroughputMeter.h"

#include "kernel/services/QuellarServices.h"
#include "kernel/text/StringBuilder.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace quellar {

namespace {

constexpr int32_t kMinimumSamples = 5;
// This cap also keeps the sample rate within int32: 8,000 samples over 1 ms give 2,048,000,000 in
// units of 1/256.
constexpr int32_t kMaximumSamples = 8'000;
constexpr int64_t kInt32Max = std::numeric_limits<int32_t>::max();

QuellarServicesInterface* ProcessServicesView()
{
    QuellarServices* services = ProcessServices();
    return services ? static_cast<QuellarServicesInterface*>(services) : nullptr;
}

} // namespace

ThroughputMeter::ThroughputMeter()
    : services_(ProcessServicesView())
{
    samples_.Init(0, QuellarMemBlock::kNoShrinkUpTo2MB);
}

void ThroughputMeter::Reset()
{
    firstTime_ = NoMediaTime;
    lastTime_ = NoMediaTime;
    lastGivenTime_ = NoMediaTime;
    writeIndex_ = 0;
    readIndex_ = 0;
    count_ = 0;
    bytes_ = 0;
    frames_ = 0;
}

bool ThroughputMeter::HasSpan() const
{
    return firstTime_ != NoMediaTime && lastTime_ != NoMediaTime && lastTime_ - firstTime_ > 0;
}

Ticks ThroughputMeter::Now() const
{
    // Without services there is no time, and Add then records nothing while the clock is in use.
    return services_ ? services_->GetTime() : NoMediaTime;
}

ThroughputMeter::Sample ThroughputMeter::SampleAt(int32_t index) const
{
    Sample sample;
    std::memcpy(&sample, samples_.data() + static_cast<size_t>(index) * sizeof(Sample), sizeof sample);
    return sample;
}

void ThroughputMeter::StoreSample(int32_t index, const Sample& sample)
{
    std::memcpy(samples_.data() + static_cast<size_t>(index) * sizeof(Sample), &sample, sizeof sample);
}

bool ThroughputMeter::GrowRing()
{
    const int32_t oldLength = RingLength();
    // Grows by about half: a count of up to 16 gives 25 records, 24 gives 37 and 36 gives 55.
    const int32_t newLength = std::max(count_, 16) * 3 / 2 + 1;
    if (!samples_.Resize(newLength * static_cast<int32_t>(sizeof(Sample))))
        return false;
    // A wrapped ring keeps its tail at the end of the grown block, so the write index stays valid.
    if (readIndex_ + count_ > oldLength) {
        const int32_t tail = oldLength - readIndex_;
        const int32_t newRead = newLength - tail;
        std::memmove(samples_.data() + static_cast<size_t>(newRead) * sizeof(Sample),
            samples_.data() + static_cast<size_t>(readIndex_) * sizeof(Sample),
            static_cast<size_t>(tail) * sizeof(Sample));
        readIndex_ = newRead;
    }
    return true;
}

void ThroughputMeter::DropOldest()
{
    const Sample oldest = SampleAt(readIndex_);
    bytes_ -= oldest.bytes;
    frames_ -= oldest.frame;
    --count_;
    readIndex_ = (readIndex_ + 1) % RingLength();
    // The span starts at the dropped sample's time while its bytes are no longer counted, so each
    // remaining sample matches one interval: after dropping time 0, samples at 1, 2 and 3 s are
    // three over 3 s.
    firstTime_ = oldest.time;
}

int32_t ThroughputMeter::Add(int32_t bytes, bool frame, Ticks time)
{
    if (useClock_)
        time = Now();
    else if (time == NoMediaTime)
        time = lastGivenTime_;
    if (time == NoMediaTime)
        return count_;

    lastGivenTime_ = time;
    // One record stays free, so a full ring never has its write index on its read index.
    if (count_ >= RingLength() - 1 && !GrowRing())
        return count_;

    StoreSample(writeIndex_, Sample { time, bytes, frame ? 1 : 0 });
    if (firstTime_ == NoMediaTime)
        firstTime_ = time;
    lastTime_ = time;
    bytes_ += bytes;
    frames_ += frame ? 1 : 0;
    ++count_;
    writeIndex_ = (writeIndex_ + 1) % RingLength();

    for (;;) {
        // Age alone never takes the ring below 5 samples, so a slow stream stays measurable. With
        // the 4 s window and one sample a second from time 0, the sixth sample at 5 s drops the
        // first, and the remaining 5 cover 5 s.
        const bool tooOld = firstTime_ != NoMediaTime && lastTime_ - firstTime_ > window_ && count_ > kMinimumSamples;
        if (!tooOld && count_ <= kMaximumSamples)
            break;
        DropOldest();
    }
    return count_;
}

ThroughputMeter::Rates ThroughputMeter::ComputeRates(bool settled) const
{
    Ticks now = useClock_ ? Now() : lastGivenTime_;
    const Ticks quarter = window_ / 4;
    if (settled && lastTime_ != NoMediaTime && now != NoMediaTime) {
        // A short gap since the newest sample is ignored so that the rate does not sag between
        // samples. With the 4 s window, a pause of 0.9 s changes nothing, while one of 1 s or more
        // lengthens the span and lowers the rate.
        const Ticks distance = now - lastTime_;
        if ((distance < 0 ? -distance : distance) < quarter)
            now = lastTime_;
    }
    const Ticks span = now != NoMediaTime && firstTime_ != NoMediaTime ? now - firstTime_ : 0;
    const Ticks lower = waitForQuarter_ ? quarter : 0;
    // Both limits are exclusive: by default a settled span must be over 1 s and under 16 s.
    // Outside them ms is 0 and both per-second rates stay 0, while the per-sample figures below
    // need no span.
    const bool spanCounts = !settled || (lower < span && span < 4 * window_);
    const int64_t ms = spanCounts ? std::min<int64_t>(span / kTicksPerMs, kInt32Max) : 0;

    Rates rates;
    if (ms > 0) {
        // For example, 40 samples with 100,000 bytes over 4,000 ms give 2,560, which is 10 a
        // second, and 200,000 bits per second.
        rates.samplesPerSecond256 = static_cast<int32_t>(int64_t { count_ } * 256'000 / ms);
        rates.bitsPerSecond = static_cast<int32_t>(std::min(int64_t { bytes_ } * 8'000 / ms, kInt32Max));
    }
    if (count_ > 0) {
        rates.frameShare256 = frames_ * 256 / count_;
        rates.bitsPerSample = static_cast<int32_t>(int64_t { bytes_ } * 8 / count_);
    }
    return rates;
}

void ThroughputMeter::GetRates(int32_t* samplesPerSecond256, int32_t* bitsPerSecond, int32_t* frameShare256,
    bool settled, int32_t* bitsPerSample) const
{
    // One computation serves all the outputs, so they share the same reading of the clock.
    const Rates rates = ComputeRates(settled);
    if (samplesPerSecond256)
        *samplesPerSecond256 = rates.samplesPerSecond256;
    if (bitsPerSecond)
        *bitsPerSecond = rates.bitsPerSecond;
    if (frameShare256)
        *frameShare256 = rates.frameShare256;
    if (bitsPerSample)
        *bitsPerSample = rates.bitsPerSample;
}

bool ThroughputMeter::IsRateAtLeast(int32_t rate256) const
{
    // A rate not yet measurable counts as 0 and fails any positive threshold; 10 samples a second
    // is 2,560 here.
    return ComputeRates(true).samplesPerSecond256 >= rate256;
}

int32_t ThroughputMeter::FormatRatesOf(const Rates& rates, QuellarUStringBuilder& rateText,
    QuellarUStringBuilder& bitRateText) const
{
    // The added 12 takes the rate to the nearest tenth.
    const int64_t v = int64_t { rates.samplesPerSecond256 } + 12;
    // The second term is the tenths digit: 2,688 becomes v = 2,700, whose tenths are 105, less 10
    // times 10, giving "10.5". Rounding before the split lets 2,550 carry over to "10.0".
    rateText.AppendFormat(u"%lld.%lld", v / 256, v * 10 / 256 - v / 256 * 10);

    const int64_t b = rates.bitsPerSecond;
    // Each unit takes over at 10 of itself, so 10,239 is printed in full and 10,240 as 10 with
    // unit 1,024. Half a unit is added to round to the nearest.
    if (b < 10'240) {
        bitRateText.AppendFormat(u"%lld", b);
        return 1;
    }
    if (b < 10'485'760) {
        bitRateText.AppendFormat(u"%lld", (b + 512) / 1'024);
        return 1'024;
    }
    bitRateText.AppendFormat(u"%lld", (b + 524'288) / 1'048'576);
    return 1'048'576;
}

void ThroughputMeter::FormatRates(QuellarUStringBuilder& rateText, QuellarUStringBuilder& bitRateText,
    int32_t* scale, bool settled) const
{
    const int32_t unit = FormatRatesOf(ComputeRates(settled), rateText, bitRateText);
    if (scale)
        *scale = unit;
}

void ThroughputMeter::Format(QuellarUStringBuilder& out, bool settled) const
{
    const Rates rates = ComputeRates(settled);
    if (rates.bitsPerSecond == 0)
        return;
    char16_t rateArea[32];
    char16_t bitRateArea[32];
    QuellarUStringBuilder rateText(rateArea);
    QuellarUStringBuilder bitRateText(bitRateArea);
    const int32_t scale = FormatRatesOf(rates, rateText, bitRateText);
    const char16_t* prefix = scale == 1'024 ? u"k" : scale == 1'048'576 ? u"m" : u"";
    out.AppendFormat(u"fps: %ls %lsbps: %ls", rateText.GetText(), prefix, bitRateText.GetText());
}

QuellarPtr<QuellarUString>& ThroughputMeter::ToUString(QuellarPtr<QuellarUString>& out) const
{
    QuellarUStringBuilder text;
    Format(text, true);
    return text.ToUString(out);
}

} // namespace quellar
