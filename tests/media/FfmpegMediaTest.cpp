/*
 * Feeds headers from files that ffmpeg has just written into the media type builders and parsers,
 * and compares the results with ffprobe's report or with known values. A shell script makes the
 * files once for the whole suite, in a temporary folder that is removed at the end; no test body
 * runs unless it succeeded. The last test builds a set of media types, serialises them and
 * compares the bytes with committed corpus files, or rewrites those files on request.
 */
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
        // The random number keeps test runs that go on at the same time out of each other's
        // folders.
        folder_ = std::filesystem::temp_directory_path() / ("quellar-media-" + std::to_string(std::random_device {}()));
        std::filesystem::create_directories(folder_);
        const std::string command = std::string("sh '") + QUELLAR_MEDIA_TEST_DIR + "/make-test-media.sh' '"
            + folder_.string() + "'";
        // A failure is just remembered here; SetUp turns it into a failed assertion with a hint in
        // each test.
        made_ = std::system(command.c_str()) == 0;
    }
    static void TearDownTestSuite() { std::filesystem::remove_all(folder_); }

    void SetUp() override
    {
        ASSERT_TRUE(made_) << "tests/media/make-test-media.sh failed: the Debian package ffmpeg is needed";
        MediaFixture::SetUp();
    }

    // A file that cannot be opened gives an empty vector, hence the size checks in the tests
    // before bytes are used.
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
            // The key lies between the last dot before the equals sign and the sign itself:
            // streams.stream.0.channels=6 gives "channels" and "6". Searching back from the sign
            // ignores dots in the value. Without a dot the whole left side is the key, as npos + 1
            // wraps to 0. A repeated key keeps its last value.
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
    // A BMP file starts with a 14-byte file header; the 40-byte bitmap header follows and ends at
    // byte 54.
    const std::vector<uint8_t> header(bmp.begin() + 14, bmp.begin() + 54);
    QuellarPtr<MediaTypeInterface> type;
    types->NewVideoTypeFromHeader(type, 0, header.data(), 0, 0);
    ASSERT_TRUE(type);
    QuellarPtr<QuellarUString> text;
    ops->Describe(text, type.get());
    // The pitch is 176 pixels of 3 bytes, 528, which is a multiple of 4 already and needs no
    // padding.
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
        // The size condition keeps a truncated chunk from being read past the end of the file;
        // `fmt` then stays empty and the size assertion after the loop fails.
        if (std::equal(wav.begin() + at, wav.begin() + at + 4, "fmt ") && at + 8 + size <= wav.size()) {
            fmt.assign(wav.begin() + at + 8, wav.begin() + at + 8 + size);
            break;
        }
        // Eight bytes of id and size, the data, and a pad byte after odd data: a chunk of 5 bytes
        // moves on by 14.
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
    // The channel mask follows the 18 basic format bytes and a 2-byte field. It has one bit per
    // speaker, so six channels give six bits.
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

// The fuzz corpus of the media type reader: the serialised types of the checks above and in
// MediaOpsTest. QUELLAR_WRITE_MEDIA_SEEDS=1 rewrites the committed files; otherwise the test
// checks that they still match what the serialiser writes.
TEST_F(FfmpegMediaTest, SeedCorpusHoldsTheSerialisedCheckTypes)
{
    const std::filesystem::path corpus = std::filesystem::path(QUELLAR_MEDIA_TEST_DIR) / "../../fuzz/media/corpus/MediaType";
    std::vector<std::pair<std::string, QuellarPtr<MediaTypeInterface>>> seeds;
    // The assertion returns from the lambda alone: a null type is reported and left out, and the
    // test goes on with the other seeds.
    auto add = [&](const char* name, QuellarPtr<MediaTypeInterface> type) {
        ASSERT_TRUE(type) << name;
        seeds.emplace_back(name, std::move(type));
    };

    std::vector<uint8_t> yv12 = VideoInfoBlock(BitmapHeader(176, 144, 12, FourCC("YV12")), {0, 0, 176, 144}, {}, 400000);
    add("yv12-videoinfo", FromRecord(RecordOver(MediaGuids::MajorVideo, MediaGuids::SubtypeYV12, MediaGuids::FormatVideoInfo, yv12)));
    // Reused as the out pointer by the builder calls below; `add` takes its pointer by value, so
    // each seed keeps its own.
    QuellarPtr<MediaTypeInterface> type;
    const std::vector<uint8_t> wide = BitmapHeader(640, 480, 12, FourCC("YV12"));
    add("yv12-videoinfo2-16x9", types->NewVideoTypeFromHeader(type, 0, wide.data(), 16, 9));
    const std::vector<uint8_t> bmp = Read("f.bmp");
    ASSERT_GE(bmp.size(), 54u);
    add("ffmpeg-bmp-header", types->NewVideoTypeFromHeader(type, 0, bmp.data() + 14, 0, 0));
    // The 176400 bytes a second are 44100 frames of 4 bytes, two channels of 2 bytes each.
    const std::vector<uint8_t> pcm = WaveFormat(kWaveTagPcm, 2, 44100, 16, 4, 176400);
    add("pcm-stereo", types->NewAudioType(type, 4, pcm.data(), nullptr));
    const std::vector<uint8_t> six = ExtensibleWave(6, 44100, 16, 63, MediaGuids::SubtypePCM);
    add("pcm-extensible-6", types->NewAudioType(type, 12, six.data(), nullptr));
    const std::vector<uint8_t> vorbis = WaveFormat(0x474F, 2, 44100, 16, 4, 16000, std::vector<uint8_t>(30, 0x5A));
    add("vorbis", types->NewAudioType(type, 0, vorbis.data(), nullptr));
    const std::vector<uint8_t> avcHeader = BitmapHeader(320, 180, 24, FourCC("AVC1"));
    std::vector<uint8_t> avc = VideoInfoBlock(avcHeader, {}, {}, 400000, 250000, true, 16, 9);
    add("avc1-videoinfo2", FromRecord(RecordOver(MediaGuids::MajorVideo, MediaGuids::SubtypeAVC1, MediaGuids::FormatVideoInfo2, avc)));
    // MPEG2VIDEOINFO: the VIDEOINFOHEADER2, then start time code, sequence header size, profile,
    // level, flags and the sequence header.
    std::vector<uint8_t> mpeg2 = avc;
    // The second 32-bit value, 8, is the size of the sequence header and has to match the eight
    // bytes on the next row.
    const std::vector<uint8_t> tail = {0, 0, 0, 0, 8, 0, 0, 0, 100, 0, 0, 0, 30, 0, 0, 0, 4, 0, 0, 0,
        0, 6, 0x67, 0x64, 0, 0x1E, 0xAC, 0xD9};
    mpeg2.insert(mpeg2.end(), tail.begin(), tail.end());
    add("avc1-mpeg2video", FromRecord(RecordOver(MediaGuids::MajorVideo, MediaGuids::SubtypeAVC1, MediaGuids::FormatMPEG2Video, mpeg2)));

    // Found by the replay under UBSan: row bytes times rows passed 64 bits in the buffer size.
    std::vector<uint8_t> huge = VideoInfoBlock(BitmapHeader(0x7FFFFFFF, -0x7FFFFFFF, 0xFFFF, 0), {}, {}, 1);
    // A row is about 2^31 * 2^16 / 8 = 2^44 bytes, and 2^31 rows make 2^75, beyond 64 bits. The
    // height is negative, yet its magnitude still fits a signed 32-bit value.
    add("huge-picture", FromRecord(RecordOver(MediaGuids::MajorVideo, MediaGuids::SubtypeRGB24, MediaGuids::FormatVideoInfo, huge)));

    // The mere presence of the variable counts: set to 0 it also rewrites the files.
    const bool write = std::getenv("QUELLAR_WRITE_MEDIA_SEEDS") != nullptr;
    for (const auto& [name, seed] : seeds) {
        QuellarPtr<DataBufferInterface> bytes;
        ops->SerializeMediaType(bytes, seed.get());
        ASSERT_TRUE(bytes) << name;
        const std::vector<uint8_t> serialised(bytes->GetData(), bytes->GetData() + bytes->GetDataSize());
        const std::filesystem::path file = corpus / (name + ".bin");
        if (write) {
            std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(serialised.data()),
                static_cast<std::streamsize>(serialised.size()));
            continue;
        }
        std::ifstream in(file, std::ios::binary);
        ASSERT_TRUE(in) << file;
        const std::vector<uint8_t> committed((std::istreambuf_iterator<char>(in)), {});
        // The ffmpeg header may change with the tool's version; the others are ours alone.
        if (name != "ffmpeg-bmp-header") {
            // For the ffmpeg header the test asks just that its committed file can be opened.
            EXPECT_EQ(committed, serialised) << name;
        }
    }
}

} // namespace
