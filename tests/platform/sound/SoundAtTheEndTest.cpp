#include "kernel/services/Create.h"
#include "media/playback/MediaAudioManager.h"
#include "media/playback/MediaAudioRendererManager.h"
#include "mediaproc/MediaprocClasses.h"
#include "tests/media/FakeGraph.h"
#include "tests/platform/WaveOutFixture.h"
#include "tests/platform/sound/ManualPlayback.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace quellar;
using namespace quellar::testing;

namespace {

// The audio handler providing the clock, its renderer manager (with the PCM converter in front of
// the wave renderer when the device takes another rate) and the scripted device played by the
// manual clock.
class SoundAtTheEndTest : public WaveOutFixture {
protected:
    static constexpr uint32_t kChannels = 2;
    static constexpr uint32_t kBlockAlign = 2 * kChannels;
    // Frames in one sample of the decoder, as Vorbis gives them.
    static constexpr int64_t kSampleFrames = 1024;
    // How far ahead of the clock the decoder keeps the sound: less than the device's eight buffers.
    static constexpr Ticks kAhead = 500 * kTicksPerMs;
    // The decoder's own last buffer, given only with the end of the stream.
    static constexpr int64_t kHeldBackMs = 60;

    void BeforeInitialize(ClassRegistry& registry) override
    {
        WaveOutFixture::BeforeInitialize(registry);
        RegisterMediaprocClasses(registry);
        registry.Replace(MediaAudioRendererManager::kSoundOutputId, 0,
            [] { return static_cast<ClassInfoInterface*>(new WaveOutRenderer(device)); });
        device = &device_;
    }
    void TearDown() override
    {
        device = nullptr;
        WaveOutFixture::TearDown();
    }

    static inline ScriptedWaveDevice* device = nullptr;
};

// Every frame the decoder gave reaches the device, as many as its rate makes of them: whether the
// last buffer is partial, whether the device converts the rate, and whether the sound's end comes
// only after the device played out all it had, as when the sound outlasts the pictures and its end
// waits behind theirs.
TEST_F(SoundAtTheEndTest, EveryDecodedFrameReachesTheDevice)
{
    struct Case {
        uint32_t rate;
        uint32_t deviceRate;
        int64_t frames;
        bool endAfterDeviceRanDry;
    };
    const Case cases[] = {
        {44100, 44100, 3 * 44100 + 1000, false},
        {44100, 44100, 3 * 44100 + 1000, true},
        {32000, 32000, 3 * 32000 + 2017, true},
        {48000, 44100, 3 * 48000 + 1001, false},
        {48000, 44100, 3 * 48000 + 1001, true},
        {22050, 32000, 3 * 22050 + 77, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.rate << " Hz to " << c.deviceRate << " Hz, the end "
                                        << (c.endAfterDeviceRanDry ? "after the device ran dry" : "in time"));
        device_.Complete();
        const size_t writtenBefore = device_.Writes().size();
        ManualPlayback playback(device_, c.deviceRate);

        const QuellarPtr<AudioRendererInterface> renderer(new MediaAudioRendererManager);
        auto* handler = new MediaAudioManager;
        QuellarPtr<AudioHandlerInterface> handlerView(handler);
        const auto clock = Create<MediaClockInterface>();
        auto* next = new FakeNextNode;
        const QuellarPtr<MediaTransNodeInterface> nextView(next);
        const auto type = AudioType(c.rate, kChannels);
        next->target = QuellarPtr<MediaReceiverInterface>(renderer);
        const QuellarPtr<MediaOutputConnectInterface> upstream(new FakeUpstream(type));
        handler->Connect(next);
        handler->SetClock(clock.get());
        ASSERT_EQ(handler->Open(upstream.get()), 0);
        handler->SetInputType(type.get());
        ASSERT_EQ(device_.format().rate, c.deviceRate);
        handler->SetState(2);
        clock->SetState(2);
        clock->SetClockSource(renderer.get());

        std::vector<uint8_t> pcm(size_t(kSampleFrames) * kBlockAlign, 0x11);
        const auto timeOf = [&](int64_t frame) { return Ticks(frame * kTicksPerSecond / c.rate); };
        const int64_t heldBack = c.endAfterDeviceRanDry ? c.frames - int64_t(c.rate) * kHeldBackMs / 1000 : c.frames;
        int64_t fed = 0;
        const auto feedUntil = [&](int64_t end) {
            while (fed < end) {
                const int64_t frames = std::min(kSampleFrames, end - fed);
                ASSERT_EQ(handler->Receive(pcm.data(), int32_t(frames * kBlockAlign), timeOf(fed), 0), 0);
                fed += frames;
            }
        };
        while (fed < heldBack) {
            while (fed < heldBack && timeOf(fed) < clock->GetTime() + kAhead)
                feedUntil(std::min(fed + kSampleFrames, heldBack));
            playback.Play(10);
        }
        if (c.endAfterDeviceRanDry) {
            // The device plays out what it was given, and is silent a while.
            for (int i = 0; i < 400 && device_.Queued() > 0; ++i)
                playback.Play(10);
            ASSERT_EQ(device_.Queued(), 0u);
            playback.Play(150);
            feedUntil(c.frames);
        }
        // The end drains the device: it returns once all is heard.
        std::atomic<bool> drained = false;
        std::thread ending([&] {
            handler->Receive(nullptr, 0, 0, SampleFlags::EndOfStream);
            drained = true;
        });
        for (int i = 0; i < 100'000 && !drained; ++i) {
            playback.Play(1);
            std::this_thread::yield();
        }
        // A drain still waiting would hold the join for ever: the test fails instead, and the
        // device hears everything so that the drain returns.
        EXPECT_TRUE(drained) << "the end did not return once the device played all it had";
        while (!drained) {
            device_.Complete();
            std::this_thread::yield();
        }
        ending.join();

        int64_t written = 0;
        const auto writes = device_.Writes();
        for (size_t i = writtenBefore; i < writes.size(); ++i)
            written += int64_t(writes[i].size() / kBlockAlign);
        EXPECT_EQ(written, c.frames * c.deviceRate / c.rate);

        handlerView = nullptr;
        next->ForgetStreams();
    }
}

} // namespace
