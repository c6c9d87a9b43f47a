#pragma once

#include "kernel/arith/Ticks.h"
#include "kernel/memory/QuellarMemBlock.h"
#include "kernel/object/QuellarPtr.h"
#include "kernel/services/ServicesInterfaces.h"
#include "kernel/string/QuellarString.h"

#include <cstdint>

namespace quellar {

class QuellarUStringBuilder;

// The recent sample rate and data rate of a stream over a sliding time window. Owners add one
// sample per chunk or frame and ask for rates or a status text. Embedded in its owner, which
// serialises the calls: not locked.
//
// The samples live in a ring that keeps at least 5 samples whatever their age and never more than
// 8,000; the measured span starts at the newest sample that left the ring.
class ThroughputMeter {
public:
    static constexpr Ticks kDefaultWindow = 40'000'000;

    // A window of 4 s, sample times from the kernel clock, and no rates before a quarter of the
    // window has been measured.
    ThroughputMeter();
    ThroughputMeter(const ThroughputMeter&) = delete;
    ThroughputMeter& operator=(const ThroughputMeter&) = delete;

    // With the clock, Add stamps every sample with the kernel time and ignores the given one.
    void SetUseClock(bool useClock) { useClock_ = useClock; }
    // Reports rates as soon as the span is positive instead of after a quarter of the window.
    void SetReportEarly(bool early) { waitForQuarter_ = !early; }
    void SetWindow(Ticks window) { window_ = window; }
    // Forgets every sample; the ring keeps its memory.
    void Reset();
    bool HasSpan() const;

    // Records a sample; without the clock, a time of NoMediaTime reuses the previous sample's
    // time, and a first sample without one is not recorded. Returns the number of samples held.
    int32_t Add(int32_t bytes, bool frame, Ticks time);

    // Any out pointer may be null. Settled measures a steady stream up to its newest sample and
    // reports only spans between the lower limit and four windows.
    void GetRates(int32_t* samplesPerSecond256, int32_t* bitsPerSecond, int32_t* frameShare256, bool settled,
        int32_t* bitsPerSample) const;
    // Whether the settled sample rate (x 256) is at least `rate256`.
    bool IsRateAtLeast(int32_t rate256) const;

    // Appends the sample rate with one decimal and the bit rate in the unit stored in `scale`
    // (1, 1,024 or 1,048,576).
    void FormatRates(QuellarUStringBuilder& rateText, QuellarUStringBuilder& bitRateText, int32_t* scale,
        bool settled) const;
    // Appends "fps: 10.5 kbps: 82"; nothing while the bit rate is 0.
    void Format(QuellarUStringBuilder& out, bool settled) const;
    // The settled Format text as a new string.
    QuellarPtr<QuellarUString>& ToUString(QuellarPtr<QuellarUString>& out) const;

private:
    struct Rates {
        int32_t samplesPerSecond256 = 0;
        int32_t bitsPerSecond = 0;
        int32_t frameShare256 = 0;
        int32_t bitsPerSample = 0;
    };
    struct Sample {
        Ticks time;
        int32_t bytes;
        int32_t frame;
    };
    static_assert(sizeof(Sample) == 16);

    Ticks Now() const;
    Rates ComputeRates(bool settled) const;
    int32_t FormatRatesOf(const Rates& rates, QuellarUStringBuilder& rateText,
        QuellarUStringBuilder& bitRateText) const;
    int32_t RingLength() const { return samples_.size() / static_cast<int32_t>(sizeof(Sample)); }
    Sample SampleAt(int32_t index) const;
    void StoreSample(int32_t index, const Sample& sample);
    bool GrowRing();
    void DropOldest();

    Ticks window_ = kDefaultWindow;
    QuellarPtr<QuellarServicesInterface> services_;
    QuellarMemBlock samples_;
    int32_t writeIndex_ = 0;
    int32_t readIndex_ = 0;
    int32_t count_ = 0;
    int32_t bytes_ = 0;
    int32_t frames_ = 0;
    Ticks firstTime_ = NoMediaTime;
    Ticks lastTime_ = NoMediaTime;
    bool useClock_ = true;
    bool waitForQuarter_ = true;
    Ticks lastGivenTime_ = NoMediaTime;
};

} // namespace quellar
