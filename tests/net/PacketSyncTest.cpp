/*
 * Checks the object that paces queued packets: Arrived records a packet, Release takes one out and
 * moves the next release time on by 10 ms, and WaitMs tells how long the next packet must still
 * wait. Time comes from the fixture's clock, which the tests advance by hand, so the waits can be
 * compared exactly.
 */
#include "net/interfaces/PacketSyncInterface.h"
#include "tests/net/XStreamTestSupport.h"
#include "tests/support/VirtualSlot.h"

namespace quellar::testing {
namespace {

class PacketSyncTest : public XStreamFixture {
protected:
    void SetUp() override
    {
        XStreamFixture::SetUp();
        sync_ = Create<PacketSyncInterface>();
        ASSERT_TRUE(sync_);
        ASSERT_EQ(sync_->Reset(), 0);
    }
    void TearDown() override
    {
        // Released before the base fixture takes its services down.
        sync_ = nullptr;
        XStreamFixture::TearDown();
    }

    QuellarPtr<PacketSyncInterface> sync_;
};

TEST_F(PacketSyncTest, ReleaseClockStepsTenMillisecondsAhead)
{
    EXPECT_EQ(sync_->IsEmpty(), 1);
    // Releasing with nothing queued succeeds but sets no release time, as the wait of 0 after the
    // next arrival shows.
    EXPECT_EQ(sync_->Release(), 0);
    EXPECT_EQ(sync_->WaitMs(), 0);
    ASSERT_EQ(sync_->Arrived(), 0);
    EXPECT_EQ(sync_->IsEmpty(), 0);
    EXPECT_EQ(sync_->WaitMs(), 0) << "no release time yet";
    ASSERT_EQ(sync_->Release(), 0);
    EXPECT_EQ(sync_->IsEmpty(), 1);
    EXPECT_EQ(sync_->WaitMs(), 0) << "nothing queued";
    ASSERT_EQ(sync_->Arrived(), 0);
    // 10 ms ahead; the multiply-shift division is one short at exact multiples.
    EXPECT_EQ(sync_->WaitMs(), 9);
    clock.Advance(4);
    EXPECT_EQ(sync_->WaitMs(), 5);
    clock.Advance(6);
    EXPECT_EQ(sync_->WaitMs(), 0);
}

TEST_F(PacketSyncTest, BurstPushesTheClockAheadUntilTheOldestPacketIsLate)
{
    for (int32_t i = 0; i < 40; ++i)
        ASSERT_EQ(sync_->Arrived(), 0);
    // Ten packets stay queued, all of them arrived at time 0, so the oldest one's age equals the
    // time advanced below.
    for (int32_t i = 0; i < 30; ++i)
        ASSERT_EQ(sync_->Release(), 0);
    // 30 releases: 300 ms ahead of the clock, never pulled back.
    EXPECT_EQ(sync_->WaitMs(), 299);
    clock.Advance(250);
    EXPECT_EQ(sync_->WaitMs(), 49) << "the oldest arrival is exactly at the limit";
    clock.Advance(1);
    // By the release time alone the wait would still be 48.
    EXPECT_EQ(sync_->WaitMs(), 0) << "the oldest arrival waited longer than 250 ms";
}

TEST_F(PacketSyncTest, ClockFarBehindJumpsToNow)
{
    ASSERT_EQ(sync_->Arrived(), 0);
    ASSERT_EQ(sync_->Release(), 0);
    clock.Advance(1'000);
    ASSERT_EQ(sync_->Arrived(), 0);
    // The release time of 10 is 990 ms behind, so the step starts from now: 1,010, and the wait is
    // 9. Moving half way would give 515 and no wait.
    ASSERT_EQ(sync_->Release(), 0);
    ASSERT_EQ(sync_->Arrived(), 0);
    EXPECT_EQ(sync_->WaitMs(), 9);

    // Within the limit a release time behind the clock moves only half way towards it: 16 ms
    // behind gives 8 ms behind, plus the step.
    ASSERT_EQ(sync_->Release(), 0);
    clock.Advance(36);
    ASSERT_EQ(sync_->Arrived(), 0);
    ASSERT_EQ(sync_->Release(), 0);
    ASSERT_EQ(sync_->Arrived(), 0);
    // The release time was 1,020 and the clock is at 1,036: half way is 1,028, plus 10 is 1,038,
    // and 2 ms ahead reads as 1. A jump to now would have read 9.
    EXPECT_EQ(sync_->WaitMs(), 1);
}

TEST_F(PacketSyncTest, LatenessLimitIsSetAsTwoWords)
{
    ASSERT_EQ(sync_->SetLimits(500'000, 0, 0, 0), 0);
    ASSERT_EQ(sync_->Arrived(), 0);
    ASSERT_EQ(sync_->Arrived(), 0);
    ASSERT_EQ(sync_->Release(), 0);
    ASSERT_EQ(sync_->Release(), 0);
    ASSERT_EQ(sync_->Arrived(), 0);
    // Two releases put the release time at 20 ms, which reads one short.
    EXPECT_EQ(sync_->WaitMs(), 19);
    clock.Advance(51);
    ASSERT_EQ(sync_->Arrived(), 0);
    EXPECT_EQ(sync_->WaitMs(), 0);
}

TEST(PacketSyncSlots, OperationsSitInTheirSlots)
{
    using P = PacketSyncInterface;
    // An operation inserted before Arrived would move it from slot 7 to 8.
    ExpectSlots({
        Slot("Release", &P::Release, 2),
        Slot("IsEmpty", &P::IsEmpty, 3),
        Slot("WaitMs", &P::WaitMs, 4),
        Slot("Reset", &P::Reset, 5),
        Slot("SetLimits", &P::SetLimits, 6),
        Slot("Arrived", &P::Arrived, 7),
    });
}

} // namespace
} // namespace quellar::testing
