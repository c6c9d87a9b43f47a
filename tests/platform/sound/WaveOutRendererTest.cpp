/*
 * Drives the WaveOut renderer against a test device that records what is written and, unless told
 * to complete on write, keeps buffers queued until the test completes them. Setting an input type
 * opens the device with eight buffers of about an eighth of a second; Receive fills them, writes
 * the full ones and blocks while all eight are queued. Tests in which Receive must block therefore
 * run it on a second thread and complete buffers or stop the renderer from the first. The state
 * codes used are 0 closed, 1 paused, 2 playing and 6 flushing. A result of -1 is not always a
 * failure: stopping and flushing return it too.
 */
#include "kernel/services/QuellarServices.h"
#include "tests/platform/WaveOutFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace quellar;
using namespace quellar::testing;

namespace {

// The size is in bytes, not samples. Zero bytes are silence in signed 16-bit PCM, the format
// nearly all these tests open.
std::vector<uint8_t> Silence(size_t bytes)
{
    return std::vector<uint8_t>(bytes, 0);
}

// Adds nothing to the fixture; it only gives the suite its own name. The device, services, clock
// and log helpers are inherited.
class WaveOutRendererTest : public WaveOutFixture { };

TEST_F(WaveOutRendererTest, BuffersAreAnEighthOfASecond)
{
    struct Case {
        uint32_t rate, blockAlign, samples, bytes;
        Ticks duration;
    };
    // Samples are the rate over 8, rounded down, and the duration comes from that rounded count:
    // 44100 / 8 gives 5512, times 4 bytes is 22048, and 5512 / 44100 s is 1,249,886 ticks of 100
    // ns. At 8000 Hz nothing is lost: 1000 samples last exactly 1,250,000 ticks.
    for (const Case& c : { Case { 44100, 4, 5512, 22048, 1'249'886 }, Case { 8000, 2, 1000, 2000, 1'250'000 } }) {
        const auto layout = WaveOutRenderer::LayoutFor(c.rate, c.blockAlign);
        EXPECT_EQ(layout.samplesPerBuffer, c.samples) << c.rate;
        EXPECT_EQ(layout.bytesPerBuffer, c.bytes) << c.rate;
        EXPECT_EQ(layout.bufferDuration, c.duration) << c.rate;
    }
}

TEST_F(WaveOutRendererTest, OpeningLogsTheFormatAndCountsTheBuffersUntilClose)
{
    RendererRef renderer(device_);
    // Taken after the renderer exists, so the difference below counts only what opening the format
    // adds.
    const int32_t before = services().systemObjectBytes();
    ASSERT_EQ(renderer->SetInputType(AudioType(44100, 2).get()), 0);
    EXPECT_TRUE(LoggedLine(u"WaveOut: InitWaveOut:44100x2"));
    EXPECT_EQ(services().systemObjectBytes() - before, 8 * 22048);
    EXPECT_EQ(renderer->GetState(), 2);
    EXPECT_EQ(device_.format().rate, 44100u);
    EXPECT_EQ(device_.format().channels, 2);
    // One bit per speaker: front left (1) and front right (2) give 3 for stereo.
    EXPECT_EQ(renderer->GetChannelMask(), 3);

    const auto block = Silence(22048);
    // Exactly one buffer of data, so it reaches the device within this call instead of waiting for
    // more.
    ASSERT_EQ(renderer->Receive(block.data(), 22048, 0, 0), 0);
    ASSERT_EQ(device_.Writes().size(), 1u);
    EXPECT_EQ(device_.Writes()[0].size(), 22048u);

    // Stopping returns -1 although it works: the memory count falls back, the device is closed
    // once and later data is refused.
    EXPECT_EQ(renderer->SetState(0), -1);
    EXPECT_EQ(services().systemObjectBytes(), before);
    EXPECT_EQ(device_.calls().closes, 1);
    EXPECT_EQ(renderer->Receive(block.data(), 22048, 0, 0), -1);
}

TEST_F(WaveOutRendererTest, MonoHasTheCentreSpeaker)
{
    RendererRef renderer(device_);
    ASSERT_EQ(renderer->SetInputType(AudioType(8000, 1).get()), 0);
    EXPECT_EQ(renderer->GetChannelMask(), 4);
}

TEST_F(WaveOutRendererTest, FormatsTheDeviceCannotPlayLeaveItClosed)
{
    struct Case {
        uint32_t rate, channels, bits;
    };
    // Six channels; a rate that gives no samples per buffer; a block align of 0 (no bits).
    for (const Case& c : { Case { 48000, 6, 16 }, Case { 7, 2, 16 }, Case { 44100, 2, 0 } }) {
        // A new renderer for each case, so no case depends on the state an earlier one left.
        RendererRef renderer(device_);
        EXPECT_EQ(renderer->SetInputType(AudioType(c.rate, c.channels, c.bits).get()), -1) << c.rate;
        const auto block = Silence(64);
        EXPECT_EQ(renderer->Receive(block.data(), 64, 0, 0), -1);
        EXPECT_EQ(renderer->GetState(), 0);
    }
    EXPECT_TRUE(LoggedLine(u"WaveOut: InitWaveOut failed"));
    // The count covers all three cases: unplayable formats are turned down before the device is
    // asked to open.
    EXPECT_EQ(device_.calls().opens, 0);

    // A refused format also closes a device that was open.
    RendererRef renderer(device_);
    ASSERT_EQ(renderer->SetInputType(AudioType(8000, 1).get()), 0);
    // From here the format itself is playable and it is the device that refuses. The old device
    // has to be closed before the new open is tried, so the renderer ends up closed, not back on
    // 8000 Hz.
    device_.refuseOpen = true;
    EXPECT_EQ(renderer->SetInputType(AudioType(16000, 1).get()), -1);
    EXPECT_EQ(device_.calls().closes, 1);
    EXPECT_EQ(renderer->GetStreamFlags(), 4);
}

TEST_F(WaveOutRendererTest, PrefersSixteenBitPcmAtOneOfThreeRates)
{
    RendererRef renderer(device_);
    struct Case {
        uint32_t rate, channels, preferredRate, preferredChannels;
    };
    // The preferred rate is the lowest of 16000, 32000 and 44100 that is not below the input's,
    // and 44100 for anything higher. So 11025 becomes 16000, 22050 becomes 32000, while 32001 just
    // misses 32000 and becomes 44100. Six channels come down to two; mono stays mono.
    for (const Case& c : { Case { 48000, 6, 44100, 2 }, Case { 11025, 2, 16000, 2 }, Case { 16000, 2, 16000, 2 },
             Case { 32001, 2, 44100, 2 }, Case { 96000, 2, 44100, 2 }, Case { 22050, 1, 32000, 1 } }) {
        QuellarPtr<MediaFormatInterface> preferred;
        renderer->GetPreferredType(preferred, AudioType(c.rate, c.channels).get());
        QuellarPtr<AudioFormatInterface> audio;
        Create<MediaTypeConstructorInterface>()->GetAudioFormat(audio, preferred.get());
        ASSERT_TRUE(audio) << c.rate;
        EXPECT_EQ(audio->GetRecord()->samplesPerSec, c.preferredRate) << c.rate;
        EXPECT_EQ(audio->GetRecord()->channels, c.preferredChannels) << c.rate;
        EXPECT_EQ(audio->GetRecord()->bitsPerSample, 16u) << c.rate;
    }
    QuellarPtr<MediaFormatInterface> none;
    VideoPictureRecord picture {};
    // A valid video type has no audio format to derive a preference from, so it is turned down
    // just as a null type is.
    picture.kind = 1;
    picture.width = 16;
    picture.height = 16;
    QuellarPtr<VideoFormatInterface> video;
    Create<MediaTypeConstructorInterface>()->NewVideoFormat(video, &picture);
    EXPECT_FALSE(renderer->GetPreferredType(none, QueryAs<MediaFormatInterface>(video).get()));
    EXPECT_FALSE(renderer->GetPreferredType(none, nullptr));
}

TEST_F(WaveOutRendererTest, ABufferIsWrittenOnlyWhenFull)
{
    RendererRef renderer(device_);
    // 16,000 Hz mono: 4,000 bytes a buffer.
    ASSERT_EQ(renderer->SetInputType(AudioType(16000, 1).get()), 0);
    const auto piece = Silence(1000);
    // Each piece is 500 samples, or 312,500 ticks at 16,000 Hz, so the times follow on without a
    // gap. Three pieces make 3000 of the 4000 bytes and must not reach the device yet.
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(renderer->Receive(piece.data(), 1000, i * 312'500, 0), 0);
        EXPECT_TRUE(device_.Writes().empty());
    }
    ASSERT_EQ(renderer->Receive(piece.data(), 1000, 937'500, 0), 0);
    ASSERT_EQ(device_.Writes().size(), 1u);
    EXPECT_EQ(device_.Writes()[0].size(), 4000u);
}

TEST_F(WaveOutRendererTest, TheSameFormatKeepsTheDeviceAndItsSound)
{
    RendererRef renderer(device_);
    ASSERT_EQ(renderer->SetInputType(AudioType(8000, 1).get()), 0);
    const auto block = Silence(2000);
    ASSERT_EQ(renderer->Receive(block.data(), 2000, 0, 0), 0);
    // Setting an equal format again must not reopen or reset the device, as that would cut off the
    // block still queued.
    ASSERT_EQ(renderer->SetInputType(AudioType(8000, 1).get()), 0);
    EXPECT_EQ(device_.calls().opens, 1);
    EXPECT_EQ(device_.calls().resets, 0);
    EXPECT_EQ(device_.Queued(), 1u);

    // Another format opens the device again.
    ASSERT_EQ(renderer->SetInputType(AudioType(16000, 1).get()), 0);
    EXPECT_EQ(device_.calls().opens, 2);
    // The block queued in the old format is gone: reopening does not carry it over.
    EXPECT_EQ(device_.Queued(), 0u);
}

TEST_F(WaveOutRendererTest, StateChanges)
{
    RendererRef renderer(device_);
    EXPECT_EQ(renderer->SetState(1), -1) << "stopped";
    EXPECT_EQ(renderer->SetState(2), -1) << "stopped";
    // Flushing a closed renderer leaves nothing to pause or play.
    EXPECT_EQ(renderer->SetState(6), -1);
    EXPECT_EQ(renderer->SetState(1), -1);
    EXPECT_EQ(renderer->SetState(2), -1);
    ASSERT_EQ(renderer->SetInputType(AudioType(8000, 1).get()), 0);
    // Codes that are not accepted return -1 and leave the renderer playing.
    for (int32_t code : { 3, 4, 5, 7 }) {
        EXPECT_EQ(renderer->SetState(code), -1);
        EXPECT_EQ(renderer->GetState(), 2);
    }
    // Asking for the state already held succeeds without reaching the device: two requests to
    // pause make one device pause, and only the play that follows a pause makes a restart.
    EXPECT_EQ(renderer->SetState(2), 0);
    EXPECT_EQ(renderer->SetState(1), 0);
    EXPECT_EQ(renderer->SetState(1), 0);
    EXPECT_EQ(device_.calls().pauses, 1);
    EXPECT_EQ(renderer->SetState(2), 0);
    EXPECT_EQ(device_.calls().restarts, 1);

    // Flushing: every piece is dropped at once until playing again.
    const auto block = Silence(2000);
    EXPECT_EQ(renderer->SetState(6), -1);
    EXPECT_EQ(renderer->GetState(), 6);
    // Ten full blocks are more than the eight buffers, and nothing completes them, so a renderer
    // that queued them would also hang here.
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(renderer->Receive(block.data(), 2000, 0, 0), 0);
    EXPECT_TRUE(device_.Writes().empty());
    EXPECT_EQ(renderer->SetState(2), 0);
    EXPECT_EQ(renderer->Receive(block.data(), 2000, 0, 0), 0);
    EXPECT_EQ(device_.Writes().size(), 1u);

    // Disconnecting closes the renderer and, like stopping, returns -1.
    EXPECT_EQ(renderer->Disconnect(), -1);
    EXPECT_EQ(renderer->GetState(), 0);
}

TEST_F(WaveOutRendererTest, StopWakesAReceiveThatWaitsForAFreeBuffer)
{
    RendererRef renderer(device_);
    ASSERT_EQ(renderer->SetInputType(AudioType(8000, 1).get()), 0);
    // Nine buffers: the ninth finds all eight queued and a device that completes none.
    const auto data = Silence(9 * 2000);
    // Starts at 1, which is neither of the results expected from Receive, so a value that was
    // never set shows up. It is read only after the join and needs no lock.
    ResultCode received = 1;
    std::thread audio([&] { received = renderer->Receive(data.data(), static_cast<int32_t>(data.size()), 0, 0); });
    // Waits until the thread has used up every buffer. Stopping sooner could close the renderer
    // before Receive had anything to wait for.
    while (device_.Queued() < 8)
        std::this_thread::yield();
    // This has to get through while the other thread is inside Receive; if it did not wake that
    // thread, the join below would never return.
    EXPECT_EQ(renderer->SetState(0), -1);
    audio.join();
    // A Receive interrupted by a stop reports 0, unlike one that starts on a closed renderer,
    // which gets -1. The ninth block is never written.
    EXPECT_EQ(received, 0);
    EXPECT_EQ(device_.Writes().size(), 8u);
}

TEST_F(WaveOutRendererTest, AReceiveGoesOnAsBuffersComeBack)
{
    RendererRef renderer(device_);
    ASSERT_EQ(renderer->SetInputType(AudioType(8000, 1).get()), 0);
    const auto data = Silence(10 * 2000);
    ResultCode received = 1;
    std::thread audio([&] { received = renderer->Receive(data.data(), static_cast<int32_t>(data.size()), 0, 0); });
    // Writes counts everything ever written, Queued only what is not yet completed. Ten blocks
    // through eight buffers need at least two to be reused, and after the tenth write Receive has
    // no data left to wait for.
    while (device_.Writes().size() < 10) {
        device_.Complete(1);
        std::this_thread::yield();
    }
    audio.join();
    EXPECT_EQ(received, 0);
}

TEST_F(WaveOutRendererTest, PositionIsTheEndLessWhatIsQueued)
{
    RendererRef renderer(device_);
    ASSERT_EQ(renderer->SetInputType(AudioType(8000, 1).get()), 0);
    const auto block = Silence(2000);
    EXPECT_EQ(renderer->GetRenderedTime(), -1);
    // Times are in ticks of 100 ns, so each 2000-byte block lasts 1,250,000 and the three start
    // times below follow on exactly.
    ASSERT_EQ(renderer->Receive(block.data(), 2000, 10'000'000, 0), 0);
    EXPECT_EQ(renderer->GetRenderedTime(), -1) << "one buffer queued";
    ASSERT_EQ(renderer->Receive(block.data(), 2000, 11'250'000, 0), 0);
    ASSERT_EQ(renderer->Receive(block.data(), 2000, 12'500'000, 0), 0);
    // The end is 13.75 s; three buffers of 1.25 s are still to be heard.
    EXPECT_EQ(renderer->GetRenderedTime(), 10'000'000);
    device_.Complete(1);
    EXPECT_EQ(renderer->GetRenderedTime(), 11'250'000);
    // Half of the buffer being played has been heard: the time is what is heard, not the
    // buffer's start.
    device_.Hear(500);
    EXPECT_EQ(renderer->GetRenderedTime(), 11'875'000);
    EXPECT_EQ(renderer->GetStreamFlags(), 4) << "2.5 s queued";
    device_.Complete(1);
    // The flags change from 4 to 12 once a single buffer is left queued, and stay 12 when the
    // flush empties the queue.
    EXPECT_EQ(renderer->GetStreamFlags(), 12);

    ASSERT_EQ(renderer->Flush(), 0);
    EXPECT_EQ(renderer->GetRenderedTime(), -1);
    EXPECT_EQ(device_.calls().resets, 1);
    EXPECT_EQ(renderer->GetStreamFlags(), 12);

    // Data without time leaves the end where it was.
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(renderer->Receive(block.data(), 2000, 0, SampleFlags::NoTime), 0);
    EXPECT_EQ(renderer->GetRenderedTime(), -1);
}

TEST_F(WaveOutRendererTest, ADeviceThatPlayedOutWhatItHadIsASoundStop)
{
    RendererRef renderer(device_);
    ASSERT_EQ(renderer->SetInputType(AudioType(8000, 1).get()), 0);
    const auto block = Silence(2000);
    // Counts over the whole log each time, so the expected number is a running total: once it
    // reaches 1 it must stay there.
    const auto stops = [this] {
        const auto lines = Logged();
        return std::count_if(lines.begin(), lines.end(),
            [](const std::u16string& line) { return line.find(u"WaveOut: Sound stopped") != std::u16string::npos; });
    };
    // The first buffer, and one behind a buffer still playing, come in time.
    ASSERT_EQ(renderer->Receive(block.data(), 2000, 0, 0), 0);
    ASSERT_EQ(renderer->Receive(block.data(), 2000, 1'250'000, 0), 0);
    device_.Complete(1);
    ASSERT_EQ(renderer->Receive(block.data(), 2000, 2'500'000, 0), 0);
    EXPECT_EQ(stops(), 0);
    // Everything heard before the next buffer came.
    device_.Complete(2);
    ASSERT_EQ(renderer->Receive(block.data(), 2000, 3'750'000, 0), 0);
    EXPECT_EQ(stops(), 1);
    // A flush, and a pause, leave the device empty on purpose.
    device_.Complete(1);
    ASSERT_EQ(renderer->Flush(), 0);
    ASSERT_EQ(renderer->Receive(block.data(), 2000, 10'000'000, 0), 0);
    ASSERT_EQ(renderer->SetState(1), 0);
    device_.Complete(1);
    ASSERT_EQ(renderer->Receive(block.data(), 2000, 11'250'000, 0), 0);
    EXPECT_EQ(stops(), 1);
    // Nor is the stream's partial last buffer, written once the stream ends.
    ASSERT_EQ(renderer->SetState(2), 0);
    device_.Complete();
    ASSERT_EQ(renderer->Receive(block.data(), 500, 12'500'000, 0), 0);
    // The drain returns once the device played it.
    device_.completeOnWrite = true;
    ASSERT_EQ(renderer->Receive(nullptr, 0, 0, SampleFlags::EndOfStream), 0);
    EXPECT_EQ(device_.Writes().size(), 7u);
    EXPECT_EQ(stops(), 1);
}

TEST_F(WaveOutRendererTest, FlushWhilePausedStaysPaused)
{
    RendererRef renderer(device_);
    ASSERT_EQ(renderer->SetInputType(AudioType(8000, 1).get()), 0);
    ASSERT_EQ(renderer->SetState(1), 0);
    ASSERT_EQ(renderer->Flush(), 0);
    // The first pause is the request, the second comes from the flush, which has to pause the
    // device again after resetting it.
    EXPECT_EQ(device_.calls().pauses, 2);
    EXPECT_EQ(renderer->GetState(), 1);
}

TEST_F(WaveOutRendererTest, DrainPlaysTheTailAndReturnsOnceAllIsHeard)
{
    RendererRef renderer(device_);
    ASSERT_EQ(renderer->SetInputType(AudioType(8000, 1).get()), 0);
    // Two full buffers of 2000 bytes and a tail of 500, which stays in a partly filled third
    // buffer.
    const auto data = Silence(2 * 2000 + 500);
    ASSERT_EQ(renderer->Receive(data.data(), static_cast<int32_t>(data.size()), 0, 0), 0);
    ASSERT_EQ(device_.Writes().size(), 2u);

    // Atomic because it is read below while the drain is still running. The value 1 means it has
    // not returned yet.
    std::atomic<ResultCode> drained = 1;
    std::thread audio([&] { drained = renderer->Receive(nullptr, 0, 0, SampleFlags::EndOfStream); });
    // The partly filled buffer goes out first, as a short one.
    while (device_.Writes().size() < 3)
        std::this_thread::yield();
    EXPECT_EQ(device_.Writes()[2].size(), 500u);
    // Its end counts from its own bytes: 2.5 s + 62.5 ms less the three buffers queued.
    EXPECT_EQ(renderer->GetRenderedTime(), 0);
    device_.Complete(2);
    // The last buffer still plays: the drain waits for it too.
    for (int i = 0; i < 20; ++i)
        std::this_thread::yield();
    EXPECT_EQ(drained.load(), 1);
    device_.Complete(1);
    audio.join();
    EXPECT_EQ(drained.load(), 0);
    EXPECT_EQ(device_.Queued(), 0u);

    // With nothing partly filled the drain writes nothing.
    ASSERT_EQ(renderer->Receive(nullptr, 0, 0, SampleFlags::EndOfStream), 0);
    EXPECT_EQ(device_.Writes().size(), 3u);
}

TEST_F(WaveOutRendererTest, LatencyTrimmingDropsPiecesWhileTooMuchIsQueued)
{
    RendererRef renderer(device_);
    ASSERT_EQ(renderer->SetInputType(AudioType(8000, 1).get()), 0);
    ASSERT_EQ(renderer->Flush(), 0);
    const auto block = Silence(2000);
    constexpr uint32_t trim = WaveOutRenderer::kTrimLatency;

    // Dry for 2 s: the limit grows to 1 s, and the piece plays.
    clock.Advance(2000);
    ASSERT_EQ(renderer->Receive(block.data(), 2000, 0, trim), 0);
    EXPECT_EQ(device_.Writes().size(), 1u);
    // Pieces without the trim flag are queued however long the queue is. Five in all stay below
    // the eight buffers, so none of these calls blocks.
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(renderer->Receive(block.data(), 2000, 0, 0), 0);
    ASSERT_EQ(device_.Writes().size(), 5u);

    // 2 s later with 6.25 s queued: the floor passed 125 ms, so floor and limit shrink by half a
    // second (the limit to 0.5 s), and the queue exceeds it.
    clock.Advance(2000);
    ASSERT_EQ(renderer->Receive(block.data(), 2000, 0, trim), 0);
    ASSERT_EQ(renderer->Receive(block.data(), 2000, 0, trim | SampleFlags::NoTime), 0);
    // Five buffers of an eighth of a second are 0.625 s, over the limit. Both pieces are dropped,
    // the untimed one too, yet Receive returned 0: dropping is not an error.
    EXPECT_EQ(device_.Writes().size(), 5u);

    // Once the device has played its queue, pieces play again.
    device_.Complete();
    clock.Advance(100);
    ASSERT_EQ(renderer->Receive(block.data(), 2000, 0, trim), 0);
    EXPECT_EQ(device_.Writes().size(), 6u);
}

TEST_F(WaveOutRendererTest, VolumeFollowsTheCurve)
{
    RendererRef renderer(device_);
    // A new renderer has factor 256, which leaves samples unchanged. Setting 100 gives 255, so a
    // volume that was set never quite gets back to it.
    EXPECT_EQ(renderer->volumeFactor(), 256);
    EXPECT_EQ(renderer->GetVolume(), 100);
    struct Case {
        int32_t volume, factor, reported;
    };
    // The reported volume is worked back from the factor, rounded down: 59 * 100 / 256 gives 23
    // and 255 * 100 / 256 gives 99. Values outside 0 to 100 act as the nearest end.
    for (const Case& c : { Case { 50, 59, 23 }, Case { 100, 255, 99 }, Case { 0, 0, 0 }, Case { 150, 255, 99 },
             Case { -5, 0, 0 } }) {
        EXPECT_EQ(renderer->SetVolume(c.volume), 0);
        EXPECT_EQ(renderer->volumeFactor(), c.factor) << c.volume;
        EXPECT_EQ(renderer->GetVolume(), c.reported) << c.volume;
    }
}

TEST_F(WaveOutRendererTest, VolumeScalesTheSamplesWritten)
{
    // Lays out 16-bit samples low byte first, as PCM stores them, whatever the host's byte order.
    const auto samples = [](std::initializer_list<int16_t> values) {
        std::vector<uint8_t> bytes;
        for (int16_t v : values) {
            bytes.push_back(static_cast<uint8_t>(v));
            bytes.push_back(static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8));
        }
        return bytes;
    };
    std::vector<uint8_t> buffer = samples({ 1000, -1000, 32767, -32768 });
    WaveOutRenderer::ApplyVolume(buffer.data(), static_cast<uint32_t>(buffer.size()), 59);
    // Each sample is multiplied by 59 / 256 and rounded down, not towards zero: 1000 gives 230.47
    // and so 230, but -1000 gives -231. The two extremes show that nothing overflows.
    EXPECT_EQ(buffer, samples({ 230, -231, 7551, -7552 }));

    // Through the renderer: a new one leaves the samples as they are.
    RendererRef renderer(device_);
    ASSERT_EQ(renderer->SetInputType(AudioType(8000, 1).get()), 0);
    std::vector<uint8_t> block(2000);
    // A pattern in which neighbouring bytes differ, so a changed, moved or swapped byte breaks the
    // comparison.
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<uint8_t>(i * 7);
    ASSERT_EQ(renderer->Receive(block.data(), 2000, 0, 0), 0);
    EXPECT_EQ(device_.Writes()[0], block);
    ASSERT_EQ(renderer->SetVolume(50), 0);
    std::vector<uint8_t> loud(2000);
    // Steps by 4 because each pair is two 16-bit samples.
    for (size_t i = 0; i < loud.size(); i += 4) {
        const auto pair = samples({ 1000, -1000 });
        std::copy(pair.begin(), pair.end(), loud.begin() + static_cast<std::ptrdiff_t>(i));
    }
    ASSERT_EQ(renderer->Receive(loud.data(), 2000, 0, 0), 0);
    const auto writes = device_.Writes();
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(std::vector<uint8_t>(writes[1].begin(), writes[1].begin() + 4), samples({ 230, -231 }));
}

TEST_F(WaveOutRendererTest, AFailedWriteOpensTheDeviceAgain)
{
    RendererRef renderer(device_);
    ASSERT_EQ(renderer->SetInputType(AudioType(8000, 1).get()), 0);
    const auto block = Silence(2000);
    device_.FailWrites(true);
    // The failed write is not reported to the caller: the renderer opens the device a second time
    // and returns 0.
    EXPECT_EQ(renderer->Receive(block.data(), 2000, 0, 0), 0);
    EXPECT_TRUE(LoggedLine(u"WaveOut: waveOutWrite error:"));
    EXPECT_EQ(device_.calls().opens, 2);
    device_.FailWrites(false);
    EXPECT_EQ(renderer->Receive(block.data(), 2000, 0, 0), 0);
    // One write, not two: the block that failed is not kept and played after the reopening.
    EXPECT_EQ(device_.Writes().size(), 1u);

    // When the device cannot be opened again the renderer is closed.
    device_.FailWrites(true);
    device_.refuseOpen = true;
    EXPECT_EQ(renderer->Receive(block.data(), 2000, 0, 0), -1);
    // Called again to show that the renderer stays closed after the failed reopening.
    EXPECT_EQ(renderer->Receive(block.data(), 2000, 0, 0), -1);
}

TEST_F(WaveOutRendererTest, StatusTextDescribesTheFormat)
{
    RendererRef renderer(device_);
    UStringPtr text;
    // There is no text to give until a format has been set.
    EXPECT_FALSE(renderer->GetStatusText(text));
    ASSERT_EQ(renderer->SetInputType(AudioType(44100, 2).get()), 0);
    ASSERT_TRUE(renderer->GetStatusText(text));
    // Built from the stated length, so it does not rely on a terminating zero.
    const std::u16string described(text->text(), static_cast<size_t>(text->length()));
    EXPECT_NE(described.find(u"44100"), std::u16string::npos) << std::string(described.begin(), described.end());
}

TEST_F(WaveOutRendererTest, TheClassIsMadeByIdAndAnswersItsViews)
{
    const auto made = Create<WaveOutRendererInterface>();
    ASSERT_TRUE(made);
    // Callers reach the renderer through these ids, so each must be answered by the very object
    // that creation returned.
    for (InterfaceId id : { 1, 269, 274, 275, 579, 598, 338, 297, 294, 602, 328, 314 })
        EXPECT_TRUE(made->QueryInterface(id)) << id;
    EXPECT_STREQ(QueryAs<ClassInfoInterface>(made.get())->GetClassName(), "WaveOutRenderer");
}

} // namespace
