/*
 * Sends ffmpeg-made video and sound through a sample queue and checks that what comes out is what
 * went in. The media folder is made once and shared by both tests, while SetUp creates the queue
 * for each of them. The video test runs with a low limit, pops when the queue is full, and has
 * ffmpeg hash the popped frames again. The sound test pushes a file in small pieces and reads it
 * back in blocks of another size.
 */
#include "media/sample/QuellarMediaBufferPull.h"
#include "tests/media/MediaTestSupport.h"
#include "tests/media/SampleMedia.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

using namespace quellar;
using namespace quellar::testing;

namespace {

// Frames and sound that ffmpeg makes, moved through the sample queue and checked against ffmpeg's
// own checksums of the same input, or against the input itself.
class FfmpegSampleQueueTest : public MediaFixture {
protected:
    static void SetUpTestSuite() { media_.Make("quellar-queue-"); }
    static void TearDownTestSuite() { media_.Remove(); }

    void SetUp() override
    {
        ASSERT_TRUE(media_.made()) << "tests/media/make-sample-media.sh failed: the Debian package ffmpeg is needed";
        MediaFixture::SetUp();
        queue = Create<SampleQueueInterface>(QuellarMediaBufferPull::kPrimaryId);
        ASSERT_TRUE(queue);
    }
    void TearDown() override
    {
        queue = nullptr;
        MediaFixture::TearDown();
    }

    static std::vector<uint8_t> Read(const std::filesystem::path& path)
    {
        // The braces stand for the end-of-stream iterator. A file that cannot be opened gives an
        // empty vector, which the size assertions catch.
        std::ifstream in(path, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    }

    static inline SampleMedia media_;
    QuellarPtr<SampleQueueInterface> queue;
};

TEST_F(FfmpegSampleQueueTest, FramesComeOutAsFfmpegHashedThem)
{
    // In yuv420p the two chroma planes add half of the luma size: 176 * 144 * 3 / 2 = 38,016 bytes
    // a frame.
    constexpr int32_t kFrameSize = 176 * 144 * 3 / 2;
    const std::vector<uint8_t> frames = Read(media_.folder() / "frames.yuv");
    ASSERT_EQ(frames.size(), 50u * kFrameSize);
    queue->SetLimits(3, INT64_MAX);

    std::ofstream popped(media_.folder() / "popped.yuv", std::ios::binary);
    // Takes its own reference to the front sample before popping it, so the data is still there to
    // write after the queue has let it go.
    auto popOne = [&] {
        QuellarPtr<MediaSampleInterface> sample;
        ASSERT_EQ(queue->GetSampleAt(0, &sample, nullptr, nullptr, nullptr), 0);
        ASSERT_EQ(queue->PopFront(), 0);
        popped.write(reinterpret_cast<const char*>(sample->GetData()), sample->GetLength());
    };
    for (int i = 0; i < 50; ++i) {
        const uint8_t* frame = frames.data() + static_cast<size_t>(i) * kFrameSize;
        // Even frames go through lent buffers, odd ones are copied.
        QuellarPtr<> lent;
        const uint8_t* pushed = frame;
        if (i % 2 == 0) {
            ASSERT_EQ(queue->Request4(lent, kFrameSize, nullptr, nullptr), 0);
            uint8_t* buffer = static_cast<MediaSampleInterface*>(lent.get())->GetBufferStart();
            std::memcpy(buffer, frame, kFrameSize);
            pushed = buffer;
        }
        // A full queue refuses the frame, so one sample is popped and the same frame is offered
        // again. Frame i is stamped i * 400,000, which puts frame 49 at 19,600,000.
        while (queue->Receive(pushed, kFrameSize, i * 400'000LL, SampleFlags::SyncPoint) == MediaResult::QueueFull)
            popOne();
    }
    int32_t count = 0;
    while (queue->GetLevel(nullptr, &count, nullptr) == 0 && count > 0)
        popOne();
    // Closing writes out the buffered tail; without it ffmpeg could read a file that lacks its
    // last bytes.
    popped.close();

    // Raw video has no header, so size, pixel format and rate must be given here.
    const std::string command = "ffmpeg -nostdin -loglevel error -y -f rawvideo -pix_fmt yuv420p -s 176x144 -r 25 -i '"
        + (media_.folder() / "popped.yuv").string() + "' -f framemd5 '" + (media_.folder() / "popped.md5").string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const auto expected = SampleMedia::Md5s(media_.folder() / "frames.md5");
    ASSERT_EQ(expected.size(), 50u);
    EXPECT_EQ(SampleMedia::Md5s(media_.folder() / "popped.md5"), expected);
}

TEST_F(FfmpegSampleQueueTest, SoundReadBackInBlocksEqualsTheFile)
{
    const std::vector<uint8_t> sound = Read(media_.folder() / "sine.raw");
    // These 352,800 bytes are pushed as 86 pieces of 4096 and a last one of 544; just the first
    // piece carries a time.
    ASSERT_EQ(sound.size(), 2u * 44100 * 2 * 2);
    for (size_t at = 0; at < sound.size(); at += 4096) {
        const int32_t size = static_cast<int32_t>(std::min<size_t>(4096, sound.size() - at));
        ASSERT_EQ(queue->Receive(sound.data() + at, size, at == 0 ? 0 : NoMediaTime, at == 0 ? 0 : SampleFlags::NoTime), 0);
    }
    std::vector<uint8_t> read;
    int32_t queued = 0;
    while (queue->GetLevel(&queued, nullptr, nullptr) == 0 && queued > 0) {
        // 22,048 is no multiple of 4096, so reads cross the borders of pushed pieces: the first
        // takes five whole pieces and 1568 bytes of the sixth. Sixteen full blocks leave a last
        // one of 32 bytes.
        const int32_t block = std::min(queued, 22048);
        QuellarPtr<MediaSampleInterface> sample;
        ASSERT_EQ(queue->ReadBytes(block, &sample, nullptr, nullptr, nullptr), 0);
        ASSERT_EQ(sample->GetLength(), block);
        read.insert(read.end(), sample->GetData(), sample->GetData() + block);
    }
    EXPECT_EQ(read.size(), sound.size());
    EXPECT_TRUE(read == sound);
}

} // namespace
