// The demo streams against what ffmpeg made them from: the splitter gives back ffmpeg's H.264
// access units and libogg's Vorbis packets unchanged, and ffprobe describes the source as the
// decoder needs it.
#include "net/xstream/QuellarXSplitter.h"
#include "tests/codecs/OggPackets.h"
#include "tests/net/XStreamTestSupport.h"
#include "tests/support/HelperProcess.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>

namespace quellar::testing {
namespace {

const std::string kMedia = QUELLAR_DEMO_MEDIA_DIR;

std::vector<uint8_t> ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

class DemoMediaTest : public XStreamFixture {
protected:
    void TearDown() override
    {
        receivers_.clear();
        XStreamFixture::TearDown();
    }


    std::vector<QuellarPtr<RecordingReceiver>> receivers_;
};

TEST_F(DemoMediaTest, TheChannelStreamCarriesFfmpegsAccessUnitsAndLiboggsPackets)
{
    const std::vector<uint8_t> file = ReadBytes(kMedia + "/streams/ch1.xs");
    ASSERT_FALSE(file.empty()) << "no " << kMedia << "/streams/ch1.xs: the test demo_media makes it";
    ASSERT_EQ(SplitInto(file, receivers_), QuellarXSplitter::kEndRecord);
    ASSERT_EQ(receivers_.size(), 2u);

    std::vector<uint8_t> video;
    for (const auto& sample : receivers_[0]->Samples())
        video.insert(video.end(), sample.data.begin(), sample.data.end());
    const std::vector<uint8_t> annexB = ReadBytes(kMedia + "/streams/ch1.h264");
    ASSERT_FALSE(annexB.empty());
    EXPECT_TRUE(video == annexB) << "the access units joined are not ffmpeg's Annex B file";
    EXPECT_EQ(receivers_[0]->Samples().size(), 3000u);

    const std::vector<Packet> packets = OggPackets(ReadBytes(kMedia + "/streams/ch1.ogg"));
    ASSERT_GT(packets.size(), 3u);
    const auto audio = receivers_[1]->Samples();
    ASSERT_EQ(audio.size(), packets.size() - 3) << "the three headers travel in the stream's type";
    for (size_t i = 0; i < audio.size(); ++i)
        ASSERT_TRUE(audio[i].data == packets[i + 3]) << "packet " << i;
    for (size_t i = 1; i < audio.size(); ++i)
        ASSERT_GE(audio[i].time, audio[i - 1].time) << "packet " << i;
}

// Only a page's last packet carries a time in Ogg; the muxer gives every other packet its own by
// counting back from it, as ffmpeg's Ogg demuxer does. The first packet decodes to no sound, which
// ffmpeg counts as one short block before the start: one packet's duration is the tolerance.
TEST_F(DemoMediaTest, EverySoundPacketHasTheTimeFfprobeGivesIt)
{
    const std::vector<uint8_t> file = ReadBytes(kMedia + "/streams/ch3.xs");
    ASSERT_FALSE(file.empty()) << "no " << kMedia << "/streams/ch3.xs: the test demo_media makes it";
    ASSERT_EQ(SplitInto(file, receivers_), QuellarXSplitter::kEndRecord);
    ASSERT_EQ(receivers_.size(), 2u);
    const auto audio = receivers_[1]->Samples();

    struct Probed {
        double time;
        double duration;
    };
    std::vector<Probed> probed;
    std::istringstream lines(CommandOutput("ffprobe -v error -select_streams a:0 -show_entries "
                                           "packet=pts_time,duration_time -of csv=p=0 '"
        + kMedia + "/streams/ch3.ogg'"));
    for (std::string line; std::getline(lines, line);) {
        const size_t comma = line.find(',');
        if (comma != std::string::npos)
            probed.push_back({std::atof(line.c_str()), std::atof(line.c_str() + comma + 1)});
    }
    ASSERT_EQ(audio.size(), probed.size());
    size_t distinct = 0;
    for (size_t i = 0; i < audio.size(); ++i) {
        const double seconds = double(audio[i].time) / 1e7;
        ASSERT_NEAR(seconds, probed[i].time, probed[i].duration + 1e-4) << "packet " << i;
        // The first packet gives no sound, so the second starts at the same time.
        distinct += i < 2 || audio[i].time != audio[i - 1].time;
    }
    EXPECT_EQ(distinct, audio.size()) << "packets of one page share a time";
}

TEST_F(DemoMediaTest, FfprobeDescribesTheSourceAsTheDecoderTakesIt)
{
    const std::string described = CommandOutput("ffprobe -v error -select_streams v:0 -show_entries "
                                                "stream=width,height,r_frame_rate,profile -of default=nw=1 '"
        + kMedia + "/streams/ch1.h264'");
    for (const char* line : {"width=320\n", "height=240\n", "r_frame_rate=25/1\n", "profile=Constrained Baseline\n"})
        EXPECT_NE(described.find(line), std::string::npos) << line << " in\n" << described;
}

} // namespace
} // namespace quellar::testing
