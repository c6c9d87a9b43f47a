/*
 * Runs a playback node between fake upstream streams and a fake next node that leads to a fake
 * sound output. Tests add streams, change state or volume, and then read what the clock, the
 * renderer and the video handlers were told. Time stands on a manual clock and the tests deliver
 * the node's events themselves, so a fade ends exactly when FinishTransition is called. The fakes
 * keep their options in static fields, which the fixture resets before each test; a test must set
 * an option before it adds the stream that is to see it.
 */
#include "media/playback/QuellarMediaTransPlayback.h"
#include "os/testing/ManualClock.h"
#include "tests/media/FakeAudio.h"
#include "tests/media/FakeGraph.h"
#include "tests/media/FakeHandlers.h"
#include "tests/media/MediaTestSupport.h"
#include "tests/support/TestModule.h"

#include <gtest/gtest.h>

#include <cstring>

namespace quellar::testing {
namespace {

// The node with the real audio manager in front of the fake sound output, and fake video handlers.
class PlaybackNodeTest : public MediaFixture {
protected:
    // The base registers first, then the options left by an earlier test are cleared. The factory
    // put under the video handler's id makes the node receive fakes, and extraModules_ holds the
    // module once the local pointer is gone.
    void BeforeInitialize(ClassRegistry& registry) override
    {
        MediaFixture::BeforeInitialize(registry);
        FakeVideoHandler::options = {};
        FakeWaveOut::options = {};
        QuellarPtr<TestModule> module(new TestModule);
        module->Add(VideoHandlerInterface::kId, FakeVideoHandler::Make);
        extraModules_.push_back(QuellarPtr<ModuleInterface>(module.get()));
    }

    void SetUp() override
    {
        MediaFixture::SetUp();
        // The raw pointer gives access to the concrete class while nodeView does the owning, so
        // node is valid only as long as nodeView holds it. The renderer and the next node are
        // paired in the same way.
        node = new QuellarMediaTransPlayback;
        nodeView = QuellarPtr<PlaybackNodeInterface>(node);
        ASSERT_TRUE(node->IsComplete());
        // The test pumps the transition events itself.
        node->events()->SetHandler(static_cast<EventSinkInterface*>(node), 1, nullptr);
        renderer = new FakeWaveOut;
        rendererView = QuellarPtr<MediaReceiverInterface>(static_cast<MediaReceiverInterface*>(renderer));
        next = new FakeNextNode;
        nextView = QuellarPtr<MediaTransNodeInterface>(next);
        next->target = rendererView;
        node->Connect(next);
        node->GetClock(clock);
    }

    // References are dropped from the outside in: the next node forgets its streams, then the
    // streams and views go, and the base is torn down last, when no object of this fixture is held
    // here any more.
    void TearDown() override
    {
        next->ForgetStreams();
        streams.clear();
        clock = nullptr;
        nodeView = nullptr;
        nextView = nullptr;
        rendererView = nullptr;
        MediaFixture::TearDown();
    }

    // The stream is stored before the node sees it, because AddStream gets a raw pointer. A
    // refused stream stays in the list too, until TearDown.
    ResultCode Add(QuellarPtr<MediaFormatInterface> type)
    {
        streams.emplace_back(new FakeUpstream(std::move(type)));
        return node->AddStream(streams.back().get());
    }
    ResultCode AddAudio() { return Add(PcmType(types.get(), 2, 44100)); }
    ResultCode AddVideo() { return Add(VideoType(64, 48, FourCC("YV12"))); }

    int32_t HandlerCount()
    {
        QuellarPtr<QuellarSmartArray> handlers;
        node->GetStreamHandlers(handlers);
        return static_cast<SmartCountInterface*>(handlers.get())->Count();
    }

    // Lets the transition's end event fall due and delivers it.
    void FinishTransition()
    {
        // 249 is what TransitionDelayMs gives for 2'500'000, checked in a test below. If the
        // length of the fade changes, both have to change together.
        manual.Advance(249);
        node->events()->DispatchPending(0);
    }

    // Declared first, so it is built before the node pointers and destroyed after them.
    os::testing::ManualClock manual;
    QuellarMediaTransPlayback* node = nullptr;
    QuellarPtr<PlaybackNodeInterface> nodeView;
    FakeWaveOut* renderer = nullptr;
    QuellarPtr<MediaReceiverInterface> rendererView;
    FakeNextNode* next = nullptr;
    QuellarPtr<MediaTransNodeInterface> nextView;
    QuellarPtr<MediaClockInterface> clock;
    std::vector<QuellarPtr<MediaOutputConnectInterface>> streams;
};

// The refusal must leave the first stream untouched: still one handler, and the clock still driven
// by the renderer.
TEST_F(PlaybackNodeTest, ASecondAudioStreamIsRefused)
{
    ASSERT_EQ(AddAudio(), 0);
    EXPECT_EQ(AddAudio(), -30);
    EXPECT_EQ(HandlerCount(), 1);
    EXPECT_TRUE(SameView(clock->GetClockSource(), rendererView.get()));
}

TEST_F(PlaybackNodeTest, ASecondVideoStreamNeedsTheSwitch)
{
    ASSERT_EQ(AddVideo(), 0);
    EXPECT_EQ(AddVideo(), -30);
    // The switch opens one more slot, not an open number: the second stream now fits and the third
    // gets -30 again.
    QueryAs<SecondVideoInterface>(nodeView)->EnableSecondVideo(1);
    ASSERT_EQ(AddVideo(), 0);
    EXPECT_EQ(HandlerCount(), 2);
    EXPECT_EQ(AddVideo(), -30);
    QuellarPtr<VideoHandlerInterface> first;
    node->GetVideoHandler(first);
    ASSERT_EQ(FakeVideoHandler::made.size(), 2u);
    EXPECT_EQ(first.get(), static_cast<VideoHandlerInterface*>(FakeVideoHandler::made[0]));
    // State 0 gives up the handlers. GetVideoHandler must then clear the pointer passed in, which
    // still holds the old handler, and the next stream takes the first slot.
    node->SetState(0);
    node->GetVideoHandler(first);
    EXPECT_FALSE(first);
    EXPECT_EQ(AddVideo(), 0) << "the first video slot is free again";
    node->GetVideoHandler(first);
    EXPECT_EQ(first.get(), static_cast<VideoHandlerInterface*>(FakeVideoHandler::made.back()));
}

TEST_F(PlaybackNodeTest, TheAudioHandlerProvidesTheClockWhateverTheOrder)
{
    for (bool audioFirst : {true, false}) {
        SCOPED_TRACE(audioFirst);
        // Each pass starts with a new node, so the old one is released before its streams are
        // forgotten. With video first, the clock has a video source until the audio stream arrives
        // and must take over.
        nodeView = nullptr;
        next->ForgetStreams();
        next->target = rendererView;
        node = new QuellarMediaTransPlayback;
        nodeView = QuellarPtr<PlaybackNodeInterface>(node);
        node->Connect(next);
        node->GetClock(clock);
        ASSERT_EQ(audioFirst ? AddAudio() : AddVideo(), 0);
        ASSERT_EQ(audioFirst ? AddVideo() : AddAudio(), 0);
        EXPECT_TRUE(SameView(clock->GetClockSource(), rendererView.get()));
        EXPECT_EQ(FakeVideoHandler::made.back()->record.clockUser, nullptr);
    }
}

TEST_F(PlaybackNodeTest, VideoAloneProvidesTheClockWhenItCan)
{
    // Handed over before the stream is added, so that the handler can be given it as its clock
    // user when it becomes the clock's source.
    auto* state = new RecordingStateObject;
    QuellarPtr<DataLackStateInterface> stateView(state);
    node->SetStateObject(state);
    ASSERT_EQ(AddVideo(), 0);
    EXPECT_TRUE(SameView(clock->GetClockSource(), static_cast<VideoHandlerInterface*>(FakeVideoHandler::made.back())));
    EXPECT_TRUE(SameView(FakeVideoHandler::made.back()->record.clockUser, state));

    // Stages name what they remove by the handler's output view.
    EXPECT_EQ(node->RemoveStream(static_cast<MediaOutputConnectInterface*>(FakeVideoHandler::made.back())), 0);
    EXPECT_EQ(HandlerCount(), 0);
    // Read by the handler made next. A handler that cannot provide the clock leaves the clock
    // without a source instead of being forced on it.
    FakeVideoHandler::options.canProvideClock = 0;
    ASSERT_EQ(AddVideo(), 0);
    EXPECT_EQ(clock->GetClockSource(), nullptr);
}

TEST_F(PlaybackNodeTest, SideStreamsGoStraightToTheNextNode)
{
    // A side stream gets no handler and is passed on, while a text type and a null stream are
    // refused with -1.
    QuellarPtr<MediaTypeInterface> side;
    types->NewSideStreamType(side);
    EXPECT_EQ(Add(QuellarPtr<MediaFormatInterface>(side)), 0);
    EXPECT_EQ(next->streams.size(), 1u);
    EXPECT_EQ(HandlerCount(), 0);
    EXPECT_EQ(Add(TypeOf(MediaGuids::MajorText, MediaGuids::Null)), -1);
    EXPECT_EQ(node->AddStream(nullptr), -1);
}

TEST_F(PlaybackNodeTest, PauseAndResumeFadeBehindARendererThatAsks)
{
    // With this option a state change takes two steps. The node reports the new state at once, but
    // the clock stays in Pausing or Resuming until the end event is delivered.
    FakeWaveOut::options.wantsFades = true;
    ASSERT_EQ(AddAudio(), 0);
    node->SetState(2);
    ASSERT_EQ(clock->GetState(), 2);

    node->SetState(1);
    EXPECT_EQ(clock->GetState(), ClockState::Pausing);
    EXPECT_EQ(node->GetState(), 1);
    FinishTransition();
    EXPECT_EQ(clock->GetState(), 1);

    node->SetState(2);
    EXPECT_EQ(clock->GetState(), ClockState::Resuming);
    EXPECT_EQ(node->GetState(), 2);
    FinishTransition();
    EXPECT_EQ(clock->GetState(), 2);

    // A resume while pausing goes straight back; the pause's end event then changes nothing.
    node->SetState(1);
    node->SetState(2);
    EXPECT_EQ(clock->GetState(), 2);
    FinishTransition();
    EXPECT_EQ(clock->GetState(), 2);
    // The single 1 belongs to the pause that ran to its end; the one cut short never reaches the
    // renderer as a 1. The whole list is compared, so an extra call from the late end event would
    // fail here.
    EXPECT_EQ(renderer->With([](FakeWaveOut& r) { return r.states; }),
        (std::vector<int32_t> {2, 2, 1, 2, 2, 2, 2}));
}

TEST_F(PlaybackNodeTest, WithoutTheFadeBitPauseAndResumeAreDirect)
{
    ASSERT_EQ(AddAudio(), 0);
    // No events are pumped in this test, so the clock has to arrive within SetState itself. The
    // unknown state 7 is refused and must leave the clock as it was.
    node->SetState(2);
    node->SetState(1);
    EXPECT_EQ(clock->GetState(), 1);
    node->SetState(2);
    EXPECT_EQ(clock->GetState(), 2);
    EXPECT_EQ(node->SetState(7), -1);
    EXPECT_EQ(clock->GetState(), 2);
}

TEST_F(PlaybackNodeTest, VolumeReachesEveryHandlerAndLaterOnes)
{
    ASSERT_EQ(AddAudio(), 0);
    EXPECT_EQ(QueryAs<VolumeInterface>(nodeView)->SetVolume(101), -1);
    EXPECT_EQ(QueryAs<VolumeInterface>(nodeView)->GetVolume(), 100);
    EXPECT_EQ(QueryAs<VolumeInterface>(nodeView)->SetVolume(0), 0);
    EXPECT_EQ(renderer->With([](FakeWaveOut& r) { return r.volumes.back(); }), 0);
    // The node keeps the volume and passes it to a handler that joins later, once, as the list of
    // exactly one 0 shows.
    ASSERT_EQ(AddVideo(), 0);
    EXPECT_EQ(FakeVideoHandler::made.back()->record.volumes, (std::vector<int32_t> {0}));
}

TEST_F(PlaybackNodeTest, VideoQuestionsWithoutAVideoHandlerGetEmptyAnswers)
{
    uint8_t value[8];
    // Filled with a pattern, and the advice below with 1 and 2, so that an answer the node forgot
    // to write cannot pass for zero.
    std::memset(value, 0xAB, sizeof value);
    QueryAs<VideoSnapshotInterface>(nodeView)->GetPictureAspect(value);
    EXPECT_EQ(value[0] | value[7], 0);
    DropAdvice advice {1, 2};
    QueryAs<FrameDropAdvisorInterface>(nodeView)->ShouldDrop(&advice);
    EXPECT_EQ(advice.drop | advice.lateness, 0);
    EXPECT_EQ(node->IsFed(false), -1);
    EXPECT_EQ(node->IsFed(true), -1);
    // No single number stands for missing video: these two questions answer 1, while IsFed and
    // GetDuration answer -1.
    EXPECT_EQ(node->HasVideoStarted(), 1);
    EXPECT_EQ(node->SyncAudioToVideo(), 1);
    EXPECT_EQ(QueryAs<MediaPositionInterface>(nodeView)->GetDuration(), -1);
}

TEST_F(PlaybackNodeTest, TransitionDelayIsTheSystemsMillisecondRule)
{
    // The results fit a division by 10,000 less one: 250 - 1 = 249. A negative time gives 0, not a
    // negative delay. INT64_MAX acts as INT32_MAX, 214748 - 1 = 214747, so the delay cannot
    // overflow.
    EXPECT_EQ(QuellarMediaTransPlayback::TransitionDelayMs(2'500'000), 249);
    EXPECT_EQ(QuellarMediaTransPlayback::TransitionDelayMs(-5), 0);
    EXPECT_EQ(QuellarMediaTransPlayback::TransitionDelayMs(INT64_MAX), 214747);
}

// The audio slot with a fake, to see what the node tells it.
class PlaybackNodeHoldTest : public PlaybackNodeTest {
protected:
    void BeforeInitialize(ClassRegistry& registry) override
    {
        // The base's registrations are kept, so video stays fake as well; this adds a factory for
        // the audio handler.
        PlaybackNodeTest::BeforeInitialize(registry);
        QuellarPtr<TestModule> module(new TestModule);
        module->Add(AudioHandlerInterface::kId, FakeAudioHandler::Make);
        extraModules_.push_back(QuellarPtr<ModuleInterface>(module.get()));
    }
};

TEST_F(PlaybackNodeHoldTest, HoldIsCountedAndToldOnlyAtItsEdges)
{
    ASSERT_EQ(AddAudio(), 0);
    ASSERT_EQ(FakeAudioHandler::made.size(), 1u);
    // The count goes 1, 2, 1, 0. The handler hears of the step up from 0 and the step back to it,
    // so a caller must release as often as it holds.
    node->HoldAudio(true);
    node->HoldAudio(true);
    node->HoldAudio(false);
    EXPECT_EQ(FakeAudioHandler::made[0]->record.holds, (std::vector<uint8_t> {1}));
    node->HoldAudio(false);
    EXPECT_EQ(FakeAudioHandler::made[0]->record.holds, (std::vector<uint8_t> {1, 0}));
}

} // namespace
} // namespace quellar::testing
