#include "kernel/services/Create.h"
#include "media/clock/MediaTransPlaybackSync.h"
#include "media/playback/MediaAudioManager.h"
#include "tests/media/FakeGraph.h"
#include "tests/platform/WaveOutFixture.h"
#include "tests/platform/sound/ManualPlayback.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

using namespace quellar;
using namespace quellar::testing;

namespace {

// 8,000 Hz mono: the handler's pieces and the renderer's buffers are both 125 ms of 1,000 frames.
constexpr uint32_t kRate = 8000;
constexpr int32_t kFramesPerMs = 8;
constexpr int32_t kPieceMs = 125;
constexpr int32_t kPieceBytes = kPieceMs * kFramesPerMs * 2;
constexpr Ticks kPiece = kPieceMs * kTicksPerMs;
constexpr Ticks kStart = 10'000 * kTicksPerMs;
// How far ahead of the clock the decoder keeps the sound while it keeps up.
constexpr Ticks kAhead = 4 * kPiece;

// The audio handler providing the clock, on a renderer whose device the test plays by the manual
// clock.
class SoundAfterAStopTest : public WaveOutFixture {
protected:
    // One playback's sound chain on the fixture's device.
    struct Chain {
        explicit Chain(ScriptedWaveDevice& device)
            : renderer(new WaveOutRenderer(&device))
            , rendererView(static_cast<WaveOutRendererInterface*>(renderer))
            , handler(new MediaAudioManager)
            , handlerView(handler)
            , clock(Create<MediaClockInterface>())
            , next(new FakeNextNode)
            , nextView(next)
        {
        }
        ~Chain()
        {
            handlerView = nullptr;
            upstream = nullptr;
            next->ForgetStreams();
        }

        WaveOutRenderer* renderer;
        QuellarPtr<WaveOutRendererInterface> rendererView;
        MediaAudioManager* handler;
        QuellarPtr<AudioHandlerInterface> handlerView;
        QuellarPtr<MediaClockInterface> clock;
        FakeNextNode* next;
        QuellarPtr<MediaTransNodeInterface> nextView;
        QuellarPtr<MediaOutputConnectInterface> upstream;
    };

    void Open(Chain& chain)
    {
        const auto type = AudioType(kRate, 1);
        chain.next->target = QuellarPtr<MediaReceiverInterface>(chain.rendererView);
        chain.upstream = QuellarPtr<MediaOutputConnectInterface>(new FakeUpstream(type));
        chain.handler->Connect(chain.next);
        chain.handler->SetClock(chain.clock.get());
        ASSERT_EQ(chain.handler->Open(chain.upstream.get()), 0);
        chain.handler->SetInputType(type.get());
        chain.handler->SetState(2);
        chain.clock->SetState(2);
        chain.clock->SetClockSource(chain.rendererView.get());
    }

    // Piece `index` of the stream: every sample names it.
    static std::vector<uint8_t> Piece(int32_t index)
    {
        std::vector<uint8_t> bytes(kPieceBytes);
        for (size_t i = 0; i < bytes.size(); i += 2) {
            bytes[i] = 0;
            bytes[i + 1] = static_cast<uint8_t>(index + 1);
        }
        return bytes;
    }

    void Feed(Chain& chain)
    {
        const auto bytes = Piece(fed_);
        ASSERT_EQ(chain.handler->Receive(bytes.data(), kPieceBytes, kStart + fed_ * kPiece, 0), 0);
        ++fed_;
    }

    // The decoder delivers until it is kAhead of the clock again.
    void FeedAhead(Chain& chain)
    {
        for (int i = 0; i < 32 && kStart + fed_ * kPiece < chain.clock->GetTime() + kAhead; ++i)
            Feed(chain);
    }

    void Play(int64_t ms) { playback_.Play(ms); }

    int64_t Stops()
    {
        const auto lines = Logged();
        return std::count_if(lines.begin(), lines.end(),
            [](const std::u16string& line) { return line.find(u"WaveOut: Sound stopped") != std::u16string::npos; });
    }

    // Where the clock stands against the time played since the stream started.
    Ticks ClockLag(Chain& chain) const { return kStart + (playback_.now() - startMs_) * kTicksPerMs - chain.clock->GetTime(); }

    ManualPlayback playback_ {device_, kRate};
    int64_t startMs_ = 0;
    int32_t fed_ = 0;
};

// The decoder falls behind for a while; the device plays out what it had and, beyond that, stays
// dry. The sound after the gap must play at its own time (the clock, and with it the pictures,
// stays where the time played puts it), all the sound before the gap is heard, and a stop is
// logged only when the device really ran dry.
TEST_F(SoundAfterAStopTest, SoundAfterAGapPlaysAtItsStreamTime)
{
    struct Case {
        int64_t starvedMs;
        int64_t stops;
    };
    const Case cases[] = {
        {375, 0},  // the device still holds sound when the decoder is back
        {1500, 1}, // dry for one second: whole pieces have passed
        {1560, 1}, // and a part of the next one
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.starvedMs);
        device_.Complete();
        const auto writtenBefore = device_.Writes().size();
        const int64_t stopsBefore = Stops();
        fed_ = 0;
        startMs_ = playback_.now();
        Chain chain(device_);
        Open(chain);
        ASSERT_FALSE(HasFatalFailure());

        // The first piece sets the clock.
        Feed(chain);
        FeedAhead(chain);
        for (int step = 0; step < 8; ++step) {
            Play(kPieceMs);
            FeedAhead(chain);
        }
        const int32_t beforeGap = fed_;
        Play(c.starvedMs);
        FeedAhead(chain);
        for (int step = 0; step < 8; ++step) {
            SCOPED_TRACE(step);
            EXPECT_LE(std::abs(ClockLag(chain)), kPiece) << "the clock fell behind the time played";
            const Ticks heard = chain.renderer->GetRenderedTime();
            ASSERT_GE(heard, 0);
            EXPECT_LE(std::abs(heard - chain.clock->GetTime()), kPiece) << "the sound is off its time";
            Play(kPieceMs);
            FeedAhead(chain);
        }

        const auto writes = device_.Writes();
        ASSERT_GE(writes.size(), writtenBefore + beforeGap);
        for (int32_t i = 0; i < beforeGap; ++i) {
            auto piece = Piece(i);
            WaveOutRenderer::ApplyVolume(piece.data(), kPieceBytes, chain.renderer->volumeFactor());
            EXPECT_TRUE(writes[writtenBefore + i] == piece) << "piece " << i << " before the gap";
        }
        EXPECT_EQ(Stops() - stopsBefore, c.stops);
    }
}

} // namespace
