#include "kernel/stream/DataBufferInterface.h"
#include "media/playback/StreamHandlerInterfaces.h"
#include "media/stage/XStreamInterfaces.h"
#include "net/NetClasses.h"
#include "media/filter/FilterNodeInterfaces.h"
#include "tests/media/FakeAudio.h"
#include "media/types/FormatBlocks.h"
#include "tests/mediaproc/PlaybackControllerSupport.h"
#include "tests/support/ExternalTool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <iterator>

namespace quellar::testing {
namespace {

// The video stream handler at the end of the graph: it takes the stream's samples itself and
// keeps them, and tells whether pictures arrive as the test says.
class RecordingVideoHandler final
    : public LockableObjectBase
    , public VideoHandlerInterface
    , public MediaStateInterface
    , public MediaTransConnectInterface
    , public ClassInfoView<"MediaVideoManager", VideoHandlerInterface::kId> {
public:
    RecordingVideoHandler()
        : VideoHandlerInterface(ownRefBlock())
        , MediaStateInterface(ownRefBlock())
        , MediaTransConnectInterface(ownRefBlock())
        , ClassInfoView(ownRefBlock())
    {
        lastMade = this;
    }
    ~RecordingVideoHandler() override
    {
        if (lastMade == this)
            lastMade = nullptr;
    }

    static ClassInfoInterface* Make() { return new RecordingVideoHandler; }
    static inline std::atomic<RecordingVideoHandler*> lastMade = nullptr;
    // CheckStall's answer: 1 pictures arrive, 0 they stopped.
    static inline std::atomic<int32_t> fed = 1;

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        if (id == 1 || id == VideoHandlerInterface::kId || id == MediaStreamHandlerInterface::kId
            || id == MediaReceiverInterface::kId || id == MediaNodeInterface::kId)
            return static_cast<VideoHandlerInterface*>(this);
        if (id == MediaStateInterface::kId)
            return static_cast<MediaStateInterface*>(this);
        if (id == MediaTransConnectInterface::kId)
            return static_cast<MediaTransConnectInterface*>(this);
        return AnswerClassInfo(id);
    }

    ResultCode SetInputType(MediaFormatInterface*) override { return 0; }
    ResultCode Receive(const uint8_t* data, int32_t size, Ticks, uint32_t flags) override
    {
        ObjectLock guard(lock());
        if (data)
            bytes_.insert(bytes_.end(), data, data + size);
        if (flags & SampleFlags::EndOfStream)
            ended_ = true;
        return 0;
    }
    ResultCode Flush() override { return 0; }
    ResultCode Disconnect() override { return 0; }
    ResultCode Open(MediaOutputConnectInterface* stream) override
    {
        return stream->ConnectOutput(static_cast<VideoHandlerInterface*>(this));
    }
    ResultCode SetClock(MediaClockInterface*) override { return 0; }
    QuellarPtr<>& GetClockSource(QuellarPtr<>& out) override { return out = nullptr; }
    int32_t HasStarted() override { return 1; }
    int32_t CanProvideClock() override { return 0; }
    int32_t IsBehindClock() override { return 0; }
    ResultCode SetClockProvider(InterfaceView*) override { return 0; }
    ResultCode SetClockUser(InterfaceView*) override { return 0; }
    ResultCode SetMode(int32_t) override { return 0; }
    QuellarPtr<>& GetNothing(QuellarPtr<>& out) override { return out = nullptr; }
    ResultCode SetPeerRenderer(InterfaceView*) override { return 0; }
    ResultCode SetSecondary(uint8_t) override { return 0; }
    ResultCode SetOSD(InterfaceView*) override { return 0; }
    ResultCode RequestRefresh(const void*) override { return 0; }
    ResultCode RequestRefreshAndDrop() override { return 0; }
    ResultCode SetHold(uint8_t) override { return 0; }
    ResultCode SetObserver(InterfaceView*) override { return 0; }
    int32_t CheckStall(int32_t) override { return fed; }
    ResultCode ShowColour(const uint32_t*) override { return 0; }
    ResultCode SetStallWindows(int32_t, int32_t) override { return 0; }
    ResultCode SetThreadless(uint8_t) override { return 0; }
    ResultCode SetState(int32_t state) override
    {
        ObjectLock guard(lock());
        state_ = state;
        return 0;
    }
    int32_t GetState() override
    {
        ObjectLock guard(lock());
        return state_;
    }
    ResultCode Connect(InterfaceView*) override { return 0; }

    std::vector<uint8_t> Bytes()
    {
        ObjectLock guard(lock());
        return bytes_;
    }
    bool Ended()
    {
        ObjectLock guard(lock());
        return ended_;
    }

private:
    std::vector<uint8_t> bytes_;
    bool ended_ = false;
    int32_t state_ = 0;
};

struct SoundRecord {
    std::mutex mutex;
    std::vector<uint8_t> bytes;
    bool ended = false;
};

// The sound output: every instance adds what it receives to one record, since the graph makes
// and drops outputs as streams come and go.
class RecordingSoundOutput final
    : public ObjectBase
    , public MediaReceiverInterface
    , public PreferredMediaTypeInterface
    , public MediaStateInterface
    , public VolumeInterface
    , public RendererPositionInterface
    , public StreamFlagsInterface
    , public ClassInfoView<"WaveOutRenderer", 598> {
public:
    RecordingSoundOutput()
        : MediaReceiverInterface(ownRefBlock())
        , PreferredMediaTypeInterface(ownRefBlock())
        , MediaStateInterface(ownRefBlock())
        , VolumeInterface(ownRefBlock())
        , RendererPositionInterface(ownRefBlock())
        , StreamFlagsInterface(ownRefBlock())
        , ClassInfoView(ownRefBlock())
    {
    }

    static ClassInfoInterface* Make() { return new RecordingSoundOutput; }

    static inline SoundRecord record;

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        switch (id) {
        case 1:
        case 269:
        case 274:
        case 275:
        case 579:
        case 598:
            return static_cast<MediaReceiverInterface*>(this);
        case PreferredMediaTypeInterface::kId:
            return static_cast<PreferredMediaTypeInterface*>(this);
        case MediaStateInterface::kId:
            return static_cast<MediaStateInterface*>(this);
        case VolumeInterface::kId:
            return static_cast<VolumeInterface*>(this);
        case RendererPositionInterface::kId:
            return static_cast<RendererPositionInterface*>(this);
        case StreamFlagsInterface::kId:
            return static_cast<StreamFlagsInterface*>(this);
        default:
            return AnswerClassInfo(id);
        }
    }

    QuellarPtr<MediaFormatInterface>& GetPreferredType(QuellarPtr<MediaFormatInterface>& out,
        MediaFormatInterface* offered) override
    {
        return PreferredDevicePcm(out, offered);
    }
    ResultCode SetInputType(MediaFormatInterface*) override { return 0; }
    ResultCode Receive(const uint8_t* data, int32_t size, Ticks, uint32_t flags) override
    {
        std::lock_guard guard(record.mutex);
        if (data)
            record.bytes.insert(record.bytes.end(), data, data + size);
        record.ended = record.ended || (flags & SampleFlags::EndOfStream);
        return 0;
    }
    ResultCode Flush() override { return 0; }
    ResultCode Disconnect() override { return 0; }
    ResultCode SetState(int32_t) override { return 0; }
    int32_t GetState() override { return 0; }
    ResultCode SetVolume(int32_t) override { return 0; }
    int32_t GetVolume() override { return 100; }
    Ticks GetRenderedTime() override { return -1; }
    int32_t GetStreamFlags() override { return 4; }
};

std::vector<uint8_t> ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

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
        {
            std::lock_guard guard(RecordingSoundOutput::record.mutex);
            RecordingSoundOutput::record.bytes.clear();
            RecordingSoundOutput::record.ended = false;
        }
        RecordingVideoHandler::fed = 1;
    }

    // Muxes ffmpeg's frames and PCM into an X-stream file as a recorder does: video every
    // 40 ms, PCM in 10 ms pieces.
    std::string MakeXStream()
    {
        RunTool("sh '" + std::string(QUELLAR_MEDIAPROC_TEST_DIR) + "/make-playback-media.sh' '"
            + folder.path().string() + "'");
        video = ReadFile(folder.path() / "i420.yuv");
        pcm = ReadFile(folder.path() / "pcm.raw");
        constexpr size_t kFrame = 176 * 144 * 3 / 2;
        constexpr size_t kChunk = 1764;
        EXPECT_EQ(video.size() % kFrame, 0u);
        const auto muxer = Create<XMuxerInterface>();
        const auto file = Create<DataBufferInterface>();
        muxer->SetOutput(file.get());
        EXPECT_EQ(muxer->Start(), 0);
        EXPECT_EQ(muxer->AddStream(1, VideoType().get(), nullptr, 0, 0), 0);
        EXPECT_EQ(muxer->AddStream(2, PcmType(types.get(), 2, 44100).get(), nullptr, 0, 0), 0);
        EXPECT_EQ(muxer->BeginData(), 0);
        size_t frames = 0;
        size_t chunks = 0;
        while (frames * kFrame < video.size() || chunks * kChunk < pcm.size()) {
            const Ticks videoTime = Ticks(frames) * 400'000;
            const Ticks audioTime = Ticks(chunks) * 100'000;
            if (frames * kFrame < video.size() && (chunks * kChunk >= pcm.size() || videoTime <= audioTime)) {
                EXPECT_EQ(muxer->WriteSample(1, video.data() + frames * kFrame, int32_t(kFrame), videoTime,
                              SampleFlags::SyncPoint),
                    0);
                ++frames;
            } else {
                const size_t size = std::min(kChunk, pcm.size() - chunks * kChunk);
                EXPECT_EQ(muxer->WriteSample(2, pcm.data() + chunks * kChunk, int32_t(size), audioTime, 0), 0);
                ++chunks;
            }
        }
        EXPECT_EQ(muxer->Finish(), 0);
        muxer->SetOutput(nullptr);
        const std::string path = (folder.path() / "recording.xs").string();
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(file->GetData()), std::streamsize(file->GetDataSize()));
        return path;
    }

    QuellarPtr<MediaTypeInterface> VideoType()
    {
        uint8_t header[Bih::kSize] = {};
        LE::Put32(header + Bih::Size, Bih::kSize);
        LE::Put32(header + Bih::Width, 176);
        LE::Put32(header + Bih::Height, 144);
        LE::Put16(header + Bih::Planes, 1);
        LE::Put16(header + Bih::BitCount, 12);
        LE::Put32(header + Bih::Compression, FourCC("I420"));
        LE::Put32(header + Bih::SizeImage, 176 * 144 * 3 / 2);
        QuellarPtr<MediaTypeInterface> type;
        types->NewVideoTypeFromHeader(type, 0, header, 0, 0);
        return type;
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

    RecordingVideoHandler* handler = nullptr;
    for (int i = 0; i < 1000; ++i) {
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

} // namespace
} // namespace quellar::testing
