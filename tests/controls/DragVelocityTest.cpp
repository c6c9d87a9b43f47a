#include "controls/DragVelocity.h"

#include <gtest/gtest.h>

using namespace quellar;

namespace {

constexpr Ticks kMs = 10'000;
// Far enough from 0 that the first move finds no earlier one.
constexpr Ticks kStart = 1'000'000'000;

TEST(DragVelocityTest, ASlowerMoveKeepsTheDecayedEarlierVelocity)
{
    DragVelocity velocity;
    velocity.Track(0, 0, kStart);
    EXPECT_EQ(velocity.y(), 0);
    // 50 ms count as 49 whole milliseconds: -(-50 * 1000 / 49).
    velocity.Track(0, -50, kStart + 50 * kMs);
    EXPECT_EQ(velocity.y(), 1020);
    // 100 ms later (99 counted) the new 101 px/s lose against 1020 * 201 / 300.
    velocity.Track(3, -10, kStart + 150 * kMs);
    EXPECT_EQ(velocity.y(), 683);
    // The sign follows the new move, and a component that did not move has no velocity.
    EXPECT_EQ(velocity.x(), -30);
    velocity.Track(0, 10, kStart + 160 * kMs);
    EXPECT_EQ(velocity.y(), -1111);
    EXPECT_EQ(velocity.x(), 0);
}

TEST(DragVelocityTest, PausesReplaceOrEndTheVelocity)
{
    DragVelocity velocity;
    velocity.Track(0, 0, kStart);
    velocity.Track(-80, 0, kStart + 20 * kMs);
    ASSERT_GT(velocity.x(), 0);
    // Between 300 and 600 ms only the new estimate counts.
    velocity.Track(-40, 0, kStart + 420 * kMs);
    EXPECT_EQ(velocity.x(), 40'000 / 399);
    velocity.Track(-40, 0, kStart + 1120 * kMs);
    EXPECT_EQ(velocity.x(), 0);
}

TEST(DragVelocityTest, AReleaseHandsOverOnlyWithinSixTenthsOfASecond)
{
    DragVelocity velocity;
    velocity.Track(0, 5, kStart);
    EXPECT_TRUE(velocity.TakeRelease(kStart + DragVelocity::kReleaseWindow - 1));
    velocity.Track(0, 5, kStart);
    EXPECT_FALSE(velocity.TakeRelease(kStart + DragVelocity::kReleaseWindow));
    // Taking the release forgets the last move.
    EXPECT_FALSE(velocity.TakeRelease(kStart));
}

} // namespace
