// The pauses between attempts against a failing TV service: the back-off schedule, and when the
// client logs in after the service asked for it.

#include "tvclient/service/LoginPacing.h"
#include "tvclient/service/RetryBackoff.h"

#include <gtest/gtest.h>

#include <climits>
#include <iterator>

using namespace quellar;

namespace {

constexpr int32_t kLowestDraw = 0;
constexpr int32_t kHighestDraw = 32767;

// Each pause lies in the upper quarter of 1, 2, 4 ... s, and never beyond 5 min.
TEST(RetryBackoffTest, PausesDoubleFromOneSecondToFiveMinutesWithJitter)
{
    const int64_t longest[] = {1000, 2000, 4000, 8000, 16000, 32000, 64000, 128000, 256000, 300000, 300000, 300000};
    for (const int32_t draw : {kLowestDraw, 12345, kHighestDraw}) {
        RetryBackoff backoff;
        int64_t now = 5000;
        for (size_t i = 0; i < std::size(longest); ++i) {
            SCOPED_TRACE(testing::Message() << "draw " << draw << ", failure " << i + 1);
            const int64_t pause = backoff.Fail(now, draw);
            EXPECT_LE(pause, longest[i]);
            EXPECT_GE(pause, longest[i] - longest[i] / 4);
            EXPECT_EQ(backoff.readyAtMs(), now + pause);
            EXPECT_TRUE(backoff.IsWaiting(now + pause - 1));
            EXPECT_FALSE(backoff.IsWaiting(now + pause));
            now += pause;
        }
    }
    RetryBackoff backoff;
    EXPECT_FALSE(backoff.IsWaiting(0));
    backoff.Fail(0, kHighestDraw);
    EXPECT_GT(backoff.Fail(0, kHighestDraw), 1000);
    backoff.Succeed();
    EXPECT_FALSE(backoff.IsWaiting(0));
    EXPECT_LE(backoff.Fail(0, kHighestDraw), 1000);
    EXPECT_EQ(RetryBackoff::PauseAfter(INT32_MAX), RetryBackoff::kLongestPauseMs);
}

TEST(LoginPacingTest, ADeclinedLoginWaitsForTheUser)
{
    LoginPacing pacing;
    EXPECT_EQ(pacing.OnLoginWanted(0, 0, 0).step, LoginPacing::Step::LogIn);
    pacing.Decline();
    // However often and however much later the service asks, and even after a catalogue.
    for (const int64_t now : {1, 1000, 3'600'000})
        EXPECT_EQ(pacing.OnLoginWanted(now, 0, 0).step, LoginPacing::Step::Declined);
    EXPECT_EQ(pacing.OnLoginWanted(4'000'000, 1, 0).step, LoginPacing::Step::Declined);
    pacing.Restart();
    EXPECT_EQ(pacing.OnLoginWanted(4'000'001, 1, 0).step, LoginPacing::Step::LogIn);
}

// A service that keeps asking although each login went through: three logins, then one message
// and pauses of 1, 2, 4 ... s before each further login; a catalogue ends the run.
TEST(LoginPacingTest, AServiceThatKeepsAskingGetsThreeLoginsThenGrowingPauses)
{
    LoginPacing pacing;
    int64_t now = 10'000;
    for (int i = 0; i < LoginPacing::kMostLoginsInARow; ++i)
        EXPECT_EQ(pacing.OnLoginWanted(now++, 7, kHighestDraw).step, LoginPacing::Step::LogIn) << i;
    int told = 0;
    for (const int64_t pause : {1000, 2000, 4000, 8000, 16000}) {
        SCOPED_TRACE(pause);
        const LoginPacing::Decision wait = pacing.OnLoginWanted(now, 7, kHighestDraw);
        ASSERT_EQ(wait.step, LoginPacing::Step::Wait);
        EXPECT_EQ(wait.readyAtMs, now + pause - 1);
        told += wait.tellUser ? 1 : 0;
        // Asked again during the pause: still waiting, the pause is not lengthened.
        const LoginPacing::Decision again = pacing.OnLoginWanted(now + pause / 2, 7, kHighestDraw);
        EXPECT_EQ(again.step, LoginPacing::Step::Wait);
        EXPECT_EQ(again.readyAtMs, wait.readyAtMs);
        EXPECT_FALSE(again.tellUser);
        now = wait.readyAtMs;
        EXPECT_EQ(pacing.OnLoginWanted(now, 7, kHighestDraw).step, LoginPacing::Step::LogIn);
    }
    EXPECT_EQ(told, 1);
    // A catalogue came: the session works, and the count starts again.
    for (int i = 0; i < LoginPacing::kMostLoginsInARow; ++i)
        EXPECT_EQ(pacing.OnLoginWanted(now, 8, kHighestDraw).step, LoginPacing::Step::LogIn) << i;
    const LoginPacing::Decision wait = pacing.OnLoginWanted(now, 8, kHighestDraw);
    EXPECT_EQ(wait.step, LoginPacing::Step::Wait);
    EXPECT_EQ(wait.readyAtMs, now + 999);
    EXPECT_TRUE(wait.tellUser);
}

} // namespace
