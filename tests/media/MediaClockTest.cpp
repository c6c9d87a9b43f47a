/*
 * Drives a media clock by moving the fixture's fake clock forward and reading the media time back
 * after each state change. Time runs in state 2 and through the transitions 9 and 10, stands still
 * in 1, 3, 4 and 5, and is dropped in 0. The clock must leave state 0 before it accepts a time, so
 * each timing test calls SetState first and SetTime second.
 */
#include "media/clock/MediaTransPlaybackSync.h"
#include "tests/media/MediaTestSupport.h"

#include <gtest/gtest.h>

using namespace quellar;
using namespace quellar::testing;

namespace {

constexpr Ticks kMs = kTicksPerMs;

class MediaClockTest : public MediaFixture {
protected:
    void SetUp() override
    {
        MediaFixture::SetUp();
        media = Create<MediaClockInterface>();
        ASSERT_TRUE(media);
    }
    void TearDown() override
    {
        // The clock is released while the base fixture is still up; the base TearDown must come
        // last.
        media = nullptr;
        MediaFixture::TearDown();
    }

    QuellarPtr<MediaClockInterface> media;
};

TEST_F(MediaClockTest, NewClockIsStoppedAndRefusesATime)
{
    clock.Advance(5000);
    EXPECT_EQ(media->GetTime(), 0);
    EXPECT_EQ(media->GetSystemTime(), 0);
    EXPECT_EQ(media->GetState(), 0);
    EXPECT_EQ(media->SetTime(123), -1);
    // The result is 1 although state 0 stores nothing; the zero read after the start below proves
    // the value was dropped.
    EXPECT_EQ(media->SetTimeIfUnset(456), 1);
    ASSERT_EQ(media->SetState(2), 0);
    clock.Advance(100);
    EXPECT_EQ(media->GetTime(), 0) << "no time was set";
    EXPECT_EQ(media->GetSystemTime(), services().GetTime());
}

TEST_F(MediaClockTest, RunsOnlyAfterATimeIsSet)
{
    ASSERT_EQ(media->SetState(2), 0);
    clock.Advance(100);
    EXPECT_EQ(media->GetTime(), 0);
    ASSERT_EQ(media->SetTime(50'000'000), 0);
    clock.Advance(100);
    EXPECT_EQ(media->GetTime(), 50'000'000 + 100 * kMs);
}

TEST_F(MediaClockTest, PauseFreezesAndResumeSkipsThePause)
{
    ASSERT_EQ(media->SetState(2), 0);
    // Zero is a real time here, so "unset" has to be tracked apart from the value.
    ASSERT_EQ(media->SetTime(0), 0);
    clock.Advance(100);
    ASSERT_EQ(media->SetState(1), 0);
    clock.Advance(700);
    EXPECT_EQ(media->GetTime(), 100 * kMs);
    ASSERT_EQ(media->SetState(2), 0);
    clock.Advance(50);
    EXPECT_EQ(media->GetTime(), 150 * kMs);

    // 2 -> 9 -> 1 runs through the transition and freezes on entering 1.
    ASSERT_EQ(media->SetState(9), 0);
    // The transition counts as running time: 150 + 250 = 400 ms, and the next 1000 ms are frozen.
    clock.Advance(250);
    ASSERT_EQ(media->SetState(1), 0);
    clock.Advance(1000);
    EXPECT_EQ(media->GetTime(), 400 * kMs);
    // 1 -> 10 -> 2 resumes at the start of the transition.
    ASSERT_EQ(media->SetState(10), 0);
    // 400 ms, plus 250 in state 10, plus 10 in state 2, gives 660.
    clock.Advance(250);
    ASSERT_EQ(media->SetState(2), 0);
    clock.Advance(10);
    EXPECT_EQ(media->GetTime(), 660 * kMs);
}

TEST_F(MediaClockTest, RefusedStates)
{
    ASSERT_EQ(media->SetState(2), 0);
    for (int32_t state : {6, 7, 8, 11, -1, INT32_MIN}) {
        EXPECT_EQ(media->SetState(state), -1) << state;
        EXPECT_EQ(media->GetState(), 2);
    }
    ASSERT_EQ(media->SetTime(1000), 0);
    ASSERT_EQ(media->SetState(5), 0);
    clock.Advance(100);
    // State 5 can be left only through 0 among the states tried; repeating 5 is accepted.
    for (int32_t state : {1, 2, 3, 4, 9, 10}) {
        EXPECT_EQ(media->SetState(state), -1) << state;
        EXPECT_EQ(media->GetState(), 5);
    }
    EXPECT_EQ(media->GetTime(), 1000) << "5 freezes the clock";
    EXPECT_EQ(media->SetState(5), 0);
    EXPECT_EQ(media->SetState(0), 0);
    EXPECT_EQ(media->GetTime(), 0);
    EXPECT_EQ(media->GetState(), 0);
}

TEST_F(MediaClockTest, HaltedStatesSwitchAmongThemselves)
{
    ASSERT_EQ(media->SetState(4), 0);
    // State 4 accepts a time but does not run it, so 10 survives the 100 ms and the move to 3.
    ASSERT_EQ(media->SetTime(10), 0);
    clock.Advance(100);
    ASSERT_EQ(media->SetState(3), 0);
    EXPECT_EQ(media->GetTime(), 10);
    ASSERT_EQ(media->SetState(2), 0);
    clock.Advance(1);
    EXPECT_EQ(media->GetTime(), 10 + kMs);
}

TEST_F(MediaClockTest, TransitionElapsedIsCapped)
{
    ASSERT_EQ(media->StartTransition(), 0);
    EXPECT_EQ(media->GetTransitionElapsed(), 0);
    clock.Advance(100);
    EXPECT_EQ(media->GetTransitionElapsed(), 100 * kMs);
    clock.Advance(1000);
    EXPECT_EQ(media->GetTransitionElapsed(), 2'500'000);
    EXPECT_EQ(media->GetTransitionTime(), 2'500'000);
}

TEST_F(MediaClockTest, SetTimeIfUnsetSeedsOncePerRun)
{
    ASSERT_EQ(media->SetState(2), 0);
    EXPECT_EQ(media->SetTimeIfUnset(1000), 1);
    // Returns 1 again without storing 9999, so callers cannot tell from the result whether their
    // value was taken.
    EXPECT_EQ(media->SetTimeIfUnset(9999), 1);
    EXPECT_EQ(media->GetTime(), 1000);
    // Passing through 0 forgets the time, which lets the next run be seeded with 7777.
    ASSERT_EQ(media->SetState(0), 0);
    ASSERT_EQ(media->SetState(2), 0);
    EXPECT_EQ(media->SetTimeIfUnset(7777), 1);
    EXPECT_EQ(media->GetTime(), 7777);
}

TEST_F(MediaClockTest, StoredWordsAndViews)
{
    int dummy = 0;
    // The pointer leads to a plain int, so the clock must store it as it is and make no call
    // through it.
    auto* source = reinterpret_cast<InterfaceView*>(&dummy);
    EXPECT_EQ(media->SetClockSource(source), 0);
    EXPECT_EQ(media->GetClockSource(), source);
    EXPECT_EQ(media->SetAuxValue(0xDEADBEEF), 0);
    EXPECT_EQ(media->GetAuxValue(), 0xDEADBEEFu);
    for (InterfaceId id : {482, 297, 1})
        EXPECT_EQ(media->QueryInterface(id), static_cast<InterfaceView*>(media.get())) << id;
    auto info = QueryAs<ClassInfoInterface>(media);
    ASSERT_TRUE(info);
    EXPECT_STREQ(info->GetClassName(), "MediaTransPlaybackSync");
    EXPECT_EQ(info->GetPrimaryInterfaceId(), 482);
    EXPECT_EQ(media->QueryInterface(21), nullptr);
}

} // namespace
