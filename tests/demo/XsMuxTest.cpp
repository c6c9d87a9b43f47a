// xs-mux against ffmpeg: a libxvid stream with B pictures, packed into an X-stream, split again and
// decoded as the stream's own type says gives every picture ffmpeg decodes, in display order, at
// ffmpeg's quality and at ffprobe's time for it.
#include "codecs/mpeg4/Mpeg4DEC.h"
#include "kernel/stream/DataBufferInterface.h"
#include "media/stage/XStreamInterfaces.h"
#include "net/NetClasses.h"
#include "net/xstream/QuellarXSplitter.h"
#include "tests/codecs/DecoderFilterSupport.h"
#include "tests/codecs/Mpeg4PictureHarness.h"
#include "tests/support/ExternalTool.h"
#include "tests/support/NullReceiver.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quellar::testing {
namespace {

constexpr int32_t kWidth = 128;
constexpr int32_t kHeight = 96;
// Our decoder's pictures against libavcodec's of the same libxvid stream; a picture decoded
// against the wrong references is far below this.
constexpr double kMinimumPsnr = 34.0;

Bytes ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// ffprobe's picture times, one number of seconds a line.
std::vector<Ticks> ReadTimes(const std::filesystem::path& path)
{
    std::ifstream in(path);
    std::vector<Ticks> times;
    for (double seconds = 0; in >> seconds;)
        times.push_back(Ticks(std::llround(seconds * 10'000'000)));
    return times;
}

class XsMuxTest : public DecoderFilterFixture {
protected:
    void BeforeInitialize(ClassRegistry& registry) override
    {
        DecoderFilterFixture::BeforeInitialize(registry);
        RegisterNetClasses(registry);
    }

    void TearDown() override
    {
        decoder = nullptr;
        DecoderFilterFixture::TearDown();
    }

    // Splits `file` with the video stream connected to the MPEG-4 decoder, which opens by the
    // stream's type; the decoder's pictures go to the recording receiver.
    void Decode(const Bytes& file)
    {
        decoder = QuellarPtr<VideoDecoderInterface>(static_cast<VideoDecoderInterface*>(new Mpeg4DEC));
        ASSERT_EQ(QueryAs<MediaOutputConnectInterface>(decoder)->ConnectOutput(receiver), 0);
        const auto source = Create<DataBufferInterface>();
        source->CopyIn(file.data(), int32_t(file.size()));
        QueryAs<SeekableStreamInterface>(source)->Seek(0);
        const auto splitter = Create<XSplitterInterface>();
        ASSERT_EQ(splitter->Open(source.get()), 0);
        QuellarPtr<QuellarSmartArray> streams;
        splitter->GetStreams(streams);
        ASSERT_TRUE(streams && streams->Count() == 2);
        QuellarPtr<> video;
        QuellarPtr<> audio;
        streams->GetAt(video, 0);
        streams->GetAt(audio, 1);
        QuellarPtr<MediaFormatInterface> type;
        QueryAs<XSplitterStreamInterface>(video)->GetOutputType(type);
        ASSERT_EQ(decoder->SetInputType(type.get()), 0);
        ASSERT_EQ(QueryAs<MediaOutputConnectInterface>(video)->ConnectOutput(decoder.get()), 0);
        ASSERT_EQ(QueryAs<MediaOutputConnectInterface>(audio)->ConnectOutput(QuellarPtr<MediaReceiverInterface>(new NullReceiver).get()), 0);
        ResultCode result = 0;
        while ((result = splitter->ReadNext(nullptr)) >= 0 && result != QuellarXSplitter::kEndRecord) {
        }
        EXPECT_EQ(result, QuellarXSplitter::kEndRecord);
        // The last reference picture comes out at the end of the stream.
        decoder->Receive(nullptr, 0, 0, SampleFlags::EndOfStream | SampleFlags::NoTime);
    }

    QuellarPtr<VideoDecoderInterface> decoder;
};

TEST_F(XsMuxTest, ALibxvidStreamWithBPicturesDecodesToFfmpegsPicturesInDisplayOrder)
{
    QUELLAR_REQUIRE_TOOL("ffmpeg", "ffmpeg");
    TempFolder folder;
    RunTool("sh '" + std::string(QUELLAR_DEMO_TEST_DIR) + "/make-xsmux-media.sh' '" + folder.path().string() + "' '"
        + QUELLAR_XS_MUX + "'");
    const Bytes reference = ReadFile(folder.path() / "ffmpeg.yuv");
    const std::vector<Ticks> times = ReadTimes(folder.path() / "ffmpeg.times");
    const size_t frame = size_t(kWidth) * kHeight * 3 / 2;
    ASSERT_GT(reference.size() / frame, 90u);
    ASSERT_EQ(times.size(), reference.size() / frame);

    std::vector<std::pair<Bytes, Ticks>> pictures;
    receiver->onReceive = [&](const uint8_t* data, int32_t) {
        QuellarPtr<VideoFormatInterface> description;
        formats->GetVideoFormat(description, receiver->types.back().get());
        if (data && description)
            pictures.emplace_back(VisiblePlanes(data, *description->GetRecord()), receiver->received.back().start);
    };
    Decode(ReadFile(folder.path() / "xvid.xs"));

    ASSERT_EQ(pictures.size(), reference.size() / frame);
    for (size_t k = 0; k < pictures.size(); ++k) {
        ASSERT_EQ(pictures[k].first.size(), frame) << k;
        EXPECT_GE(test::Compare(pictures[k].first.data(), reference.data() + k * frame, frame).psnr, kMinimumPsnr)
            << "picture " << k;
        EXPECT_EQ(pictures[k].second, times[k]) << "picture " << k;
    }
}

} // namespace
} // namespace quellar::testing
