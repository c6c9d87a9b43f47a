#include "tests/tvclient/PlaybackFixture.h"

#include "net/NetClasses.h"
#include "tests/codecs/VorbisTestSupport.h"
#include "tests/mediaproc/RecordingPlayback.h"
#include "tests/support/CheckoutPath.h"
#include "tests/support/ExternalTool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <thread>

using namespace quellar;
using namespace quellar::testing;

namespace {

// The playback page over the real controller, graph and X-stream splitter; only the video
// handler and the sound output at the graph's end are the tests' recording ones.
class PlaybackRealStreamTest : public PlaybackFixture {
protected:
    PlaybackRealStreamTest() { fakePlayer_ = false; }

    void BeforeInitialize(ClassRegistry& registry) override
    {
        PlaybackFixture::BeforeInitialize(registry);
        RegisterNetClasses(registry);
        registry.Replace(VideoHandlerInterface::kId, 0, &RecordingVideoHandler::Make);
        registry.Replace(598, 0, &RecordingSoundOutput::Make);
        RecordingSoundOutput::Clear();
        RecordingVideoHandler::fed = 1;
    }

    // The track's type belongs to the services object, which the fixture ends.
    void TearDown() override
    {
        pictures = {};
        PlaybackFixture::TearDown();
    }

    // ffmpeg's minute of H.264 and Vorbis muxed into an indexed X-stream file, access unit by
    // access unit and packet by packet; answers its path.
    std::string MakeChannelStream()
    {
        RunTool("sh '" + CheckoutPath("tests/tvclient/make-channel-stream.sh").string() + "' '" + folder.path().string()
            + "'");
        video = ReadBytes(folder.path() / "video.h264");
        sound = OggPackets(ReadBytes(folder.path() / "sound.ogg"));
        std::ifstream(folder.path() / "duration.txt") >> seconds;
        std::ifstream packets(folder.path() / "packets.csv");
        pictures = H264Track(1, video, packets, 320, 240);
        EXPECT_GT(sound.size(), 3u);
        if (sound.size() <= 3 || pictures.samples.empty())
            return {};

        // The sound carries its three headers in its type; its packets are spread over the
        // pictures' time, so the pictures' last time is the stream's.
        const QuellarPtr<MediaTypeInterface> type
            = VorbisTypeObject(1, VorbisFormatBlock(1, 1, 44100, {sound.begin(), sound.begin() + 3}));
        MuxTrack tone {2, QuellarPtr<>(type.get()), {}};
        const size_t count = sound.size() - 3;
        for (size_t i = 0; i < count; ++i) {
            const Packet& packet = sound[3 + i];
            tone.samples.push_back({packet.data(), int32_t(packet.size()), LastPictureTime() * Ticks(i) / Ticks(count), 0});
        }

        const std::vector<uint8_t> file = MuxXStream({pictures, tone}, true);
        const std::string path = (folder.path() / "channel.xs").string();
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
        return path;
    }

    Ticks LastPictureTime() const { return pictures.samples.back().time; }
    // Where a forward seek to `time` resumes: the first key picture after it.
    Ticks KeyPictureAfter(Ticks time) const
    {
        for (const MuxSample& sample : pictures.samples) {
            if ((sample.flags & SampleFlags::SyncPoint) && sample.time > time)
                return sample.time;
        }
        return LastPictureTime();
    }

    // Hands the controller's events to the application until `done` holds; false after 20 s.
    bool DeliverUntil(const std::function<bool()>& done)
    {
        for (int i = 0; i < 2000; ++i) {
            Pump(0);
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // A time as the position text shows it (the stream is shorter than an hour).
    static std::u16string TimeText(Ticks time)
    {
        const int64_t whole = time / kTicksPerSecond;
        char text[16];
        std::snprintf(text, sizeof text, "%02d:%02d", int(whole / 60), int(whole % 60));
        return std::u16string(text, text + std::strlen(text));
    }

    TempFolder folder;
    std::vector<uint8_t> video;
    std::vector<Packet> sound;
    MuxTrack pictures;
    // ffprobe's duration of the source.
    double seconds = 0;
};

// The stream's duration is its last sample's time, which the text shows in whole seconds: the
// last picture of ffmpeg's minute starts 40 ms before its end, so the text reads 00:59.
TEST_F(PlaybackRealStreamTest, AChannelOpensWithItsDurationAndSeeksWhereTheSliderIsLetGo)
{
    StartWith(Rect {0, 0, 320, 240}, {u"A"});
    const std::string path = MakeChannelStream();
    ASSERT_FALSE(path.empty());
    EXPECT_NEAR(seconds, double(LastPictureTime()) / double(kTicksPerSecond), 0.05);
    channels_[0]->playUrl = std::u16string(path.begin(), path.end());
    Play(0);
    ASSERT_TRUE(DeliverUntil([&] { return Property(u"opening.state") == u"play"; }));
    const std::u16string duration = u" / " + TimeText(LastPictureTime());
    // The page's clock stands still, so the stream shows its start.
    EXPECT_EQ(Property(u"playback_position.text"), u"00:00" + duration);
    // Both streams are decoded: pictures and sound reach the graph's end.
    EXPECT_TRUE(DeliverUntil([] {
        RecordingVideoHandler* pictures = RecordingVideoHandler::lastMade;
        return pictures && !pictures->Bytes().empty() && RecordingSoundOutput::Received() > 0;
    }));

    app->SetPropertyInt(MakeUString(u"progress_bar.deferredPosition").get(), 30'000, 0);
    EXPECT_EQ(Property(u"progress_bar.disabled"), u"false");
    EXPECT_EQ(Property(u"playback_position.text"), TimeText(KeyPictureAfter(30 * kTicksPerSecond)) + duration)
        << "a forward seek resumes at the next key picture";
    app->GoBack();
    EXPECT_EQ(app->currentScreen(), TVScreen::List);
}

} // namespace
