// xs-mux against ffmpeg: a libxvid stream with B pictures, packed into an X-stream, split again and
// decoded as the stream's own type says gives every picture ffmpeg decodes, in display order, at
// ffmpeg's quality and at ffprobe's time for it; its Vorbis sound decodes to ffmpeg's, to the frame.
#include "codecs/audio/QuellarTremorDecoder.h"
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

    // Splits `file` into a decoder for each stream, opened by the stream's type (a null one takes
    // nothing), then ends both streams: a decoder holds its last picture or sound until then.
    void Split(const Bytes& file, MediaDecoderInterface* video, MediaDecoderInterface* audio)
    {
        const auto source = Create<DataBufferInterface>();
        source->CopyIn(file.data(), int32_t(file.size()));
        QueryAs<SeekableStreamInterface>(source)->Seek(0);
        const auto splitter = Create<XSplitterInterface>();
        ASSERT_EQ(splitter->Open(source.get()), 0);
        QuellarPtr<QuellarSmartArray> streams;
        splitter->GetStreams(streams);
        ASSERT_TRUE(streams && streams->Count() == 2);
        MediaDecoderInterface* decoders[2] = {video, audio};
        for (int32_t i = 0; i < 2; ++i) {
            QuellarPtr<> stream;
            streams->GetAt(stream, i);
            const QuellarPtr<MediaReceiverInterface> nothing(new NullReceiver);
            if (decoders[i]) {
                QuellarPtr<MediaFormatInterface> type;
                QueryAs<XSplitterStreamInterface>(stream)->GetOutputType(type);
                ASSERT_EQ(decoders[i]->SetInputType(type.get()), 0);
            }
            MediaReceiverInterface* sink = decoders[i] ? decoders[i] : nothing.get();
            ASSERT_EQ(QueryAs<MediaOutputConnectInterface>(stream)->ConnectOutput(sink), 0);
        }
        ResultCode result = 0;
        while ((result = splitter->ReadNext(nullptr)) >= 0 && result != QuellarXSplitter::kEndRecord) {
        }
        EXPECT_EQ(result, QuellarXSplitter::kEndRecord);
        for (MediaDecoderInterface* each : decoders) {
            if (each)
                each->Receive(nullptr, 0, 0, SampleFlags::EndOfStream | SampleFlags::NoTime);
        }
    }

    void Decode(const Bytes& file)
    {
        decoder = QuellarPtr<VideoDecoderInterface>(static_cast<VideoDecoderInterface*>(new Mpeg4DEC));
        ASSERT_EQ(QueryAs<MediaOutputConnectInterface>(decoder)->ConnectOutput(receiver), 0);
        Split(file, decoder.get(), nullptr);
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

// The last packet's padding, which the Ogg file's last page cuts, is cut from our sound too,
// whether the sound ends before the pictures or after them.
TEST_F(XsMuxTest, VorbisSoundDecodesToFfmpegsDecodeOfTheOggFileToTheFrame)
{
    QUELLAR_REQUIRE_TOOL("ffmpeg", "ffmpeg");
    TempFolder folder;
    RunTool("sh '" + std::string(QUELLAR_DEMO_TEST_DIR) + "/make-xsmux-media.sh' '" + folder.path().string() + "' '"
        + QUELLAR_XS_MUX + "'");
    for (const auto& [rate, channels, frames] : {std::tuple {44100, 2, 136717}, std::tuple {32000, 1, 141117}}) {
        SCOPED_TRACE(rate);
        const Bytes ffmpegBytes = ReadFile(folder.path() / ("tone-" + std::to_string(rate) + ".s16"));
        const auto* ffmpeg = reinterpret_cast<const int16_t*>(ffmpegBytes.data());
        const size_t ffmpegSamples = ffmpegBytes.size() / 2;
        ASSERT_EQ(ffmpegSamples, size_t(frames) * channels);

        std::vector<int16_t> pcm;
        auto* sound = new RecordingReceiver;
        const QuellarPtr<MediaReceiverExInterface> soundView(sound);
        sound->onReceive = [&pcm](const uint8_t* data, int32_t size) {
            if (data)
                pcm.insert(pcm.end(), reinterpret_cast<const int16_t*>(data), reinterpret_cast<const int16_t*>(data) + size / 2);
        };
        QuellarPtr<MediaDecoderInterface> vorbis(static_cast<VorbisDecoderInterface*>(new QuellarTremorDecoder));
        ASSERT_EQ(QueryAs<MediaOutputConnectInterface>(vorbis)->ConnectOutput(sound), 0);
        Split(ReadFile(folder.path() / ("tone-" + std::to_string(rate) + ".xs")), nullptr, vorbis.get());

        ASSERT_EQ(pcm.size(), ffmpegSamples);
        int32_t worst = 0;
        for (size_t i = 0; i < ffmpegSamples; ++i)
            worst = std::max(worst, std::abs(pcm[i] - ffmpeg[i]));
        EXPECT_LE(worst, 1);
    }
}

} // namespace
} // namespace quellar::testing
