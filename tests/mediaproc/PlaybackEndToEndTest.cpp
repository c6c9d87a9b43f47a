#include "kernel/stream/DataBufferInterface.h"
#include "media/playback/StreamHandlerInterfaces.h"
#include "media/stage/XStreamInterfaces.h"
#include "net/NetClasses.h"
#include "media/filter/FilterNodeInterfaces.h"
#include "tests/media/FakeAudio.h"
#include "media/types/FormatBlocks.h"
#include "tests/mediaproc/PlaybackControllerSupport.h"
#include "tests/mediaproc/RecordingPlayback.h"
#include "tests/net/RudpHttpServer.h"
#include "tests/net/RudpSocketSupport.h"
#include "tests/net/XServer.h"
#include "tests/support/ExternalTool.h"
#include "tests/support/ServicesFixture.h"
#include "codecs/CodecsClasses.h"
#include "services/filesettings/FileSettingsInterfaces.h"
#include "services/PictureCodecInterfaces.h"
#include "tvclient/service/QuellarThumbEncoder.h"
#include "ui/UiClasses.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <iterator>

namespace quellar::testing {
namespace {

// The controller over the real graph and the real file source, with the video handler and the
// sound output recording what reaches them.
class PlaybackEndToEndTest : public PlaybackControllerFixture {
protected:
    void BeforeInitialize(ClassRegistry& registry) override
    {
        PlaybackControllerFixture::BeforeInitialize(registry);
        RegisterNetClasses(registry);
        registry.Replace(VideoHandlerInterface::kId, 0, &RecordingVideoHandler::Make);
        registry.Replace(598, 0, &RecordingSoundOutput::Make);
        // The pictures and canvases the thumbnails are drawn on, and their encoders.
        RegisterUiClasses(registry);
        RegisterCodecsClasses(registry);
        registry.Register<QuellarThumbEncoder>(ThumbEncoderInterface::kId, 0);
        RecordingSoundOutput::Clear();
        RecordingVideoHandler::fed = 1;
    }

    // Muxes ffmpeg's frames and PCM into an X-stream file as a recorder does: video every
    // 40 ms, PCM in 10 ms pieces.
    std::string MakeXStream(int32_t frames = 10, int32_t width = 176, int32_t height = 144, uint32_t rate = 44100,
        uint16_t channels = 2)
    {
        RunTool("sh '" + std::string(QUELLAR_MEDIAPROC_TEST_DIR) + "/make-playback-media.sh' '"
            + folder.path().string() + "' " + std::to_string(frames) + " " + std::to_string(width) + "x"
            + std::to_string(height) + " " + std::to_string(rate) + " " + std::to_string(channels));
        video = ReadBytes(folder.path() / "i420.yuv");
        pcm = ReadBytes(folder.path() / "pcm.raw");
        const size_t kFrame = size_t(width) * size_t(height) * 3 / 2;
        // 10 ms of sound.
        const size_t kChunk = size_t(rate) / 100 * channels * 2;
        EXPECT_EQ(video.size(), kFrame * size_t(frames));
        MuxTrack pictures {1, QuellarPtr<>(I420Type(types.get(), width, height).get()), {}};
        for (size_t at = 0; at < video.size(); at += kFrame)
            pictures.samples.push_back(
                {video.data() + at, int32_t(kFrame), Ticks(at / kFrame) * 400'000, SampleFlags::SyncPoint});
        MuxTrack sound {2, QuellarPtr<>(PcmType(types.get(), channels, rate).get()), {}};
        for (size_t at = 0; at < pcm.size(); at += kChunk)
            sound.samples.push_back(
                {pcm.data() + at, int32_t(std::min(kChunk, pcm.size() - at)), Ticks(at / kChunk) * 100'000, 0});
        const std::vector<uint8_t> file = MuxXStream({pictures, sound}, false);
        const std::string path = (folder.path() / "recording.xs").string();
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
        return path;
    }


    static std::vector<uint8_t> RenderedPcm()
    {
        std::lock_guard guard(RecordingSoundOutput::record.mutex);
        return RecordingSoundOutput::record.bytes;
    }
    static bool PcmEnded()
    {
        std::lock_guard guard(RecordingSoundOutput::record.mutex);
        return RecordingSoundOutput::record.ended;
    }

    // Waits until the video handler and the sound output have had the whole stream and its end;
    // they must hold ffmpeg's frames and PCM byte for byte.
    void ExpectTheInputsRendered()
    {
        RecordingVideoHandler* handler = nullptr;
        for (int i = 0; i < 6000; ++i) {
            handler = RecordingVideoHandler::lastMade;
            if (handler && handler->Ended() && PcmEnded() && handler->Bytes().size() >= video.size()
                && RenderedPcm().size() >= pcm.size())
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_TRUE(handler);
        EXPECT_TRUE(handler->Ended());
        EXPECT_TRUE(PcmEnded());
        const std::vector<uint8_t> pictures = handler->Bytes();
        EXPECT_TRUE(pictures == video) << pictures.size() << " of " << video.size();
        const std::vector<uint8_t> rendered = RenderedPcm();
        EXPECT_TRUE(rendered == pcm) << rendered.size() << " of " << pcm.size();
    }

    // Opens the clip and waits until a picture has reached the video handler.
    void PlayUntilAPictureArrives()
    {
        const std::string path = MakeXStream();
        const std::u16string wide(path.begin(), path.end());
        ASSERT_EQ(player->OpenURLs(URLs({wide}).get(), nullptr, nullptr, nullptr), 0);
        ASSERT_TRUE(listener->WaitFor(435));
        for (int i = 0; i < 1000; ++i) {
            const RecordingVideoHandler* handler = RecordingVideoHandler::lastMade;
            if (handler && !const_cast<RecordingVideoHandler*>(handler)->Bytes().empty())
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        FAIL() << "no picture arrived";
    }

    // ImageMagick's format and size of an encoded picture, as "JPEG 64x48".
    std::string Identify(InterfaceView* view)
    {
        const auto job = QueryAs<PictureJob>(view);
        if (!job)
            return "none";
        QuellarPtr<DataBufferInterface> data;
        job->GetData(data);
        const auto file = folder.path() / "thumbnail";
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(data->GetData()), std::streamsize(data->GetDataSize()));
        return RunTool("identify -format '%m %wx%h' '" + file.string() + "'");
    }

    TempFolder folder;
    std::vector<uint8_t> video;
    std::vector<uint8_t> pcm;
};

TEST_F(PlaybackEndToEndTest, AnXStreamFilePlaysToTheEndByteForByte)
{
    QUELLAR_REQUIRE_TOOL("ffmpeg", "ffmpeg");
    const std::string path = MakeXStream();
    const UStringPtr request = Utf16(u"play");
    std::u16string wide(path.begin(), path.end());
    ASSERT_EQ(player->OpenURLs(URLs({wide}).get(), nullptr, request.get(), nullptr), 0);
    ASSERT_TRUE(listener->WaitFor(435));
    EXPECT_EQ(listener->Last(435).token, request.get());
    EXPECT_EQ(listener->Count(441), 0u);
    EXPECT_EQ(player->GetState(), 2);

    // Pictures arrive: the first data-lack report after the open says so, once.
    ASSERT_TRUE(listener->WaitFor(494));
    EXPECT_EQ(listener->Last(494).value, 0);
    EXPECT_EQ(listener->Last(494).token, request.get());

    ExpectTheInputsRendered();

    // The pictures stop: one report of the lack, then none while it lasts.
    RecordingVideoHandler::fed = 0;
    ASSERT_TRUE(listener->WaitFor(494, 2));
    EXPECT_EQ(listener->Last(494).value, 1);
    const size_t ticks = listener->Count(439);
    clock.Advance(2000);
    ASSERT_TRUE(listener->WaitFor(439, ticks + 1));
    EXPECT_EQ(listener->Count(494), 2u);
    EXPECT_EQ(LogCount(u"CQuellarMobilePlay::DataLack: On"), 1u);
    EXPECT_EQ(LogCount(u"CQuellarMobilePlay::DataLack: Off"), 1u);

    EXPECT_EQ(player->CloseNow(), 0);
    EXPECT_EQ(player->GetState(), 0);

    // A new open reports the current value once more, although it did not change.
    ASSERT_EQ(player->OpenURLs(URLs({wide}).get(), nullptr, request.get(), nullptr), 0);
    ASSERT_TRUE(listener->WaitFor(435, 2));
    ASSERT_TRUE(listener->WaitFor(494, 3));
    EXPECT_EQ(listener->Last(494).value, 1);
    EXPECT_TRUE(listener->WaitFor(495, 2));
}

TEST_F(PlaybackEndToEndTest, AChannelPlaysFromItsXStreamingUrl)
{
    QUELLAR_REQUIRE_TOOL("ffmpeg", "ffmpeg");
    XServer server;
    QUELLAR_START_XSERVER(server, ReadBytes(MakeXStream()), XServer::Options {});
    const std::string url = server.Url("xttp", "/ch1");
    const UStringPtr request = Utf16(u"play");
    ASSERT_EQ(player->OpenURLs(URLs({std::u16string(url.begin(), url.end())}).get(), nullptr, request.get(), nullptr), 0);
    ASSERT_TRUE(listener->WaitFor(435));
    EXPECT_EQ(listener->Count(545), 1u);
    EXPECT_EQ(listener->Count(441), 0u);
    // The streaming source has buffer levels: playback starts by filling them.
    EXPECT_EQ(LogCount(u"Buffering Started (Preloading)"), 1u);
    ExpectTheInputsRendered();
    EXPECT_EQ(player->CloseNow(), 0);
}

// A file plays through the seek stream over reliable UDP from a server that answers with its
// length and ranges, to its last picture and sound sample: twelve seconds of small pictures and
// 16 kHz mono sound (about 40 KB a second), read through the page cache by ranges, none of them
// past the end.
TEST_F(PlaybackEndToEndTest, AFilePlaysToItsEndFromAReliableUdpHttpServer)
{
    QUELLAR_REQUIRE_TOOL("ffmpeg", "ffmpeg");
    const std::vector<uint8_t> file = ReadBytes(MakeXStream(300, 16, 16, 16000, 1));
    // The reliable-UDP timers go by the kernel clock.
    ClockRunner running(clock);
    RudpHttpServer server("/film.xs", std::string(file.begin(), file.end()));
    ASSERT_GT(server.port(), 0);
    const std::string url = "httpu://127.0.0.1:" + std::to_string(server.port()) + "/film.xs";
    ASSERT_EQ(player->OpenURLs(URLs({std::u16string(url.begin(), url.end())}).get(), nullptr, nullptr, nullptr), 0);
    ASSERT_TRUE(listener->WaitFor(435));
    EXPECT_EQ(listener->Count(441), 0u);
    ExpectTheInputsRendered();
    EXPECT_EQ(player->CloseNow(), 0);
    // The pages were read ahead by ranges, none of them past the end.
    size_t ranges = 0;
    for (const std::u16string& line : logger().loggedLines()) {
        const std::u16string_view prefix = u"Query Range: bytes=";
        const size_t at = line.find(prefix);
        if (at == std::u16string::npos)
            continue;
        ++ranges;
        uint64_t start = 0;
        for (size_t i = at + prefix.size(); i < line.size() && line[i] >= u'0' && line[i] <= u'9'; ++i)
            start = start * 10 + uint64_t(line[i] - u'0');
        EXPECT_LT(start, file.size());
    }
    EXPECT_GT(ranges, 0u);
}

TEST_F(PlaybackEndToEndTest, ThumbnailsAreEncodedFromThePictureShown)
{
    QUELLAR_REQUIRE_TOOL("ffmpeg", "ffmpeg");
    QUELLAR_REQUIRE_TOOL("identify", "imagemagick");
    PlayUntilAPictureArrives();
    QuellarPtr<> thumbnail;
    {
        const ScopedClassOverride noEncoder(ThumbEncoderInterface::kId, 0, nullptr);
        EXPECT_EQ(player->GrabThumbnail(thumbnail, 64, 48, 0), -1);
        EXPECT_FALSE(thumbnail);
    }
    ASSERT_EQ(player->GrabThumbnail(thumbnail, 64, 48, 0), 0);
    EXPECT_EQ(Identify(thumbnail.get()), "JPEG 64x48");
    // Without a size the picture's own is taken.
    ASSERT_EQ(player->GrabThumbnail(thumbnail, 0, 48, 0), 0);
    EXPECT_EQ(Identify(thumbnail.get()), "JPEG 176x144");
}

TEST_F(PlaybackEndToEndTest, BookmarkGivesTheFileRecordTheMakersThumbnailAndTheSourceFacts)
{
    QUELLAR_REQUIRE_TOOL("ffmpeg", "ffmpeg");
    QUELLAR_REQUIRE_TOOL("identify", "imagemagick");
    PlayUntilAPictureArrives();
    const auto maker = Create<ThumbEncoderInterface>();
    ASSERT_TRUE(maker);
    QuellarPtr<PictureEncoder> png;
    CreateInstance(png, PictureEncoder::kId, 2);
    maker->SetEncoder(png.get());
    maker->SetSize(32, 24, 0);
    player->SetThumbnailMaker(maker.get());

    const auto settings = Create<FileSettingsManagerInterface>();
    ASSERT_TRUE(settings);
    QuellarPtr<FileIdInterface> id;
    settings->CreateFileId(id, Utf16(u"clip").get());
    QuellarPtr<FileInfoInterface> record;
    ASSERT_TRUE(settings->GetFileInfo(record, id.get()));
    ASSERT_EQ(record->GetDuration(), 0);

    // The recorded stream tells no duration, so the sources make no bookmark of it.
    QuellarPtr<> bookmark;
    ASSERT_EQ(player->SaveBookmark(bookmark, record.get(), 1), 0);
    EXPECT_FALSE(bookmark);
    QuellarPtr<PictureJob> thumb;
    EXPECT_EQ(Identify(record->GetThumb(thumb).get()), "PNG 32x24");
    EXPECT_EQ(record->GetDuration(), -1);

    // A record that has a thumbnail keeps it.
    maker->SetSize(16, 12, 0);
    ASSERT_EQ(player->SaveBookmark(bookmark, record.get(), 1), 0);
    EXPECT_EQ(Identify(record->GetThumb(thumb).get()), "PNG 32x24");
}

} // namespace
} // namespace quellar::testing
