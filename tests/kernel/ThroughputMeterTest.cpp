/*
 * Feeds sample sizes and times into a ThroughputMeter and checks the rates, the texts and the
 * number of samples it holds. Most tests turn the meter's clock off, so that the times given to
 * Add count and the results are exact; one test leaves it on and moves the fixture's clock
 * instead. Expected values are worked out from the samples held and the span in milliseconds:
 * samples x 256,000 / span for the sample rate in 1/256 units, and bytes x 8,000 / span for bits
 * per second.
 */
#include "kernel/meter/ThroughputMeter.h"
#include "kernel/text/StringBuilder.h"
#include "tests/support/ServicesFixture.h"

#include <gtest/gtest.h>

#include <string>

using namespace quellar;

namespace {

constexpr Ticks kTenthSecond = kTicksPerSecond / 10;

// The fields start at -1, a value no test expects, so an output that GetRates leaves unwritten is
// not mistaken for a rate of 0.
struct Rates {
    int32_t samplesPerSecond256 = -1;
    int32_t bitsPerSecond = -1;
    int32_t frameShare256 = -1;
    int32_t bitsPerSample = -1;
};

Rates RatesOf(const ThroughputMeter& meter, bool settled)
{
    Rates r;
    meter.GetRates(&r.samplesPerSecond256, &r.bitsPerSecond, &r.frameShare256, settled, &r.bitsPerSample);
    return r;
}

std::u16string FormatOf(const ThroughputMeter& meter)
{
    QuellarUStringBuilder text;
    meter.Format(text, true);
    // A builder that was never written to may have no text pointer, and that counts as empty text
    // here.
    return text.GetText() ? std::u16string(text.GetText(), text.length()) : std::u16string();
}

// Samples of `bytes` every `step` from `from` to `to` inclusive, with the meter's clock off.
int32_t Feed(ThroughputMeter& meter, Ticks from, Ticks to, Ticks step, int32_t bytes = 1'000)
{
    // Ends up as the result of the last Add, which is the number of samples then in the ring. It
    // stays 0 if the range is empty.
    int32_t held = 0;
    for (Ticks t = from; t <= to; t += step)
        held = meter.Add(bytes, true, t);
    return held;
}

} // namespace

class Meter : public quellar::testing::ServicesFixture { };

// With no samples there is no span to divide by, so each figure is 0 and not left unset. The
// string form is an empty string object, not null.
TEST_F(Meter, FreshMeterReportsNothing)
{
    ThroughputMeter meter;
    const Rates r = RatesOf(meter, true);
    EXPECT_EQ(r.samplesPerSecond256, 0);
    EXPECT_EQ(r.bitsPerSecond, 0);
    EXPECT_EQ(r.frameShare256, 0);
    EXPECT_EQ(r.bitsPerSample, 0);
    EXPECT_FALSE(meter.HasSpan());
    EXPECT_EQ(FormatOf(meter), u"");
    QuellarPtr<QuellarUString> text;
    meter.ToUString(text);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->length(), 0);
}

TEST_F(Meter, SteadyStreamWithGivenTimes)
{
    ThroughputMeter meter;
    meter.SetUseClock(false);
    // Both ends are included, so 20 steps of a tenth make 21 samples over 2,000 ms. That is why
    // the rate comes out as 10.5 and not 10.
    EXPECT_EQ(Feed(meter, 0, 2 * kTicksPerSecond, kTenthSecond), 21);
    EXPECT_TRUE(meter.HasSpan());

    const Rates r = RatesOf(meter, true);
    // 21 x 1,000 bytes x 8 = 168,000 bits in 2 s. The text below shows (84,000 + 512) / 1,024 =
    // 82, with the fraction cut off.
    EXPECT_EQ(r.bitsPerSecond, 84'000);
    EXPECT_EQ(r.samplesPerSecond256, 21 * 256'000 / 2'000);
    EXPECT_EQ(r.frameShare256, 256);
    EXPECT_EQ(r.bitsPerSample, 8'000);
    EXPECT_EQ(FormatOf(meter), u"fps: 10.5 kbps: 82");
    // The rate is 2,688 in 1/256 units, which lies between 10 x 256 = 2,560 and 11 x 256 = 2,816.
    EXPECT_TRUE(meter.IsRateAtLeast(10 * 256));
    EXPECT_FALSE(meter.IsRateAtLeast(11 * 256));

    char16_t rateArea[32];
    char16_t bitArea[32];
    QuellarUStringBuilder rate(rateArea);
    QuellarUStringBuilder bits(bitArea);
    int32_t scale = 0;
    // Gives the bare numbers without their words. `scale` tells the caller which divisor the bit
    // rate was given in, here 1,024 for kbps.
    meter.FormatRates(rate, bits, &scale, true);
    EXPECT_EQ(std::u16string(rate.GetText()), u"10.5");
    EXPECT_EQ(std::u16string(bits.GetText()), u"82");
    EXPECT_EQ(scale, 1'024);
}

TEST_F(Meter, BitRateUnitsFollowTheirThresholds)
{
    struct Case {
        int32_t bytesPerSample;
        const char16_t* expected;
    };
    // Ten samples a second over 2 s: 21 samples over 2,000 ms.
    const Case cases[] = {
        {60, u"fps: 10.5 bps: 5040"},            // 5,040 bit/s: plain
        {7'000, u"fps: 10.5 kbps: 574"},         // 588,000 bit/s: (b + 512) / 1,024
        {125'000, u"fps: 10.5 mbps: 10"},        // 10,500,000 bit/s: (b + 524,288) / 1,048,576
    };
    for (const Case& c : cases) {
        // A new meter for each case, so the bytes of the previous size do not count in the next
        // rate.
        ThroughputMeter meter;
        meter.SetUseClock(false);
        Feed(meter, 0, 2 * kTicksPerSecond, kTenthSecond, c.bytesPerSample);
        EXPECT_EQ(FormatOf(meter), c.expected) << c.bytesPerSample;
    }
}

TEST_F(Meter, SampleWithoutTimeReusesThePreviousOne)
{
    ThroughputMeter meter;
    meter.SetUseClock(false);
    // There is no earlier time to reuse yet, so the sample is not held and the count stays 0.
    EXPECT_EQ(meter.Add(100, false, NoMediaTime), 0);
    EXPECT_EQ(meter.Add(100, false, kTicksPerSecond), 1);
    // Takes over the time of the sample before it. Both samples then have the same time, so there
    // is still no span.
    EXPECT_EQ(meter.Add(100, true, NoMediaTime), 2);
    EXPECT_FALSE(meter.HasSpan());
    // The share needs no span: one of the two held samples is flagged, and 256 x 1 / 2 = 128.
    EXPECT_EQ(RatesOf(meter, false).frameShare256, 128);
}

TEST_F(Meter, RingKeepsTheWindowButAtLeastFiveSamples)
{
    ThroughputMeter meter;
    meter.SetUseClock(false);
    // The samples from 6.1 s to 10.0 s remain, 40 of the 101 added.
    EXPECT_EQ(Feed(meter, 0, 10 * kTicksPerSecond, kTenthSecond), 40);
    // The span starts at the last dropped sample, 6.0 s: 40 samples over 4 s.
    EXPECT_EQ(RatesOf(meter, false).samplesPerSecond256, 40 * 256'000 / 4'000);

    ThroughputMeter slow;
    slow.SetUseClock(false);
    // Eleven samples arrive 30 s apart. The window alone would leave just the newest one, so the
    // minimum of five decides.
    EXPECT_EQ(Feed(slow, 0, 300 * kTicksPerSecond, 30 * kTicksPerSecond), 5);
}

// The samples lie one tick apart, so the window drops none and only the cap applies. If the 1,000
// dropped bytes were still in the sum, the result would be 9,000 x 8 / 8,000 = 9 bits per sample
// and not 8.
TEST_F(Meter, RingNeverHoldsMoreThanEightThousand)
{
    ThroughputMeter meter;
    meter.SetUseClock(false);
    int32_t held = 0;
    for (int32_t i = 0; i < 9'000; ++i)
        held = meter.Add(1, false, i);
    EXPECT_EQ(held, 8'000);
    // Every byte still in the ring is counted once.
    EXPECT_EQ(RatesOf(meter, false).bitsPerSample, 8);
}

TEST_F(Meter, SettledRatesWaitForAQuarterWindowUnlessReportingEarly)
{
    ThroughputMeter meter;
    meter.SetUseClock(false);
    Feed(meter, 0, 5 * kTenthSecond, kTenthSecond);
    // The six samples span 500 ms, less than a quarter of the four-second window, so the settled
    // rate is held back. The unsettled one is 96,000 bit/s.
    EXPECT_EQ(RatesOf(meter, true).bitsPerSecond, 0);
    EXPECT_EQ(RatesOf(meter, false).bitsPerSecond, 6 * 1'000 * 8'000 / 500);
    meter.SetReportEarly(true);
    EXPECT_EQ(RatesOf(meter, true).bitsPerSecond, 6 * 1'000 * 8'000 / 500);
    // Four windows are now 400 ms, shorter than the span of 500 ms. This limit holds even when
    // reporting early is on.
    meter.SetWindow(kTicksPerSecond / 10);
    EXPECT_EQ(RatesOf(meter, true).bitsPerSecond, 0) << "a span beyond four windows is not reported";
}

TEST_F(Meter, KernelClockStampsSamplesAndAStalledStreamSlowsDown)
{
    ThroughputMeter meter;
    for (int i = 0; i <= 20; ++i) {
        // The time passed in is the same on each call and has no effect while the clock is in use.
        // If it counted, there would be no span.
        meter.Add(1'000, false, 12'345);
        // No advance after the last sample, so the clock still stands at the newest one and the
        // span is exactly 2,000 ms.
        if (i < 20)
            clock.Advance(100);
    }
    EXPECT_EQ(RatesOf(meter, true).bitsPerSecond, 84'000);

    // Within a quarter window of the newest sample the rate is measured up to that sample.
    clock.Advance(900);
    EXPECT_EQ(RatesOf(meter, true).bitsPerSecond, 84'000);
    // Later, the wait counts.
    clock.Advance(1'100);
    // The newest sample is now 2,000 ms old, so the same 21 samples spread over 4,000 ms and the
    // rate halves to 42,000.
    EXPECT_EQ(RatesOf(meter, true).bitsPerSecond, 21 * 1'000 * 8'000 / 4'000);

    meter.Reset();
    EXPECT_FALSE(meter.HasSpan());
    EXPECT_EQ(RatesOf(meter, true).bitsPerSecond, 0);
}

TEST_F(Meter, GrowingAWrappedRingKeepsEverySample)
{
    ThroughputMeter meter;
    meter.SetUseClock(false);
    meter.SetWindow(kTicksPerSecond);
    // Runs on through both loops and the last Add. Each sample has its own size, 1,000 + i, so a
    // lost, repeated or misplaced record changes the byte sum.
    int32_t i = 0;
    // Drops while the ring is small move its read index round, so the later growth wraps.
    for (; i <= 30; ++i)
        meter.Add(1'000 + i, false, i * kTenthSecond);
    meter.SetWindow(100 * kTicksPerSecond);
    int32_t held = 0;
    for (; i <= 60; ++i)
        held = meter.Add(1'000 + i, false, i * kTenthSecond);
    // The one-second window left 10 samples, and the 30 added under the wide window all stay.
    EXPECT_EQ(held, 40);

    // Dropping back to a one-second window walks through the moved records: their bytes and
    // times must still be the ones added.
    meter.SetWindow(kTicksPerSecond);
    EXPECT_EQ(meter.Add(1'000 + i, false, i * kTenthSecond), 10);
    const Rates r = RatesOf(meter, false);
    // Samples 52 to 61 remain. Their sizes add up to 10,000 + 565 = 10,565 bytes, which is 8,452
    // bits per sample. The span runs from sample 51, the last one dropped, at 5.1 s to 6.1 s.
    EXPECT_EQ(r.bitsPerSample, (10 * 1'000 + (52 + 61) * 10 / 2) * 8 / 10);
    EXPECT_EQ(r.samplesPerSecond256, 10 * 256'000 / 1'000);
}
