/*
 * Tests a clock whose time can be set and whose rate can be changed, read in units of 100 ns with
 * rate 256 as real time. A rate change must keep the current reading and affect only what follows,
 * and SetTime must continue from the given value. A manual clock stands in for the system's, so a
 * test advances by milliseconds and can expect exact sums.
 */
#include "kernel/clock/ReferenceClock.h"
#include "kernel/object/QuellarPtr.h"
#include "os/Clocks.h"
#include "os/testing/ManualClock.h"
#include "tests/support/VirtualSlot.h"

#include <gtest/gtest.h>

using namespace quellar;
using quellar::testing::VirtualSlot;

namespace {

class ReferenceClockTest : public ::testing::Test {
protected:
    // Declared before clock_, so manual time is in place when the clock is constructed and remains
    // until it is destroyed.
    os::testing::ManualClock manual_;
    QuellarPtr<ReferenceClockInterface> clock_{new ReferenceClock};
};

} // namespace

TEST(ReferenceClockInterface, OperationsInTheirNumberedSlots)
{
    // Slots 0 and 1 belong to the operations inherited from InterfaceView; the declaration order
    // of these three fixes the rest.
    EXPECT_EQ(VirtualSlot(&ReferenceClockInterface::SetTime), 2u);
    EXPECT_EQ(VirtualSlot(&ReferenceClockInterface::SetRate), 3u);
    EXPECT_EQ(VirtualSlot(&ReferenceClockInterface::GetTime), 4u);
}

TEST_F(ReferenceClockTest, AnswersTwentyThreeAndOneOnly)
{
    EXPECT_EQ(clock_->QueryInterface(23), clock_.get());
    EXPECT_EQ(clock_->QueryInterface(1), clock_.get());
    EXPECT_EQ(clock_->QueryInterface(19), nullptr);
    EXPECT_EQ(clock_->QueryInterface(21), nullptr);
    EXPECT_EQ(clock_->QueryInterface(14), nullptr);
}

TEST_F(ReferenceClockTest, StartsAtZeroAndRunsInHundredNanosecondUnits)
{
    EXPECT_EQ(clock_->GetTime(), 0);
    manual_.Advance(1000);
    // One millisecond is 10,000 units, so 1000 ms make 10,000,000.
    EXPECT_EQ(clock_->GetTime(), 10'000'000);
}

TEST_F(ReferenceClockTest, RateZeroFreezesAndSetTimeHoldsExactly)
{
    manual_.Advance(300);
    EXPECT_EQ(clock_->SetRate(0), Result::Ok);
    EXPECT_EQ(clock_->GetTime(), 3'000'000);
    manual_.Advance(1000);
    EXPECT_EQ(clock_->GetTime(), 3'000'000);
    // At rate 0 no amount of elapsed time scales to a chosen value, so the clock has to hold the
    // value itself.
    clock_->SetTime(5'000'000);
    EXPECT_EQ(clock_->GetTime(), 5'000'000);
    manual_.Advance(700);
    EXPECT_EQ(clock_->GetTime(), 5'000'000);
    // The 700 ms that passed while frozen must not be added on resuming; the next 1000 ms take
    // 5,000,000 to 15,000,000.
    EXPECT_EQ(clock_->SetRate(256), Result::Ok);
    EXPECT_EQ(clock_->GetTime(), 5'000'000);
    manual_.Advance(1000);
    EXPECT_EQ(clock_->GetTime(), 15'000'000);
}

TEST_F(ReferenceClockTest, DoubleRateAdvancesTwiceAsFastWithoutAJump)
{
    manual_.Advance(1000);
    EXPECT_EQ(clock_->SetRate(512), Result::Ok);
    EXPECT_EQ(clock_->GetTime(), 10'000'000);
    manual_.Advance(1000);
    // At rate 512 a second counts 20,000,000 units, on top of the 10,000,000 from before. At 128
    // below it counts half of real time, 5,000,000.
    EXPECT_EQ(clock_->GetTime(), 30'000'000);
    EXPECT_EQ(clock_->SetRate(128), Result::Ok);
    EXPECT_EQ(clock_->GetTime(), 30'000'000);
    manual_.Advance(1000);
    EXPECT_EQ(clock_->GetTime(), 35'000'000);
}

TEST_F(ReferenceClockTest, SetTimeAtOtherRatesContinuesFromTheValue)
{
    EXPECT_EQ(clock_->SetRate(512), Result::Ok);
    clock_->SetTime(7'000'000);
    EXPECT_EQ(clock_->GetTime(), 7'000'000);
    manual_.Advance(500);
    EXPECT_EQ(clock_->GetTime(), 17'000'000);
    // A rate that does not divide evenly: t x 256 / rate truncates, the reading stays within a unit.
    EXPECT_EQ(clock_->SetRate(300), Result::Ok);
    const int64_t now = clock_->GetTime();
    EXPECT_NEAR(static_cast<double>(now), 17'000'000.0, 2.0);
    manual_.Advance(256);
    // 256 ms are 2,560,000 units, and times 300 / 256 that is 3,000,000, so about 20,000,000 is
    // expected.
    EXPECT_NEAR(static_cast<double>(clock_->GetTime()), 17'000'000.0 + 2'560'000.0 * 300 / 256, 2.0);
    clock_->SetTime(-4'000'000);
    EXPECT_NEAR(static_cast<double>(clock_->GetTime()), -4'000'000.0, 2.0);
}

TEST_F(ReferenceClockTest, RateLimits)
{
    EXPECT_EQ(clock_->SetRate(25'600), Result::Ok);
    manual_.Advance(10);
    EXPECT_EQ(clock_->GetTime(), 10'000'000); // 100 times real time
    // A refused rate leaves the old one in force, as the steady gain of 10,000,000 per 10 ms below
    // confirms.
    EXPECT_EQ(clock_->SetRate(25'601), Result::InvalidArgument);
    EXPECT_EQ(clock_->SetRate(-1), Result::InvalidArgument);
    auto* object = static_cast<ReferenceClock*>(clock_.get());
    EXPECT_EQ(object->rate(), 25'600);
    manual_.Advance(10);
    EXPECT_EQ(clock_->GetTime(), 20'000'000);
}

TEST_F(ReferenceClockTest, SettingTheCurrentRateAnswersZeroAndKeepsTheReading)
{
    EXPECT_EQ(clock_->SetRate(0), Result::Ok);
    clock_->SetTime(42);
    // Setting the same rate again must not disturb a held value, nor a running one further down.
    EXPECT_EQ(clock_->SetRate(0), Result::Ok);
    EXPECT_EQ(clock_->GetTime(), 42);
    EXPECT_EQ(clock_->SetRate(256), Result::Ok);
    manual_.Advance(1);
    EXPECT_EQ(clock_->GetTime(), 10'042);
    EXPECT_EQ(clock_->SetRate(256), Result::Ok);
    EXPECT_EQ(clock_->GetTime(), 10'042);
}

TEST_F(ReferenceClockTest, TwoClocksAreIndependent)
{
    QuellarPtr<ReferenceClockInterface> other(new ReferenceClock);
    manual_.Advance(100);
    // Stops the second clock at 100 ms; the first must run on, so the two share no rate or base.
    other->SetRate(0);
    EXPECT_EQ(clock_->GetTime(), 1'000'000);
    EXPECT_EQ(other->GetTime(), 1'000'000);
    manual_.Advance(100);
    EXPECT_EQ(clock_->GetTime(), 2'000'000);
    EXPECT_EQ(other->GetTime(), 1'000'000);
}

TEST(PreciseTicks, RunsForwardAndFollowsTheManualClockInHundredNanosecondUnits)
{
    // No manual clock exists yet, so real ticks are read and nothing beyond their order can be
    // expected.
    const int64_t first = os::PreciseTicks();
    EXPECT_GE(os::PreciseTicks(), first);
    os::testing::ManualClock clock(5'000);
    EXPECT_EQ(os::PreciseTicks(), 50'000'000);
    clock.Advance(3);
    EXPECT_EQ(os::PreciseTicks(), 50'030'000);
}
