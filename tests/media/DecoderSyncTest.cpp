/*
 * Checks that the sync object maps source times onto one output timeline that starts at the base,
 * 0 by default, and goes on across a reset.
 */
#include "media/decode/MediaDecoderManagerSync.h"
#include "tests/media/MediaTestSupport.h"

#include <gtest/gtest.h>

namespace quellar::testing {
namespace {

constexpr Ticks kSecond = 10'000'000;

class DecoderSyncTest : public MediaFixture {};

TEST_F(DecoderSyncTest, TwoSourcesFormOneTimeline)
{
    const auto sync = Create<DecoderSyncInterface>();
    ASSERT_TRUE(sync);
    EXPECT_EQ(sync->MapTime(5 * kSecond), 0);
    EXPECT_EQ(sync->MapTime(6 * kSecond), 1 * kSecond);
    ASSERT_EQ(sync->Reset(), 0);
    // The first time after Reset takes over the last mapped value, 1 s, so 100 s continues there
    // and 101 s gives 2 s.
    EXPECT_EQ(sync->MapTime(100 * kSecond), 1 * kSecond);
    EXPECT_EQ(sync->MapTime(101 * kSecond), 2 * kSecond);
}

TEST_F(DecoderSyncTest, ANewBaseStartsAFreshTimeline)
{
    const auto sync = Create<DecoderSyncInterface>();
    ASSERT_TRUE(sync);
    sync->MapTime(3 * kSecond);
    ASSERT_EQ(sync->SetBase(10 * kSecond), 0);
    EXPECT_EQ(sync->MapTime(50 * kSecond), 10 * kSecond);
    // A reset before any time keeps the base.
    sync->SetBase(7);
    sync->Reset();
    EXPECT_EQ(sync->MapTime(1), 7);
}

} // namespace
} // namespace quellar::testing
