/*
 * Drives a ControlTween by hand: a recording subclass notes the callbacks, a manual clock supplies
 * the time, and the tests compare what was recorded with the expected order and values. Plain-mode
 * tests go through Run, Tick and Finish, envelope-mode tests through RampTo, HoldPlateau and
 * Release. Moving the clock reports nothing by itself; progress and the end of a run show up at
 * the next Tick, while GetLevel follows the clock directly. Several tests clear the call list
 * midway, so that the next comparison covers just the step under test.
 */
#include "tests/ui/UiFixture.h"
#include "ui/controls/ControlTween.h"

#include <string>
#include <vector>

using namespace quellar;
using namespace quellar::testing;

namespace {

// A tween that records its callbacks and whose keep-running answers a test chooses.
class RecordingTween final : public ControlTween {
public:
    void OnStart(uint8_t direction) override { calls.push_back("start " + std::to_string(direction)); }
    // Leaves no entry in `calls`, so an envelope run's expected list shows nothing of this
    // question.
    int32_t KeepRunningEnvelope() override { return keepEnvelope; }
    int32_t KeepRunning(uint8_t direction) override
    {
        // The answer 0 lets a plain run end at its duration; the entry shows that the tween asked
        // before it stopped.
        calls.push_back("keep " + std::to_string(direction));
        return 0;
    }
    void OnFinished(uint8_t direction) override { calls.push_back("finished " + std::to_string(direction)); }
    void OnReverse(uint8_t direction) override { calls.push_back("reverse " + std::to_string(direction)); }
    // Kept apart from `calls`, so the expected callback lists need not mention progress.
    void OnProgress(uint8_t, int32_t value) override { values.push_back(value); }
    void StartTimer() override { calls.push_back("startTimer"); }
    void StopTimer() override { calls.push_back("stopTimer"); }

    std::vector<std::string> calls;
    std::vector<int32_t> values;
    int32_t keepEnvelope = 0;
};

using Calls = std::vector<std::string>;

// One millisecond is 10,000 of the tween's units: Advance(100) moves a run on by 1'000'000.
class TweenTest : public UiFixture {
protected:
    // The manual clock counts milliseconds; the tween's clock 100-ns units.
    void Advance(int64_t ms) { clock.Advance(ms); }
};

TEST_F(TweenTest, AForwardRunReportsFromZeroToTheDurationAndFinishes)
{
    RecordingTween tween;
    tween.Run(1);
    EXPECT_EQ(tween.calls, (Calls{"start 1", "startTimer"}));
    tween.calls.clear();
    tween.Tick();
    Advance(100);
    tween.Tick();
    Advance(200);
    tween.Tick();
    // The unconfigured duration is 2'500'000 units, or 250 ms, so the tick at 300 ms reports the
    // duration and not 3'000'000.
    EXPECT_EQ(tween.values, (std::vector<int32_t>{0, 1'000'000, 2'500'000}));
    // The timer is stopped before OnFinished is called.
    EXPECT_EQ(tween.calls, (Calls{"keep 1", "stopTimer", "finished 1"}));
    EXPECT_EQ(tween.running(), 0);
}

TEST_F(TweenTest, ReversingHalfwayContinuesFromTheMirroredPosition)
{
    RecordingTween tween;
    tween.Configure(10'000'000, 0, 0, 0, 1);
    tween.Run(1);
    Advance(500);
    tween.Tick();
    tween.calls.clear();
    // Turning round in mid-run keeps the timer going: OnReverse comes alone, with no second
    // OnStart or StartTimer.
    tween.Run(0);
    EXPECT_EQ(tween.calls, (Calls{"reverse 0"}));
    Advance(100);
    tween.Tick();
    // Reversed at 5'000'000 of 10'000'000, the value falls by the 1'000'000 units that 100 ms add,
    // to 4'000'000.
    EXPECT_EQ(tween.values, (std::vector<int32_t>{5'000'000, 4'000'000}));
}

TEST_F(TweenTest, AFinishedForwardRunRestartsOnlyAfterFinishingBackwards)
{
    RecordingTween tween;
    tween.Run(1);
    Advance(300);
    tween.Tick();
    tween.calls.clear();
    tween.Run(1);
    EXPECT_TRUE(tween.calls.empty());
    EXPECT_EQ(tween.running(), 0);

    // Finishing in the other direction changes the stored direction, which calls OnFinished and
    // lets Run(1) start again.
    tween.Finish(0);
    tween.Run(1);
    EXPECT_EQ(tween.calls, (Calls{"finished 0", "start 1", "startTimer"}));
    EXPECT_EQ(tween.running(), 1);

    // The controls' one way to run forwards again, whatever the last direction was.
    Advance(300);
    tween.Tick();
    tween.calls.clear();
    tween.Restart();
    EXPECT_EQ(tween.calls, (Calls{"finished 0", "start 1", "startTimer"}));
}

TEST_F(TweenTest, FinishingARunningTweenStopsItsTimer)
{
    RecordingTween tween;
    tween.Run(1);
    tween.calls.clear();
    tween.Finish(1);
    // OnStopped's default asks KeepRunning; the direction did not change, so no OnFinished.
    EXPECT_EQ(tween.calls, (Calls{"keep 1", "stopTimer"}));
    EXPECT_EQ(tween.running(), 0);
}

TEST_F(TweenTest, TheEnvelopeLevelFollowsRampInPlateauAndRampOut)
{
    // Durations 10,000 times those of the level table (1 ms steps of the manual clock).
    RecordingTween tween;
    // The ramp-in covers 0 to 100 ms, the plateau lasts until 800 ms and the ramp-out takes the
    // last 200 ms.
    tween.Configure(10'000'000, 1, 1'000'000, 2'000'000, 1);
    tween.RampTo(0);
    struct Case {
        int64_t atMs;
        int32_t level;
    };
    // Levels run from 0 to 256. At 50 ms half the ramp-in is done, 256 * 50 / 100 = 128; at 900 ms
    // half the ramp-out is left, again 128. Past the end the level stays 0.
    const Case cases[] = {{0, 0}, {50, 128}, {100, 256}, {799, 256}, {900, 128}, {1'000, 0}, {1'100, 0}};
    int64_t now = 0;
    for (const Case& c : cases) {
        // The cases hold absolute times, but the clock takes steps, so `now` remembers the
        // previous case.
        Advance(c.atMs - now);
        now = c.atMs;
        EXPECT_EQ(tween.GetLevel(), c.level) << c.atMs << " ms";
    }
}

TEST_F(TweenTest, HoldAndReleaseMoveTheEnvelopeClock)
{
    RecordingTween tween;
    tween.Configure(10'000'000, 1, 1'000'000, 2'000'000, 1);
    tween.RampTo(0);
    EXPECT_EQ(tween.calls, (Calls{"startTimer"}));
    Advance(400);
    EXPECT_EQ(tween.HoldPlateau(), 0); // before the plateau's middle (450 ms)
    Advance(100);
    EXPECT_EQ(tween.HoldPlateau(), 1);
    // A successful hold sets the clock back to the end of the ramp-in, so the plateau starts over.
    EXPECT_EQ(tween.GetElapsed(), 1'000'000);

    // Release at level 128 (50 ms into the ramp-in) falls from 128 along the ramp-out.
    tween.RampTo(0);
    tween.JumpToEnd();
    EXPECT_EQ(tween.running(), 0);
    tween.RampTo(0);
    Advance(50);
    tween.Tick();
    ASSERT_EQ(tween.GetLevel(), 128);
    tween.Release();
    // Release picks the ramp-out point with the same level: 10'000'000 - 2'000'000 * 128 / 256 =
    // 9'000'000. The level therefore does not jump.
    EXPECT_EQ(tween.GetElapsed(), 9'000'000);
    EXPECT_EQ(tween.GetLevel(), 128);
    Advance(50);
    EXPECT_EQ(tween.GetLevel(), 64);
}

TEST_F(TweenTest, AnEnvelopeRunEndsWithoutOnFinishedUnlessKeptRunning)
{
    RecordingTween tween;
    tween.Configure(10'000'000, 1, 1'000'000, 2'000'000, 1);
    tween.RampTo(0);
    // While the answer is 1, a tick at the end of the duration leaves the tween running; the next
    // tick asks again.
    tween.keepEnvelope = 1;
    Advance(1'000);
    tween.Tick();
    EXPECT_EQ(tween.running(), 1);
    tween.keepEnvelope = 0;
    tween.Tick();
    EXPECT_EQ(tween.running(), 0);
    EXPECT_EQ(tween.calls, (Calls{"startTimer", "stopTimer"}));
    // Run and Finish belong to plain mode.
    tween.Run(1);
    EXPECT_EQ(tween.running(), 0);
}

TEST_F(TweenTest, ConfigureRaisesZeroDurationsAndRampsToOne)
{
    RecordingTween tween;
    // The zero duration, the zero ramp-in and the negative ramp-out each become 1.
    tween.Configure(0, 1, 0, -5, 0);
    EXPECT_EQ(tween.duration(), 1);
    EXPECT_EQ(tween.rampIn(), 1);
    EXPECT_EQ(tween.rampOut(), 1);
    EXPECT_EQ(tween.tickFlag(), 0);
    EXPECT_EQ(tween.GetLevel(), 0);
}

} // namespace
