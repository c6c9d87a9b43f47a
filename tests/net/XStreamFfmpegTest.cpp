/*
 * Checks the muxer and splitter against real media: what goes in as ffmpeg's bytes must come out
 * of the splitter unchanged under seven flag combinations. The suite generates the media once in a
 * temporary folder, Samples cuts it into timed pieces, Mux writes them to memory and Split feeds
 * the result to one recording receiver per stream. A second test uses a shortened sample list to
 * write or check the fuzz corpus. The folder and the script's result are static and shared by the
 * tests, while the receivers belong to one test.
 */
#include "net/xstream/QuellarXSplitter.h"
#include "tests/net/XStreamTestSupport.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

namespace quellar::testing {
namespace {

// Ticks are 100 ns long, so one millisecond is 10,000 of them.
constexpr Ticks kMs = 10'000;

// What ffmpeg made, split into the samples of four streams and muxed with every flag set.
class XStreamFfmpegTest : public XStreamFixture {
protected:
    static void SetUpTestSuite()
    {
        // The random suffix keeps simultaneous runs out of each other's folders.
        folder_ = std::filesystem::temp_directory_path() / ("quellar-xstream-" + std::to_string(std::random_device {}()));
        std::filesystem::create_directories(folder_);
        const std::string command = std::string("sh '") + QUELLAR_NET_TEST_DIR + "/make-xstream-media.sh' '"
            + folder_.string() + "'";
        // Only the outcome is recorded here; SetUp turns it into a failure of each test, with a
        // message naming the needed package.
        made_ = std::system(command.c_str()) == 0;
    }
    static void TearDownTestSuite() { std::filesystem::remove_all(folder_); }

    void SetUp() override
    {
        ASSERT_TRUE(made_) << "tests/net/make-xstream-media.sh failed: the Debian package ffmpeg is needed";
        XStreamFixture::SetUp();
    }

    void TearDown() override
    {
        // The fixture object is destroyed after TearDown, so without this the receivers would
        // outlive the base fixture's teardown.
        receivers_.clear();
        XStreamFixture::TearDown();
    }

    static std::vector<uint8_t> Read(const char* name)
    {
        // A file that cannot be opened yields an empty vector, not an error.
        std::ifstream in(folder_ / name, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    }

    struct Written {
        uint32_t stream;
        std::vector<uint8_t> data;
        Ticks time;
        uint32_t flags;
    };

    // The samples in time order: I420 frames (1), 10 ms of PCM each (2), H.264 access units
    // where ffprobe puts them (3), one text sample (4).
    static std::vector<Written> Samples(size_t h264Limit = 1000, size_t pcmLimit = 1000, size_t rawLimit = 1000)
    {
        // Each limit counts samples from the start of its stream. The round-trip test compares
        // whole files, so the default of 1000 must cover the media: that is 10 s of PCM and 40 s
        // of either video stream.
        std::vector<Written> samples;
        const std::vector<uint8_t> raw = Read("i420.yuv");
        for (size_t i = 0; i * 38016 < raw.size() && i < rawLimit; ++i)
            samples.push_back({1, {raw.begin() + i * 38016, raw.begin() + (i + 1) * 38016}, Ticks(i) * 40 * kMs,
                SampleFlags::SyncPoint});
        const std::vector<uint8_t> pcm = Read("pcm.raw");
        // 1764 bytes for 10 ms means 176,400 bytes a second. The std::min lets the last piece be
        // shorter when the file is no multiple of 1764.
        for (size_t i = 0; i * 1764 < pcm.size() && i < pcmLimit; ++i)
            samples.push_back({2, {pcm.begin() + i * 1764, pcm.begin() + std::min(pcm.size(), (i + 1) * 1764)},
                Ticks(i) * 10 * kMs, 0});
        const std::vector<uint8_t> h264 = Read("video.h264");
        std::ifstream packets(folder_ / "packets.csv");
        size_t index = 0;
        for (std::string line; std::getline(packets, line) && index < h264Limit; ++index) {
            std::map<std::string, std::string> fields;
            std::stringstream parts(line);
            // Splits a line such as "packet|pos=0|size=812|flags=K_" into a map. A part without
            // '=' maps to itself, because npos + 1 wraps to 0.
            for (std::string part; std::getline(parts, part, '|');)
                fields[part.substr(0, part.find('='))] = part.substr(part.find('=') + 1);
            const size_t pos = std::stoul(fields["pos"]);
            const size_t size = std::stoul(fields["size"]);
            EXPECT_LE(pos + size, h264.size());
            // The time comes from the packet's place in the list, 40 ms apiece, and not from a
            // timestamp in the file. A leading K in the flags marks a key frame.
            samples.push_back({3, {h264.begin() + pos, h264.begin() + pos + size}, Ticks(index) * 40 * kMs,
                fields["flags"][0] == 'K' ? SampleFlags::SyncPoint : SampleFlags::Droppable});
        }
        samples.push_back({4, {'h', 'e', 'l', 'l', 'o'}, 100 * kMs, SampleFlags::SyncPoint});
        // The sort must be stable: samples with equal times keep the order they were added in, so
        // at 0 ms the order is streams 1, 2, 3, and at 100 ms PCM precedes the text.
        std::stable_sort(samples.begin(), samples.end(), [](const Written& a, const Written& b) { return a.time < b.time; });
        return samples;
    }

    // Registered as extra data of stream 2; the splitter is expected to put these 20 bytes before
    // each sample of that stream.
    static constexpr uint8_t kExtra[20] = {0, 0, 0, 1, 0x67, 0x42, 0, 0x1E, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};

    std::vector<uint8_t> Mux(uint32_t flags, const std::vector<Written>& samples)
    {
        auto muxer = Create<XMuxerInterface>();
        auto file = Create<DataBufferInterface>();
        // The flags are set before Start and stay the same for the whole file.
        muxer->SetFlags(flags);
        muxer->SetOutput(file.get());
        EXPECT_EQ(muxer->Start(), 0);
        EXPECT_EQ(muxer->AddStream(1, VideoType().get(), nullptr, 0, 0), 0);
        EXPECT_EQ(muxer->AddStream(2, PcmType().get(), kExtra, 20, 0), 0);
        EXPECT_EQ(muxer->AddStream(3, VideoType(FourCC("H264")).get(), nullptr, 0, 0), 0);
        EXPECT_EQ(muxer->AddStream(4, TextType().get(), nullptr, 0, 0), 0);
        EXPECT_EQ(muxer->BeginData(), 0);
        for (const Written& w : samples)
            EXPECT_EQ(muxer->WriteSample(w.stream, w.data.data(), int32_t(w.data.size()), w.time, w.flags), 0);
        EXPECT_EQ(muxer->Finish(), 0);
        // Locals are destroyed in reverse order, so file goes before muxer; the output is detached
        // first.
        muxer->SetOutput(nullptr);
        return Contents(file.get());
    }

    // Callers clear receivers_ beforehand, so that index stream - 1 refers to the current run.
    ResultCode Split(const std::vector<uint8_t>& bytes) { return SplitInto(bytes, receivers_); }

    static inline std::filesystem::path folder_;
    static inline bool made_ = false;
    std::vector<QuellarPtr<RecordingReceiver>> receivers_;
};

TEST_F(XStreamFfmpegTest, EveryFlagSetGivesBackFfmpegsBytesAndTimes)
{
    using namespace XStreamFlags;
    const std::vector<Written> samples = Samples();
    const std::vector<uint8_t> outputs[] = {Read("i420.yuv"), Read("pcm.raw"), Read("video.h264")};
    for (uint32_t flags : {0u, Compressed, Compressed | Type2, Compressed | Type2 | Extended2, Compressed | Extended,
             Compressed | AbsTime, Extended2}) {
        receivers_.clear();
        ASSERT_EQ(Split(Mux(flags, samples)), QuellarXSplitter::kEndRecord) << flags;
        ASSERT_EQ(receivers_.size(), 4u);
        std::vector<uint8_t> joined[4];
        // One read position per stream: the written list interleaves four streams, while each
        // receiver holds just its own.
        size_t next[4] = {};
        for (const Written& w : samples) {
            const auto got = receivers_[w.stream - 1]->Samples();
            ASSERT_LT(next[w.stream - 1], got.size());
            const auto& event = got[next[w.stream - 1]++];
            // A PCM sample of 1764 bytes arrives as 1784, the extra data first. The prefix is
            // checked and then left out of the joined bytes, which must equal ffmpeg's file.
            const size_t skip = w.stream == 2 ? 20 : 0;
            ASSERT_EQ(event.data.size(), w.data.size() + skip);
            if (skip) {
                EXPECT_TRUE(std::equal(kExtra, kExtra + 20, event.data.begin()));
            }
            joined[w.stream - 1].insert(joined[w.stream - 1].end(), event.data.begin() + long(skip), event.data.end());
            EXPECT_EQ(event.time, w.time) << flags;
            // A compact header does not carry Droppable beside SyncPoint. Samples() sets at most
            // one of the two, so for this media the mask changes nothing.
            const uint32_t travelled = (flags & Compressed) && (w.flags & SampleFlags::SyncPoint)
                ? w.flags & ~SampleFlags::Droppable
                : w.flags;
            EXPECT_EQ(event.flags & ~SampleFlags::Discontinuity, travelled) << flags;
            // The position was already advanced, so 1 means the stream's first sample, the one
            // place where Discontinuity is expected.
            EXPECT_EQ((event.flags & SampleFlags::Discontinuity) != 0, next[w.stream - 1] == 1) << flags;
        }
        for (size_t s = 0; s < 3; ++s)
            EXPECT_TRUE(joined[s] == outputs[s]) << flags << " stream " << s + 1;
        EXPECT_EQ(joined[3], std::vector<uint8_t>({'h', 'e', 'l', 'l', 'o'}));
        for (const auto& receiver : receivers_)
            EXPECT_EQ(receiver->events.front().kind, "flush");
    }
}

// The fuzz seeds of the splitter and the compact header: small files of the same media, one per
// flag set. QUELLAR_WRITE_XSTREAM_SEEDS=1 writes them into the corpus; otherwise the test checks
// that the committed files split cleanly to their end record.
TEST_F(XStreamFfmpegTest, SeedCorpusSplitsToTheEnd)
{
    using namespace XStreamFlags;
    const std::filesystem::path fuzz = std::filesystem::path(QUELLAR_NET_TEST_DIR) / "../../fuzz/net/corpus";
    const bool write = std::getenv("QUELLAR_WRITE_XSTREAM_SEEDS") != nullptr;
    // Three H.264 units, four PCM pieces, no raw frames and the text: eight samples keep the seeds
    // small. Mux still declares stream 1, so the files also cover a stream without samples.
    const std::vector<Written> samples = Samples(3, 4, 0);
    for (uint32_t flags : {0u, Compressed, Compressed | Type2, Compressed | Type2 | Extended2, Compressed | Extended,
             Compressed | AbsTime, Extended2}) {
        const std::string name = "ffmpeg-flags-" + std::to_string(flags) + ".xs";
        const std::filesystem::path path = fuzz / "XStreamSplitter" / name;
        if (write) {
            const std::vector<uint8_t> bytes = Mux(flags, samples);
            std::filesystem::create_directories(path.parent_path());
            std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), long(bytes.size()));
            if (flags & Compressed) {
                for (const XStreamItem& item : WalkXStream(bytes))
                    if (item.compact) {
                        // This seed starts with the flags as one byte, followed by the bytes of
                        // the first compact item; the break below limits it to one seed per flag
                        // set.
                        std::vector<uint8_t> seed {uint8_t(flags)};
                        seed.insert(seed.end(), item.bytes.begin(), item.bytes.end());
                        std::filesystem::create_directories(fuzz / "XStreamCompactHeader");
                        std::ofstream(fuzz / "XStreamCompactHeader" / ("flags-" + std::to_string(flags) + ".bin"),
                            std::ios::binary)
                            .write(reinterpret_cast<const char*>(seed.data()), long(seed.size()));
                        break;
                    }
            }
        }
        // Runs in both modes, so freshly written seeds are checked as well. A missing file reads
        // as empty and fails the assertion below.
        std::ifstream in(path, std::ios::binary);
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
        ASSERT_FALSE(bytes.empty()) << name;
        receivers_.clear();
        EXPECT_EQ(Split(bytes), QuellarXSplitter::kEndRecord) << name;
    }
}

} // namespace
} // namespace quellar::testing
