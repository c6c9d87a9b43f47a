#include "tests/media/MediaTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <sstream>

using namespace quellar;
using namespace quellar::testing;

namespace {

// Inputs that ffmpeg writes, checked against ffprobe's report of the same run.
class FfmpegMediaTest : public MediaFixture {
protected:
    static void SetUpTestSuite()
    {
        folder_ = std::filesystem::temp_directory_path() / ("quellar-media-" + std::to_string(std::random_device {}()));
        std::filesystem::create_directories(folder_);
        const std::string command = std::string("sh '") + QUELLAR_MEDIA_TEST_DIR + "/make-test-media.sh' '"
            + folder_.string() + "'";
        made_ = std::system(command.c_str()) == 0;
    }
    static void TearDownTestSuite() { std::filesystem::remove_all(folder_); }

    void SetUp() override
    {
        ASSERT_TRUE(made_) << "tests/media/make-test-media.sh failed: the Debian package ffmpeg is needed";
        MediaFixture::SetUp();
    }

    static std::vector<uint8_t> Read(const char* name)
    {
        std::ifstream in(folder_ / name, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    }

    // ffprobe's "flat" lines: streams.stream.0.key=value.
    static std::map<std::string, std::string> Probe(const char* name)
    {
        std::ifstream in(folder_ / name);
        std::map<std::string, std::string> values;
        for (std::string line; std::getline(in, line);) {
            const size_t equals = line.find('=');
            if (equals == std::string::npos)
                continue;
            std::string value = line.substr(equals + 1);
            if (value.size() >= 2 && value.front() == '"')
                value = value.substr(1, value.size() - 2);
            values[line.substr(line.rfind('.', equals) + 1, equals - line.rfind('.', equals) - 1)] = value;
        }
        return values;
    }

    static inline std::filesystem::path folder_;
    static inline bool made_ = false;
};

TEST_F(FfmpegMediaTest, DescribesTheBitmapHeaderOfAnFfmpegBmp)
{
    const std::vector<uint8_t> bmp = Read("f.bmp");
    ASSERT_GE(bmp.size(), 54u);
    const std::vector<uint8_t> header(bmp.begin() + 14, bmp.begin() + 54);
    QuellarPtr<MediaTypeInterface> type;
    types->NewVideoTypeFromHeader(type, 0, header.data(), 0, 0);
    ASSERT_TRUE(type);
    QuellarPtr<QuellarUString> text;
    ops->Describe(text, type.get());
    EXPECT_EQ(TextOf(text), u"BitCount: 24 BIH <RGB > 176x144 pitch: 528 <0, 0, 176, 144>");
    EXPECT_TRUE(type->GetRecord()->subtype == MediaGuids::SubtypeRGB24);
}

TEST_F(FfmpegMediaTest, ParsesTheFmtChunkOfASixChannelWav)
{
    const std::vector<uint8_t> wav = Read("six.wav");
    // Walk the RIFF chunks to "fmt ".
    size_t at = 12;
    std::vector<uint8_t> fmt;
    while (at + 8 <= wav.size()) {
        const uint32_t size = LE::U32(&wav[at + 4]);
        if (std::equal(wav.begin() + at, wav.begin() + at + 4, "fmt ") && at + 8 + size <= wav.size()) {
            fmt.assign(wav.begin() + at + 8, wav.begin() + at + 8 + size);
            break;
        }
        at += 8 + size + (size & 1);
    }
    ASSERT_EQ(fmt.size(), 40u);
    const std::map<std::string, std::string> probe = Probe("six.txt");

    AudioFormatRecord audio {};
    uint16_t tag = 0;
    ASSERT_EQ(ops->ParseWaveFormat(&audio, fmt.data(), &tag), 0);
    EXPECT_EQ(tag, kWaveTagExtensible);
    EXPECT_EQ(std::to_string(audio.samplesPerSec), probe.at("sample_rate"));
    EXPECT_EQ(std::to_string(audio.channels), probe.at("channels"));
    EXPECT_EQ(std::to_string(audio.bitsPerSample), probe.at("bits_per_sample"));
    EXPECT_EQ(audio.blockAlign, 12u);
    EXPECT_EQ(audio.channelMask, LE::U32(&fmt[20]));
    EXPECT_EQ(ops->CountBits(audio.channelMask), 6);

    QuellarPtr<MediaTypeInterface> type;
    types->NewAudioType(type, 0, fmt.data(), nullptr);
    ASSERT_TRUE(type);
    EXPECT_TRUE(type->GetRecord()->subtype == MediaGuids::SubtypePCM);
    QuellarPtr<AudioFormatInterface> description;
    formats->GetAudioFormat(description, type.get());
    ASSERT_TRUE(description);
    EXPECT_EQ(description->GetRecord()->channels, 6u);
}

} // namespace
