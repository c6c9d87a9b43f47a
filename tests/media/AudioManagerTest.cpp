/*
 * Tests the audio handler that sits between an upstream stream and a renderer: it cuts incoming
 * samples into pieces, passes them on, steers the media clock and reports when the device runs
 * short. The fixture wires it to fakes, and OpenPlaying brings it up in the needed order:
 * connection and clock, then open, then the input type, then the playing state. Time comes from a
 * manual clock and the worker's passes are called by hand, so fades, stalls and underflow happen
 * at exact moments. Results are read back from what the fake renderer recorded.
 */
#include "media/convert/MediaConverterManager.h"
#include "media/playback/MediaAudioManager.h"
#include "os/testing/ManualClock.h"
#include "tests/media/FakeAudio.h"
#include "tests/media/FakeGraph.h"
#include "tests/media/MediaTestSupport.h"
#include "tests/support/ExternalTool.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace quellar::testing {
namespace {

constexpr Ticks kMs = kTicksPerMs;

class AudioManagerTest : public MediaFixture {
protected:
    void SetUp() override
    {
        MediaFixture::SetUp();
        // The options are static and outlive a test, so a refusal or fade set by one test would
        // leak into the next without this reset.
        FakeWaveOut::options = {};
        // The view owns the object, and the plain pointer beside it reaches the fake's own
        // members. The handler and the next node are kept the same way, so the plain pointers must
        // not be used after TearDown clears the views.
        renderer = new FakeWaveOut;
        rendererView = QuellarPtr<MediaReceiverInterface>(static_cast<MediaReceiverInterface*>(renderer));
        handler = new MediaAudioManager;
        handlerView = QuellarPtr<AudioHandlerInterface>(handler);
        clock = Create<MediaClockInterface>();
        ASSERT_TRUE(clock);
        next = new FakeNextNode;
        nextView = QuellarPtr<MediaTransNodeInterface>(next);
        // The renderer the handler will find behind the next node.
        next->target = rendererView;
    }

    void TearDown() override
    {
        // The handler goes first, while the upstream, the next node, the renderer and the clock it
        // was linked to still exist.
        handlerView = nullptr;
        upstream = nullptr;
        // Has to come before nextView is cleared, because `next` does not keep the node alive.
        next->ForgetStreams();
        nextView = nullptr;
        rendererView = nullptr;
        clock = nullptr;
        MediaFixture::TearDown();
    }

    QuellarPtr<MediaFormatInterface> Pcm(uint16_t channels, uint32_t rate) { return PcmType(types.get(), channels, rate); }

    // Opens the handler on a 44,100 Hz stereo stream, playing, with the clock.
    void OpenPlaying()
    {
        const auto type = Pcm(2, 44100);
        upstream = QuellarPtr<MediaOutputConnectInterface>(new FakeUpstream(type));
        // The connection and the clock come before Open, and the type after it: SetInputType
        // answers -1 as long as there is no renderer. A failed ASSERT in this helper leaves the
        // helper but not the calling test.
        handler->Connect(next);
        handler->SetClock(clock.get());
        ASSERT_EQ(handler->Open(upstream.get()), 0);
        ASSERT_EQ(handler->SetInputType(type.get()), 0);
        handler->SetState(2);
        clock->SetState(2);
    }

    // Makes the renderer the clock's source, so that the handler provides the clock.
    void ProvideClock() { clock->SetClockSource(rendererView.get()); }

    std::vector<RenderedSample> Samples()
    {
        return renderer->With([](FakeWaveOut& r) { return r.samples; });
    }

    int32_t LastVolume()
    {
        // -1 means that no volume has been set, which keeps it apart from a real volume of 0.
        return renderer->With([](FakeWaveOut& r) { return r.volumes.empty() ? -1 : r.volumes.back(); });
    }

    // Moves only when a test advances it, in milliseconds.
    os::testing::ManualClock manual;
    FakeWaveOut* renderer = nullptr;
    QuellarPtr<MediaReceiverInterface> rendererView;
    MediaAudioManager* handler = nullptr;
    QuellarPtr<AudioHandlerInterface> handlerView;
    QuellarPtr<MediaClockInterface> clock;
    FakeNextNode* next = nullptr;
    QuellarPtr<MediaTransNodeInterface> nextView;
    QuellarPtr<MediaOutputConnectInterface> upstream;
};

TEST(AudioPieceBytesTest, WholeBlocksOfOneToleranceOrWholeSamples)
{
    struct Case {
        Ticks tolerance;
        uint32_t rate;
        uint32_t blockAlign;
        int32_t bytes;
    };
    // A tolerance of 1,250,000 ticks is 125 ms. At 44,100 Hz that is 5,512.5 samples, cut to 5,512
    // whole ones of 4 bytes: 22,048. At 22,050 Hz it is 2,756 samples of 2 bytes: 5,512. A zero
    // block size or tolerance gives 0, and so do products too large to be held, rather than a
    // wrapped number.
    const Case cases[] = {
        {1'250'000, 44100, 4, 22048},
        {1'250'000, 22050, 2, 5512},
        {1'250'000, 44100, 0, 0},
        {0, 44100, 4, 0},
        {1'250'000, 0xFFFFFFFFu, 0xFFFF, 0},
        {INT64_MAX, 44100, 4, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AudioPieceBytes(c.tolerance, c.rate, c.blockAlign), c.bytes) << c.rate << " " << c.blockAlign;
}

TEST_F(AudioManagerTest, CutsSamplesIntoPiecesOneToleranceApart)
{
    OpenPlaying();
    std::vector<uint8_t> data(3 * 22048 + 100);
    // The pattern differs between piece starts: piece 0 begins with 0, while byte 22,048 is 224. A
    // piece copied from the wrong offset therefore shows up in the last check.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i * 7);
    ASSERT_EQ(handler->Receive(data.data(), static_cast<int32_t>(data.size()), 1000 * kMs, 0), 0);
    const auto samples = Samples();
    ASSERT_EQ(samples.size(), 4u);
    const int32_t sizes[] = {22048, 22048, 22048, 100};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(samples[i].bytes.size(), static_cast<size_t>(sizes[i]));
        // Starts step by the tolerance, giving 1000, 1125, 1250 and 1375 ms, although 22,048 bytes
        // play for slightly less than 125 ms. The 100 bytes left over form a short piece of their
        // own.
        EXPECT_EQ(samples[i].start, 1000 * kMs + static_cast<Ticks>(i) * 125 * kMs);
    }
    EXPECT_EQ(samples[1].bytes[0], data[22048]);
}

TEST_F(AudioManagerTest, FfmpegSineReachesTheRendererByteForByte)
{
    TempFolder folder;
    RunTool(std::string("sh '") + QUELLAR_MEDIA_TEST_DIR + "/make-test-media.sh' '" + folder.path().string() + "'");
    std::ifstream in(folder.path() / "sine.s16", std::ios::binary);
    const std::vector<uint8_t> pcm((std::istreambuf_iterator<char>(in)), {});
    // One second of 16-bit stereo at 44,100 Hz.
    ASSERT_EQ(pcm.size(), 44100u * 4);

    OpenPlaying();
    // Uneven on purpose: some sizes end in the middle of a 4-byte sample, and 30000 and 50001
    // exceed a single piece. The list is reused until the data runs out, with the last portion
    // clipped to what remains.
    const size_t sizes[] = {1, 4095, 30000, 17, 22048, 50001};
    size_t at = 0;
    for (size_t i = 0; at < pcm.size(); ++i) {
        const size_t n = std::min(sizes[i % std::size(sizes)], pcm.size() - at);
        ASSERT_EQ(handler->Receive(pcm.data() + at, static_cast<int32_t>(n), static_cast<Ticks>(at) * kMs, 0), 0);
        at += n;
    }
    std::vector<uint8_t> rendered;
    for (const RenderedSample& sample : Samples())
        rendered.insert(rendered.end(), sample.bytes.begin(), sample.bytes.end());
    EXPECT_TRUE(rendered == pcm);
}

// Beyond the tolerance the clock jumps to the device; nearer, it moves halfway once it is more
// than 10 ms away, so that pictures, which follow the clock, stay with the sound the device plays.
TEST_F(AudioManagerTest, ClockFollowsTheDeviceBeyondTenMilliseconds)
{
    struct Case {
        Ticks behind;
        Ticks expected;
    };
    // The piece is due at 1000 ms. With the device 100 ms behind, the clock goes halfway, to 950;
    // 200 ms is more than the 125 ms tolerance, so it jumps to the device at 800. At 50 and 12 ms
    // behind it moves to 975 and 994, and at 8 ms it is left alone.
    const Case cases[] = {
        {100 * kMs, 950 * kMs},
        {200 * kMs, 800 * kMs},
        {50 * kMs, 975 * kMs},
        {12 * kMs, 994 * kMs},
        {8 * kMs, 1000 * kMs},
    };
    OpenPlaying();
    ProvideClock();
    const uint8_t piece[4] = {};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.behind);
        renderer->With([&](FakeWaveOut& r) { return r.position = 1000 * kMs - c.behind; });
        // The flush and the reset make each case start afresh; otherwise the clock corrected by
        // the previous case would be the starting point of this one.
        handler->Flush();
        clock->ResetTime();
        ASSERT_EQ(handler->Receive(piece, 4, 1000 * kMs, 0), 0);
        EXPECT_EQ(clock->GetTime(), c.expected);
    }
}

TEST_F(AudioManagerTest, AudioBeforeTheStartTimeIsDropped)
{
    OpenPlaying();
    // The limit itself still belongs to the playback: the piece at 999 ms is dropped, and the one
    // at exactly 1000 ms is kept.
    handler->SetStartTime(1000 * kMs);
    const uint8_t piece[4] = {1, 2, 3, 4};
    handler->Receive(piece, 4, 999 * kMs, 0);
    handler->Receive(piece, 4, 1000 * kMs, 0);
    handler->Receive(piece, 4, 1001 * kMs, 0);
    const auto samples = Samples();
    ASSERT_EQ(samples.size(), 2u);
    EXPECT_EQ(samples[0].start, 1000 * kMs);
    EXPECT_EQ(samples[1].start, 1001 * kMs);
}

TEST_F(AudioManagerTest, EndOfStreamReachesTheStateObjectAndTheRenderer)
{
    OpenPlaying();
    auto* state = new RecordingStateObject;
    QuellarPtr<DataLackStateInterface> stateView(state);
    handler->SetClockUser(state);
    // The end of the stream is a call without data that carries a flag. It must not be mistaken
    // for an empty sample and dropped, since the renderer has to learn of the end as well.
    EXPECT_EQ(handler->Receive(nullptr, 0, 5000 * kMs, SampleFlags::EndOfStream), 0);
    EXPECT_EQ(state->ended, 1);
    const auto samples = Samples();
    ASSERT_EQ(samples.size(), 1u);
    EXPECT_FALSE(samples[0].hadData);
    EXPECT_EQ(samples[0].flags, SampleFlags::EndOfStream);
    // The state object lives as long as this test's stateView, while the handler lives until
    // TearDown, so the handler is told to let go first.
    handler->SetClockUser(nullptr);
}

TEST_F(AudioManagerTest, VolumeFadesOverPauseAndResume)
{
    OpenPlaying();
    struct Step {
        int32_t clockState;
        Ticks advance;
        int32_t volume;
    };
    // Each transition starts at the step that enters its state.
    const Step steps[] = {
        {ClockState::Pausing, 0, 100},
        {ClockState::Pausing, 125 * kMs, 50},
        {ClockState::Pausing, 125 * kMs, 0},
        {ClockState::Resuming, 0, 0},
        {ClockState::Resuming, 125 * kMs, 50},
        {ClockState::Resuming, 125 * kMs, 100},
    };
    int32_t current = ClockState::Playing;
    for (const Step& step : steps) {
        // The transition is started on entering a state only. Starting it again at the later steps
        // would restart the fade, and the volume would not get past its first value.
        if (step.clockState != current) {
            clock->SetState(step.clockState);
            clock->StartTransition();
            current = step.clockState;
        }
        manual.Advance(static_cast<int64_t>(step.advance / kMs));
        handler->RunWorkerPass();
        EXPECT_EQ(LastVolume(), step.volume) << step.clockState << " +" << step.advance / kMs;
    }
    handler->SetVolume(80);
    clock->SetState(ClockState::Playing);
    // Emptied so that the 80 must come from the worker pass and not from the SetVolume call above;
    // a pass that set nothing would read as -1.
    renderer->With([](FakeWaveOut& r) { r.volumes.clear(); return 0; });
    handler->RunWorkerPass();
    EXPECT_EQ(LastVolume(), 80);
}

TEST_F(AudioManagerTest, UnderflowIsReportedWithdrawnAndRecovered)
{
    OpenPlaying();
    ProvideClock();
    auto* state = new RecordingStateObject;
    QuellarPtr<DataLackStateInterface> stateView(state);
    handler->SetClockUser(state);
    const uint8_t piece[4] = {};
    // The handler needs a first sample here: running short is tested as the loss of a flow that
    // had begun.
    handler->Receive(piece, 4, 1000 * kMs, 0);
    handler->RunWorkerPass();
    EXPECT_TRUE(state->Lack3().empty()) << "the queue is not short yet";

    renderer->With([](FakeWaveOut& r) { return r.isShort = true; });
    handler->RunWorkerPass();
    EXPECT_EQ(state->Lack3(), (std::vector<int32_t> {1}));
    EXPECT_EQ(handler->IsAudioFlowing(), 0);

    renderer->With([](FakeWaveOut& r) { return r.isShort = false; });
    handler->RunWorkerPass();
    EXPECT_EQ(state->Lack3(), (std::vector<int32_t> {1, -1}));

    renderer->With([](FakeWaveOut& r) { return r.isShort = true; });
    handler->RunWorkerPass();
    // Leaving the state object while a shortage is reported takes the report back, so the entries
    // add up to zero and the object is not left waiting for data.
    handler->SetClockUser(nullptr);
    EXPECT_EQ(state->Lack3(), (std::vector<int32_t> {1, -1, 1, -1}));
}

TEST_F(AudioManagerTest, IsFedAfterTheStallTimeout)
{
    OpenPlaying();
    handler->SetStallTimeout(1000);
    const uint8_t piece[4] = {};
    handler->Receive(piece, 4, 0, 0);
    manual.Advance(1000);
    // The timeout is inclusive: at 1000 ms the handler still counts as fed, at 1001 ms no longer.
    EXPECT_EQ(handler->IsFed(), 1);
    manual.Advance(1);
    EXPECT_EQ(handler->IsFed(), 0);
    handler->SetState(1);
    // In state 1 no data is expected, so an old last sample does not count as a stall. After the
    // return to state 2, a new sample restarts the measure.
    EXPECT_EQ(handler->IsFed(), 1);
    handler->SetState(2);
    handler->Receive(piece, 4, 0, 0);
    EXPECT_EQ(handler->IsFed(), 1);
}

TEST_F(AudioManagerTest, TypesAndVolumesReportTheRenderersAnswer)
{
    EXPECT_EQ(handler->SetInputType(Pcm(2, 44100).get()), -1) << "no renderer";
    OpenPlaying();
    EXPECT_EQ(handler->SetInputType(Pcm(1, 22050).get()), 0);
    FakeWaveOut::options.refuse = true;
    EXPECT_EQ(handler->SetInputType(Pcm(2, 48000).get()), -1);
    EXPECT_EQ(handler->SetVolume(101), -1);
    // The refused 101 leaves the old volume of 100 in force.
    EXPECT_EQ(handler->GetVolume(), 100);
    EXPECT_EQ(handler->SetVolume(30), 0);
    EXPECT_EQ(LastVolume(), 30);
}

TEST_F(AudioManagerTest, AnUnconvertedStageKeepsATypeTheRendererTook)
{
    OpenPlaying();
    auto stage = Create<ConverterStageInterface>();
    ASSERT_TRUE(stage);
    stage->SetConversionFlags(0, 1);
    QueryAs<MediaOutputConnectInterface>(stage)->ConnectOutput(handler);
    const auto changed = Pcm(1, 32000);
    EXPECT_EQ(stage->SetInputType(changed.get()), 0);
    QuellarPtr<MediaFormatInterface> output;
    QueryAs<MediaOutputTypeInterface>(stage)->GetOutputType(output);
    // Compares the objects, not their contents: the stage hands on the very type it was given,
    // because the renderer accepted it.
    EXPECT_EQ(output.get(), changed.get());
}

TEST_F(AudioManagerTest, FlushIsSoftBehindARendererThatFades)
{
    OpenPlaying();
    FakeWaveOut::options.wantsFades = true;
    renderer->With([](FakeWaveOut& r) { return r.queued = 1'000'000; });
    EXPECT_EQ(handler->Flush(), 0);
    renderer->With([](FakeWaveOut& r) { return r.queued = 9'000'000; });
    EXPECT_EQ(handler->Flush(), 0);
    // The soft flush is given what is queued, up to a limit: 1,000,000 passes unchanged, while
    // 9,000,000 is cut to 2,500,000.
    EXPECT_EQ(renderer->With([](FakeWaveOut& r) { return r.softFlushes; }), (std::vector<int32_t> {1'000'000, 2'500'000}));
    EXPECT_EQ(renderer->With([](FakeWaveOut& r) { return r.flushes; }), 0);

    // After the end of the stream nothing is left to fade.
    handler->Receive(nullptr, 0, 0, SampleFlags::EndOfStream);
    EXPECT_EQ(handler->Flush(), 0);
    // This one is a plain flush, although the renderer still wants fades.
    EXPECT_EQ(renderer->With([](FakeWaveOut& r) { return r.flushes; }), 1);
    EXPECT_EQ(handler->HasStarted(), 0);
}

TEST_F(AudioManagerTest, StatusTellsTheLastTimeAndUnderflow)
{
    OpenPlaying();
    const uint8_t piece[4] = {};
    handler->Receive(piece, 4, 1000 * kMs, 0);
    QuellarPtr<QuellarUString> text;
    handler->GetStatusText(text);
    // Compares the first 14 characters, so whatever text follows the time does not matter here.
    EXPECT_EQ(TextOf(text).substr(0, 14), u" Time: 1000 ms");
    // No new sample comes in these 10 ms while the clock plays on, so the last time stays at 1000
    // ms and the text gains the underflow mark.
    manual.Advance(10);
    handler->GetStatusText(text);
    EXPECT_EQ(TextOf(text).substr(0, 26), u" Underflow!  Time: 1000 ms");
    EXPECT_EQ(handler->IsBehindClock(), 1);
}

TEST_F(AudioManagerTest, DisconnectLetsTheRendererGo)
{
    OpenPlaying();
    EXPECT_EQ(handler->Disconnect(), 0);
    EXPECT_EQ(renderer->With([](FakeWaveOut& r) { return r.disconnects; }), 1);
    const uint8_t piece[4] = {};
    // The handler still takes the call, but nothing may reach the renderer it has let go.
    handler->Receive(piece, 4, 0, 0);
    EXPECT_TRUE(Samples().empty());
    EXPECT_EQ(handler->Flush(), -1);
}

TEST_F(AudioManagerTest, StatesReachTheRendererAndGateSamples)
{
    OpenPlaying();
    const uint8_t piece[4] = {};
    handler->SetState(0);
    handler->Receive(piece, 4, 0, 0);
    handler->SetState(6);
    handler->Receive(piece, 4, 0, 0);
    handler->SetMode(4);
    handler->SetState(3);
    handler->Receive(piece, 4, 0, 0);
    handler->SetState(ClockState::Pausing);
    handler->Receive(piece, 4, 0, SampleFlags::Skip);
    handler->Receive(piece, 4, 0, 0);
    const auto samples = Samples();
    // Five samples were sent and a single one arrives.
    ASSERT_EQ(samples.size(), 1u);
    EXPECT_EQ(samples[0].flags, 0x20000u);
    // The first entry comes from OpenPlaying. Neither 0 nor 3 appears although both were set, so
    // the handler translates or withholds states instead of copying them.
    EXPECT_EQ(renderer->With([](FakeWaveOut& r) { return r.states; }), (std::vector<int32_t> {2, 6, 1, 2}));
}

} // namespace
} // namespace quellar::testing
