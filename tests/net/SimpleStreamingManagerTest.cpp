#include "kernel/fs/FileCreateInterface.h"
#include "kernel/fs/FileSystemInterface.h"
#include "net/common/ByteOrder.h"
#include "net/streaming/SimpleStreamingManager.h"
#include "net/streaming/StreamDump.h"
#include "os/testing/ManualClock.h"
#include "services/xml/XMLInterfaces.h"
#include "tests/net/SplitterManagerSupport.h"
#include "tests/net/XServerSupport.h"
#include "tests/support/CapturingLogger.h"
#include "tests/support/ExternalTool.h"
#include "tests/support/Utf8Text.h"
#include "tests/support/VirtualSlot.h"
#include "tests/net/HttpTestSupport.h"
#include "tests/support/ScopedVariable.h"

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <regex>
#include <set>

namespace quellar::testing {
namespace {

UStringPtr Text(const std::string& text)
{
    const std::u16string wide = DecodeUtf8(text);
    UStringPtr out;
    UString::FromText(out, wide.data(), int32_t(wide.size()));
    return out;
}

TEST(SimpleStreamingManagerSizing, BufferAndLevelsFollowTheBitRate)
{
    using M = SimpleStreamingManager;
    const struct {
        int32_t rate, handlerMs;
        bool preview, fast;
        int32_t stored;
        M::Sizing expected;
    } cases[] = {
        {1'000'000, 20'000, false, false, 0, {2'500'032, 250'000, 500'000, 1'000'000}},
        // A 3 s window in preview, whatever the handler asks.
        {1'000'000, 20'000, true, false, 0, {375'040, 125'000, 125'000, 1'000'000}},
        // Unknown rate: sized for 307,200 b/s, so 8 s is 307,200 bytes.
        {0, 20'000, false, false, 0, {768'000, 76'800, 153'600, 307'200}},
        // No handler advice: a 20 s window and a 3 s low level.
        {1'000'000, 0, false, false, 0, {2'500'032, 375'000, 500'000, 1'000'000}},
        // Never below 64 KiB, always a multiple of 64, never below what is stored.
        {30'720, 20'000, true, false, 0, {65'536, 3'840, 3'840, 30'720}},
        {30'720, 20'000, true, false, 100'001, {100'032, 3'840, 3'840, 30'720}},
        // A hostile rate is capped at 32 MiB.
        {102'400'000, 20'000, false, false, 0, {32 * 1024 * 1024, 25'600'000, 51'200'000, 102'400'000}},
        {500'000'000, 20'000, false, false, 0, {32 * 1024 * 1024, 25'600'000, 51'200'000, 102'400'000}},
        // A fast stream gets no levels.
        {1'000'000, 20'000, false, true, 0, {2'500'032, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        const M::Sizing got = M::SizeBuffer(c.rate, c.handlerMs, c.preview, c.fast, c.stored);
        EXPECT_EQ(got.size, c.expected.size) << c.rate << " " << c.preview;
        EXPECT_EQ(got.size % 64, 0);
        EXPECT_EQ(got.low, c.expected.low) << c.rate;
        EXPECT_EQ(got.high, c.expected.high) << c.rate;
        EXPECT_EQ(got.pacing, c.expected.pacing) << c.rate;
    }
}

// Holds the splitter's thread inside the delivery of a sample, as a full decoder queue does.
class DeliveryGate {
public:
    // From now on every delivery waits in Pass until the next Release.
    void Hold()
    {
        std::lock_guard<std::mutex> guard(mutex_);
        hold_ = true;
    }
    // Lets the waiting delivery go on; the next one waits again while `holdNext`.
    void Release(bool holdNext)
    {
        std::lock_guard<std::mutex> guard(mutex_);
        hold_ = holdNext;
        held_ = false;
        ++releases_;
        changed_.notify_all();
    }
    bool WaitHeld()
    {
        std::unique_lock<std::mutex> guard(mutex_);
        return changed_.wait_for(guard, std::chrono::seconds(30), [&] { return held_; });
    }
    // The receiver's hook, on the delivering thread.
    void Pass()
    {
        std::unique_lock<std::mutex> guard(mutex_);
        if (!hold_)
            return;
        held_ = true;
        changed_.notify_all();
        const uint32_t released = releases_;
        changed_.wait(guard, [&] { return releases_ != released; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool hold_ = false;
    bool held_ = false;
    uint32_t releases_ = 0;
};

class SimpleStreamingManagerTest : public XStreamingFixture {
protected:
    void BeforeInitialize(ClassRegistry& registry) override
    {
        XStreamingFixture::BeforeInitialize(registry);
        registry.Replace(LoggerInterface::kId, 0, &MakeObject<CapturingLogger>);
    }

    std::vector<std::string> LogLines()
    {
        std::vector<std::string> lines;
        const QuellarPtr<LoggerInterface> logger = Create<LoggerInterface>();
        for (const std::u16string& line : static_cast<CapturingLogger*>(logger.get())->loggedLines())
            lines.push_back(Utf8(std::u16string_view(line)));
        return lines;
    }

    void SetUp() override
    {
        XStreamingFixture::SetUp();
        manager_ = Create<PreloadingSourceInterface>(MediaSourceManagerInterface::kId, 0);
        ASSERT_TRUE(manager_);
        events_ = QuellarPtr<FakeEventTarget>(new FakeEventTarget(journal_));
        manager_->SetEventTarget(events_.get());
    }

    void TearDown() override
    {
        // A test that failed while it held a delivery must not leave the splitter's thread there.
        gate_.Release(false);
        if (manager_)
            QueryAs<MediaStateInterface>(manager_)->SetState(0);
        manager_ = nullptr;
        events_ = nullptr;
        XStreamingFixture::TearDown();
    }

    ResultCode Open(const std::string& url) { return manager_->Open(Text(url).get()); }

    // Plays the stream; the worker stops the manager at its end.
    void PlayToTheEnd()
    {
        const auto state = QueryAs<MediaStateInterface>(manager_);
        ASSERT_EQ(state->SetState(2), 0);
        for (int32_t i = 0; i < 1000 && state->GetState() != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(state->GetState(), 0);
    }

    QuellarPtr<StreamingBufferInterface> Buffer()
    {
        QuellarPtr<QuellarSmartArray> sources;
        manager_->GetSources(sources);
        QuellarPtr<> item;
        if (sources)
            sources->GetAt(item, 1);
        return QueryAs<StreamingBufferInterface>(item);
    }

    // A film whose samples carry their number, one a tenth of a second, a key sample every second
    // and the index the muxer writes; larger than the buffer, so the server still sends when the
    // player seeks.
    static std::vector<uint8_t> IndexedFilm(int32_t samples, int32_t sampleBytes)
    {
        const auto muxer = Create<XMuxerInterface>();
        const auto file = Create<DataBufferInterface>();
        muxer->SetFlags(XStreamFlags::Compressed);
        muxer->SetOutput(file.get());
        EXPECT_EQ(muxer->Start(), 0);
        EXPECT_EQ(muxer->AddStream(1, VideoType().get(), nullptr, 0, 0), 0);
        EXPECT_EQ(muxer->WriteIndexTable(0), 0);
        EXPECT_EQ(muxer->BeginData(), 0);
        std::vector<uint8_t> payload(size_t(sampleBytes), 0x5A);
        for (int32_t i = 0; i < samples; ++i) {
            StoreLE16(payload.data(), uint16_t(i));
            EXPECT_EQ(muxer->WriteSample(1, payload.data(), sampleBytes, Ticks(i) * 1'000'000,
                          i % 10 == 0 ? SampleFlags::SyncPoint : 0u),
                0);
        }
        EXPECT_EQ(muxer->Finish(), 0);
        muxer->SetOutput(nullptr);
        return Contents(file.get());
    }

    std::string Document(const std::u16string& path, std::u16string* type = nullptr)
    {
        PathRequest request(path);
        QuellarPtr<DataBufferInterface> document;
        QueryAs<StatusRequestInterface>(manager_)->HandleRequest(document, &request);
        if (type)
            *type = request.contentType;
        return document ? std::string(reinterpret_cast<const char*>(document->GetData()), size_t(document->GetDataSize()))
                        : std::string("<null>");
    }

    Journal journal_;
    DeliveryGate gate_;
    QuellarPtr<FakeEventTarget> events_;
    QuellarPtr<PreloadingSourceInterface> manager_;
    XServer server_;
};

TEST_F(SimpleStreamingManagerTest, UrlsNoHandlerTakesAreLeftToTheNextManager)
{
    EXPECT_EQ(Open("http://127.0.0.1:9/x"), -1);
    EXPECT_EQ(manager_->Open(nullptr), -1);
    EXPECT_EQ(QueryAs<MediaStateInterface>(manager_)->GetState(), SimpleStreamingManager::kStateOpening);
}

TEST_F(SimpleStreamingManagerTest, OpensAChannelAndPumpsItToTheEnd)
{
    QUELLAR_START_XSERVER(server_, SmallStream(40), XServer::Options {});
    const std::string url = "xttp://user:secret@127.0.0.1:" + server_.Url("xttp", "/ch1").substr(std::string("xttp://127.0.0.1:").size());
    ASSERT_GE(Open(url), 0);
    EXPECT_EQ(QueryAs<MediaStateInterface>(manager_)->GetState(), SimpleStreamingManager::kStateReady);
    QuellarPtr<> splitterManager;
    manager_->GetSplitterManager(splitterManager);
    EXPECT_TRUE(splitterManager);
    QuellarPtr<> handler;
    manager_->GetSource(handler);
    EXPECT_TRUE(QueryAs<StreamingHandlerInterface>(handler));
    EXPECT_EQ(manager_->HasBufferLevels(), 1);
    EXPECT_EQ(QueryAs<SeekCapabilityInterface>(manager_)->CanSeek(), 0);
    const std::vector<std::string> lines = LogLines();
    for (const std::string& line : lines)
        EXPECT_EQ(line.find("secret"), std::string::npos) << line;
    EXPECT_NE(std::find(lines.begin(), lines.end(), "StreamingManager - Splitter is found"), lines.end());

    // Status page and warning.
    std::u16string type;
    const std::string document = Document(u"/streamingmanager", &type);
    EXPECT_EQ(type, u"text/xml");
    EXPECT_TRUE(std::regex_search(document, std::regex("<streamingmanager>\\s*<streaming name=\"XStreaming\" comments=\"[^\"]*\"/>\\s*"
                                                       "<buffer name=\"StreamingBuffer\" comments=\"[^\"]*\"\\s+used=\"\\d+\"\\s+"
                                                       "total=\"\\d+\"\\s+framerate=\"\\d+\"\\s+bitrate=\"\\d+\"/>\\s*"
                                                       "<splitter name=\"QuellarXSplitter\"")))
        << document;
    EXPECT_EQ(Document(u"/other"), "<null>");
    QUELLAR_REQUIRE_TOOL("xmllint", "xmllint");
    TempFolder folder;
    const std::string file = (folder.path() / "streamingmanager.xml").string();
    std::ofstream(file) << document;
    RunTool("xmllint --noout " + file);
    QuellarPtr<QuellarUString> warning;
    EXPECT_EQ(QueryAs<StatusWarningInterface>(manager_)->GetWarning(warning), -1);
    EXPECT_TRUE(std::regex_match(Utf8(warning), std::regex("StreamingManager buffer input is too small: \\d+fps, \\d+")))
        << Utf8(warning);

    // Playing pumps the rest; the end of the stream stops the manager.
    PlayToTheEnd();
}

TEST_F(SimpleStreamingManagerTest, TheBufferingListenerTurnsPacingOnOrRestartsTheTotals)
{
    const std::vector<uint8_t> stream = SmallStream(40);
    QUELLAR_START_XSERVER(server_, stream, XServer::Options {});
    // A pacing rate no writer meets: while pacing is on, the buffer takes only the writes its
    // reader asks for, and has no room for any other.
    const int32_t strict = -1;
    const struct {
        int32_t mode;
        bool paced;
        bool totalsRestarted;
    } cases[] = {{0, false, false}, {2, true, false}, {4, false, true}};
    for (const auto& c : cases) {
        const auto listener = QuellarPtr<FakeBufferingListener>(new FakeBufferingListener(journal_));
        listener->state = c.mode;
        ASSERT_EQ(manager_->SetBufferingListener(listener.get()), 0);
        QueryAs<SourceParametersInterface>(manager_)->SetSourceParameters(0, 0, &strict);
        ASSERT_GE(Open(server_.Url("xttp", "/ch1")), 0) << c.mode;
        PlayToTheEnd();
        EXPECT_GT(listener->asked, 0) << c.mode;
        const QuellarPtr<StreamingBufferInterface> buffer = Buffer();
        ASSERT_TRUE(buffer);
        int64_t written = -1;
        buffer->GetTotals(nullptr, &written);
        // The totals restart before every step, the last one (the end) included.
        EXPECT_EQ(written, c.totalsRestarted ? 0 : int64_t(stream.size())) << c.mode;
        EXPECT_EQ(QueryAs<BufferLevelInterface>(buffer)->GetWritableBytes() == 0, c.paced) << c.mode;
    }
}

TEST_F(SimpleStreamingManagerTest, HoldAndReleaseReachTheHandler)
{
    QUELLAR_START_XSERVER(server_, SmallStream(40), (XServer::Options {{}, 0, 4000}));
    ASSERT_GE(Open(server_.Url("xttp", "/ch1")), 0);
    const auto state = QueryAs<MediaStateInterface>(manager_);
    EXPECT_EQ(state->SetState(12), -1);
    EXPECT_EQ(state->SetState(13), -1);
    EXPECT_EQ(state->SetState(3), -1);
    EXPECT_EQ(state->SetState(5), 0);
    EXPECT_EQ(state->GetState(), 5);
}

TEST_F(SimpleStreamingManagerTest, AStreamThatNeverStartsEndsWithCannotOpen)
{
    os::testing::ManualClock clock;
    const std::vector<uint8_t> stream = SmallStream(40);
    size_t header = 0;
    for (const XStreamItem& item : WalkXStream(stream)) {
        header += size_t(PaddedRecordSize(int64_t(item.bytes.size())));
        if (item.type == XStreamGuid::DataStart)
            break;
    }
    QUELLAR_START_XSERVER(server_, stream, (XServer::Options {{}, 0, int64_t(header)}));
    ASSERT_GE(Open(server_.Url("xttp", "/ch1")), 0);
    ASSERT_EQ(QueryAs<MediaStateInterface>(manager_)->SetState(2), 0);
    // The worker sees the clock move in small steps, so the stall is found when it passes 5 s.
    int64_t advanced = 0;
    for (int32_t i = 0; i < 2000 && journal_.Count("event:441") == 0 && advanced < 12'000; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (i % 5 == 4) {
            clock.Advance(250);
            advanced += 250;
        }
    }
    EXPECT_EQ(journal_.Count("event:441"), 1u);
    EXPECT_GT(advanced, 5'000);
    EXPECT_LE(advanced, 10'000);
    EXPECT_EQ(QueryAs<MediaStateInterface>(manager_)->GetState(), 0);
}

TEST_F(SimpleStreamingManagerTest, ALaterStallEndsTheStreamAndItsCloseReportsTheEnd)
{
    os::testing::ManualClock clock;
    QUELLAR_START_XSERVER(server_, SmallStream(40), (XServer::Options {{}, 0, 4000}));
    ASSERT_GE(Open(server_.Url("xttp", "/ch1")), 0);
    // Past the start-up window the handler is not asked to give up; 10 s without data end it.
    clock.Advance(9'900);
    ASSERT_EQ(QueryAs<MediaStateInterface>(manager_)->SetState(2), 0);
    int64_t advanced = 0;
    for (int32_t i = 0; i < 2000 && journal_.Count("event:442") == 0 && advanced < 25'000; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (i % 5 == 4) {
            clock.Advance(250);
            advanced += 250;
        }
    }
    EXPECT_EQ(journal_.Count("event:442"), 1u);
    EXPECT_EQ(journal_.Count("event:432"), 0u);
    EXPECT_EQ(journal_.Count("event:441"), 0u);
    EXPECT_GT(advanced, 10'000);
}

// Bytes that stop within the start-up window while the connection stays open are a stall: the
// manager asks for the stream to be opened again, and the end of input it gives the splitter for
// that is not passed on as a closed connection. A connection that closes is told as closed at
// once, before any time rule could pass.
TEST_F(SimpleStreamingManagerTest, AStallAndACutEachTellTheirOwnEvent)
{
    const struct {
        bool cut;
        const char* told;
        std::vector<const char*> untold;
    } cases[] = {
        {false, "event:441", {"event:432", "event:442"}},
        {true, "event:432", {"event:441", "event:442"}},
    };
    for (const auto& c : cases) {
        os::testing::ManualClock clock;
        XServer server;
        QUELLAR_START_XSERVER(server, SmallStream(40), (XServer::Options {{}, 0, 4000, false, c.cut}));
        journal_.Clear();
        ASSERT_GE(Open(server.Url("xttp", "/ch1")), 0) << c.cut;
        ASSERT_EQ(QueryAs<MediaStateInterface>(manager_)->SetState(2), 0);
        int64_t advanced = 0;
        for (int32_t i = 0; i < 2000 && journal_.Count(c.told) == 0 && advanced < 12'000; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (!c.cut && i % 5 == 4) {
                clock.Advance(250);
                advanced += 250;
            }
        }
        ASSERT_EQ(journal_.Count(c.told), 1u) << c.cut;
        EXPECT_EQ(advanced > 5'000, !c.cut) << advanced;
        // The splitter has read the end once it stopped; stopping the manager then waits for the
        // splitter's round, so whatever that round reports has arrived.
        QuellarPtr<> splitterManager;
        manager_->GetSplitterManager(splitterManager);
        const auto splitterState = QueryAs<MediaStateInterface>(splitterManager);
        ASSERT_TRUE(splitterState);
        for (int32_t i = 0; i < 2000 && splitterState->GetState() != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(splitterState->GetState(), 0) << c.cut;
        QueryAs<MediaStateInterface>(manager_)->SetState(0);
        for (const char* untold : c.untold)
            EXPECT_EQ(journal_.Count(untold), 0u) << c.cut << " " << untold;
    }
}

TEST_F(SimpleStreamingManagerTest, CancelEndsAHeaderPhaseWaitingForData)
{
    QUELLAR_START_XSERVER(server_, SmallStream(40), (XServer::Options {{}, 0, 48}));
    std::thread canceller([&] {
        // The open is waiting for the second record by the time the server's log has the request.
        for (int32_t i = 0; i < 500 && server_.Log().find("/ch1") == std::string::npos; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        QueryAs<CancelInterface>(manager_)->Cancel();
    });
    EXPECT_EQ(Open(server_.Url("xttp", "/ch1")), -1);
    canceller.join();
}

// The sha256 of a file as sha256sum prints it.
std::string Sha256Of(const std::filesystem::path& file)
{
    return RunTool("sha256sum '" + file.string() + "'").substr(0, 64);
}

TEST_F(SimpleStreamingManagerTest, AFileByRangeReachesTheReceiversWithTheSha256OfFfmpegsInputs)
{
    QUELLAR_REQUIRE_TOOL("ffmpeg", "ffmpeg");
    QUELLAR_REQUIRE_TOOL("sha256sum", "coreutils");
    TempFolder folder;
    RunTool("sh '" + std::string(QUELLAR_NET_TEST_DIR) + "/make-xstream-media.sh' '" + folder.path().string() + "'");
    const auto read = [&](const char* name) {
        std::ifstream in(folder.path() / name, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    };
    const std::vector<uint8_t> video = read("i420.yuv");
    const std::vector<uint8_t> pcm = read("pcm.raw");
    constexpr size_t kFrame = 176 * 144 * 3 / 2;
    constexpr size_t kChunk = 1764;
    ASSERT_EQ(video.size() % kFrame, 0u);
    const auto muxer = Create<XMuxerInterface>();
    const auto file = Create<DataBufferInterface>();
    muxer->SetOutput(file.get());
    ASSERT_EQ(muxer->Start(), 0);
    ASSERT_EQ(muxer->AddStream(1, VideoType().get(), nullptr, 0, 0), 0);
    ASSERT_EQ(muxer->AddStream(2, PcmType().get(), nullptr, 0, 0), 0);
    ASSERT_EQ(muxer->BeginData(), 0);
    size_t frames = 0;
    size_t chunks = 0;
    for (; frames * kFrame < video.size() || chunks * kChunk < pcm.size();) {
        const Ticks videoTime = Ticks(frames) * 400'000;
        const Ticks audioTime = Ticks(chunks) * 100'000;
        if (frames * kFrame < video.size() && (chunks * kChunk >= pcm.size() || videoTime <= audioTime)) {
            ASSERT_EQ(muxer->WriteSample(1, video.data() + frames * kFrame, int32_t(kFrame), videoTime, 1), 0);
            ++frames;
        } else {
            const size_t size = std::min(kChunk, pcm.size() - chunks * kChunk);
            ASSERT_EQ(muxer->WriteSample(2, pcm.data() + chunks * kChunk, int32_t(size), audioTime, 0), 0);
            ++chunks;
        }
    }
    ASSERT_EQ(muxer->Finish(), 0);
    muxer->SetOutput(nullptr);

    QUELLAR_START_XSERVER(server_, Contents(file.get()), XServer::Options {});
    const auto node = QuellarPtr<FakeNode>(new FakeNode(journal_));
    manager_->Connect(node.get());
    ASSERT_GE(Open(server_.Url("xttpt", "/f.xs")), 0);
    QuellarPtr<> made;
    QuellarPtr<XSplitterInterface> splitter;
    QueryAs<SplitterManagerInterface>(manager_->GetSplitterManager(made))->GetSplitter(splitter);
    const auto info = QueryAs<ClassInfoInterface>(splitter);
    ASSERT_TRUE(info);
    EXPECT_STREQ(info->GetClassName(), "QuellarXSplitter");
    ASSERT_EQ(QueryAs<MediaStateInterface>(manager_)->SetState(2), 0);

    const auto received = [&](size_t stage) { return node->StageBytes(stage); };
    for (int32_t i = 0; i < 1000 && (received(0).size() < video.size() || received(1).size() < pcm.size()); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const auto write = [&](const char* name, const std::vector<uint8_t>& bytes) {
        std::ofstream(folder.path() / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
            std::streamsize(bytes.size()));
        return folder.path() / name;
    };
    EXPECT_EQ(Sha256Of(write("video.out", received(0))), Sha256Of(folder.path() / "i420.yuv"));
    EXPECT_EQ(Sha256Of(write("pcm.out", received(1))), Sha256Of(folder.path() / "pcm.raw"));
}

// A channel offered at two bit rates reaches the graph with one video stream, the one the
// selector chooses, and its sound; the other video stream is never decoded.
TEST_F(SimpleStreamingManagerTest, AChannelAtTwoBitRatesPlaysTheStreamsTheSelectorChooses)
{
    constexpr int32_t kSamples = 20;
    QUELLAR_START_XSERVER(server_, TwoRateChannel(VideoType(), PcmType(), kSamples), XServer::Options {});
    const auto node = QuellarPtr<FakeNode>(new FakeNode(journal_));
    manager_->Connect(node.get());
    ASSERT_GE(Open(server_.Url("xttp", "/ch1")), 0);
    PlayToTheEnd();
    const auto bytes = [&](size_t stage) { return node->StageBytes(stage); };
    for (int32_t i = 0; i < 1000 && bytes(1).size() < kSamples * 16u; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(bytes(0), std::vector<uint8_t>(kSamples * 16, 2));
    EXPECT_EQ(bytes(1), std::vector<uint8_t>(kSamples * 16, 3));
    EXPECT_EQ(node->Stage(2), nullptr);
}

TEST_F(SimpleStreamingManagerTest, AFilmSeeksThroughItsIndexWhileASampleIsBeingDelivered)
{
    constexpr int32_t kSamples = 400;
    QUELLAR_START_XSERVER(server_, IndexedFilm(kSamples, 6000), (XServer::Options {{}, 0, -1, true}));
    const auto node = QuellarPtr<FakeNode>(new FakeNode(journal_));
    node->prepareStage = [&](StageReceiver& stage) { stage.onSample = [this] { gate_.Pass(); }; };
    manager_->Connect(node.get());
    ASSERT_GE(Open(server_.Url("xttpt", "/film.xs")), 0);
    const auto numbers = [&] {
        std::vector<int32_t> out;
        StageReceiver* const video = node->Stage(0);
        for (const std::vector<uint8_t>& payload : video ? video->Payloads() : std::vector<std::vector<uint8_t>> {})
            out.push_back(payload.size() >= 2 ? LoadLE16(payload.data()) : -1);
        return out;
    };
    const auto position = QueryAs<MediaPositionInterface>(manager_);
    EXPECT_EQ(QueryAs<SeekCapabilityInterface>(manager_)->CanSeek(), 1);
    EXPECT_EQ(position->GetDuration(), Ticks(kSamples - 1) * 1'000'000);

    const auto state = QueryAs<MediaStateInterface>(manager_);
    gate_.Hold();
    ASSERT_EQ(state->SetState(2), 0);
    // Forward to the key sample of 30 s, then back to the one of 10 s, each asked for while the
    // splitter is inside a delivery, released only once the bytes from the new place arrive. The
    // manager is told to play after each seek, as the playback controller does: the rest of the
    // film after 30 s fits the buffer, so the second seek comes after the download has ended.
    const struct {
        Ticks time;
        int32_t direction;
        int32_t first;
    } seeks[] = {{305'000'000, 0, 300}, {105'000'000, 0, 100}};
    for (const auto& seek : seeks) {
        ASSERT_TRUE(gate_.WaitHeld()) << seek.first;
        const size_t before = numbers().size();
        ASSERT_EQ(position->SetPosition(seek.time, seek.direction), 0) << seek.first;
        state->SetState(2);
        const QuellarPtr<StreamingBufferInterface> buffer = Buffer();
        int32_t stored = 0;
        for (int32_t i = 0; i < 3000 && (position->GetPosition() == seek.time || stored == 0); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            buffer->GetState(nullptr, &stored, nullptr);
        }
        gate_.Release(true);
        ASSERT_TRUE(gate_.WaitHeld()) << seek.first;
        const std::vector<int32_t> after = numbers();
        ASSERT_GT(after.size(), before) << seek.first;
        EXPECT_EQ(after[before], seek.first) << ::testing::PrintToString(after);
    }
    gate_.Release(false);
    for (int32_t i = 0; i < 3000 && (numbers().empty() || numbers().back() != kSamples - 1); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const std::vector<int32_t> played = numbers();
    // From the last seek on, every sample once and in order, up to the end.
    const auto from = std::find(played.begin(), played.end(), 100);
    ASSERT_NE(from, played.end());
    std::vector<int32_t> expected(size_t(kSamples - 100));
    std::iota(expected.begin(), expected.end(), 100);
    EXPECT_EQ(std::vector<int32_t>(from, played.end()), expected);
}

TEST_F(SimpleStreamingManagerTest, DumpNamesFollowTheCountingRule)
{
    const struct {
        const char16_t* name;
        const char16_t* next;
    } cases[] = {
        {u"name_3.dmp", u"name_4.dmp"},
        {u"capture", u"capture_1.dmp"},
        {u"capture.ts", u"capture_1.ts"},
        {u"capture_1.ts", u"capture_2.ts"},
        {u"a_b", u"a_b_1.dmp"},
        {u"a_x.ts", u"a_1.ts"},
        {u"a_-2.ts", u"a_-1_1.ts"},
        {u"a_2147483647.ts", u"a_2147483648.ts"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(streamdump::NextName(c.name), c.next) << Utf8(std::u16string_view(c.name));
}

// A services object whose application-data folder is a new temporary folder.
class SimpleStreamingManagerDumpTest : public SimpleStreamingManagerTest {
protected:
    void SetDumps(uint32_t value)
    {
        const auto files = Create<FileSystemInterface>();
        ASSERT_TRUE(files);
        files->CreateFolderPath(Text("registry://HKEY_CURRENT_USER\\Software\\Vornhaven\\QuellarTV\\").get());
        QuellarPtr<WriteStreamInterface> writer;
        QueryAs<FileCreateInterface>(files)->Create(writer, Text(Utf8(streamdump::kSetting)).get(), 3);
        ASSERT_TRUE(writer);
        const uint8_t bytes[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
        ASSERT_EQ(writer->Write(bytes, 4), 0);
    }

    // Every file below the data folder but the registry's, by its path there.
    std::set<std::string> DataFiles() const
    {
        std::set<std::string> files;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(data_.path())) {
            const std::string path = std::filesystem::relative(entry.path(), data_.path()).string();
            if (entry.is_regular_file() && !path.starts_with("QuellarTV/"))
                files.insert(path);
        }
        return files;
    }

    void MakeDump(const std::string& name)
    {
        std::filesystem::create_directories(data_.path() / "dumps");
        std::ofstream(data_.path() / "dumps" / name) << "old";
    }

    std::vector<uint8_t> ReadDump(const std::string& name) const
    {
        std::ifstream in(data_.path() / "dumps" / name, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    }

    // Opens the channel with `query` and closes it again.
    void OpenAndClose(const std::string& query)
    {
        ASSERT_GE(Open(server_.Url("xttp", "/ch1") + query), 0) << query;
        QueryAs<MediaStateInterface>(manager_)->SetState(0);
    }

    TempFolder data_;
    ScopedVariable dataFolder_ {"QUELLAR_DATA_DIR", (data_.path().string() + "/").c_str()};
};

TEST_F(SimpleStreamingManagerDumpTest, DumpNamesCountUpAndTheDumpHoldsWhatTheServerSent)
{
    const std::vector<uint8_t> stream = SmallStream(40);
    QUELLAR_START_XSERVER(server_, stream, XServer::Options {});
    SetDumps(1);
    MakeDump("name_3.dmp");
    MakeDump("capture");
    MakeDump("capture.ts");

    ASSERT_GE(Open(server_.Url("xttp", "/ch1") + "?dump=name_3.dmp"), 0);
    PlayToTheEnd();
    QueryAs<MediaStateInterface>(manager_)->SetState(0);
    EXPECT_TRUE(ReadDump("name_4.dmp") == stream) << ReadDump("name_4.dmp").size() << " of " << stream.size();
    EXPECT_EQ(DataFiles().count("dumps/name_4.dmp"), 1u);
    using std::filesystem::perms;
    EXPECT_EQ(std::filesystem::status(data_.path() / "dumps" / "name_4.dmp").permissions() & perms::all,
        perms::owner_read | perms::owner_write);

    OpenAndClose("?dump=capture");
    OpenAndClose("?dump=capture.ts");
    OpenAndClose("?dump=capture.ts");
    EXPECT_EQ(DataFiles(), (std::set<std::string> {"dumps/name_3.dmp", "dumps/name_4.dmp", "dumps/capture", "dumps/capture_1.dmp",
                               "dumps/capture.ts", "dumps/capture_1.ts", "dumps/capture_2.ts"}));
    EXPECT_EQ(ReadDump("capture"), std::vector<uint8_t>({'o', 'l', 'd'})) << "an existing file is never written";
}

TEST_F(SimpleStreamingManagerDumpTest, DumpValuesWriteOnlyInTheDumpFolderAndOnlyWhenAllowed)
{
    QUELLAR_START_XSERVER(server_, SmallStream(40), XServer::Options {});
    OpenAndClose("?dump=capture");
    EXPECT_TRUE(DataFiles().empty()) << "no setting, no dump";
    SetDumps(0);
    OpenAndClose("?dump=capture");
    EXPECT_TRUE(DataFiles().empty()) << "the setting is off";

    SetDumps(1);
    const struct {
        const char* query;
        std::set<std::string> expected;
    } cases[] = {
        {"?dump=../x", {"dumps/x"}},
        {"?dump=/etc/x", {"dumps/x"}},
        {"?dump=..%2Fy", {"dumps/y"}},
        {"?dump=registry://HKEY_CURRENT_USER\\x", {}},
        {"?dump=c:x", {}},
        {"?dump=..", {}},
        {"?dump=a/", {}},
    };
    for (const auto& c : cases) {
        std::filesystem::remove_all(data_.path() / "dumps");
        OpenAndClose(c.query);
        EXPECT_EQ(DataFiles(), c.expected) << c.query;
    }
    EXPECT_FALSE(std::filesystem::exists("/etc/x"));
}

TEST_F(SimpleStreamingManagerTest, SourceParametersRaiseTheBufferAndCountFromTheNextOpen)
{
    const int32_t level = 100;
    const auto parameters = QueryAs<SourceParametersInterface>(manager_);
    ASSERT_TRUE(parameters);
    EXPECT_EQ(parameters->SetSourceParameters(1'000'000, 0, &level), 0);
    QUELLAR_START_XSERVER(server_, SmallStream(40), XServer::Options {});
    ASSERT_GE(Open(server_.Url("xttp", "/ch1")), 0);
    QuellarPtr<QuellarSmartArray> sources;
    manager_->GetSources(sources);
    QuellarPtr<> item;
    sources->GetAt(item, 1);
    int32_t capacity = 0;
    QueryAs<StreamingBufferInterface>(item)->GetState(&capacity, nullptr, nullptr);
    EXPECT_EQ(capacity, 1'000'000);
    EXPECT_EQ(parameters->SetSourceParameters(0, 0, nullptr), 1);
}

TEST_F(SimpleStreamingManagerTest, TheSmallViewsAnswerWithoutAStream)
{
    EXPECT_EQ(QueryAs<ClassConstantInterface>(manager_)->GetClassConstant(), 8000);
    QuellarPtr<QuellarSmartArray> items = Create<QuellarSmartArray>();
    EXPECT_FALSE(QueryAs<SourceItemsInterface>(manager_)->GetItems(items));
    EXPECT_EQ(QueryAs<InputTargetInterface>(manager_)->Input(1, 2, 3, 4), 0);
    EXPECT_EQ(QueryAs<ListenerTargetInterface>(manager_)->SetListener(nullptr), 0);
}

TEST(SimpleStreamingManagerSlots, PreloadingViewKeepsItsSlots)
{
    using P = PreloadingSourceInterface;
    ExpectSlots({
        Slot("Connect", &P::Connect, 2),
        Slot("GetStreams", &P::GetStreams, 3),
        Slot("SetEventTarget", &P::SetEventTarget, 4),
        Slot("Open", &P::Open, 5),
        Slot("GetSplitterManager", &P::GetSplitterManager, 6),
        Slot("GetSource", &P::GetSource, 7),
        Slot("GetSources", &P::GetSources, 8),
        Slot("Start", &P::Start, 9),
        Slot("HasBufferLevels", &P::HasBufferLevels, 10),
        Slot("IsBufferFilled", &P::IsBufferFilled, 11),
        Slot("GetBitrate", &P::GetBitrate, 12),
        Slot("SetBufferingListener", &P::SetBufferingListener, 13),
        Slot("GetWarning", &StatusWarningInterface::GetWarning, 2),
        Slot("SetSourceParameters", &SourceParametersInterface::SetSourceParameters, 2),
        Slot("Input", &InputTargetInterface::Input, 2),
        Slot("SetListener", &ListenerTargetInterface::SetListener, 2),
        Slot("GetItems", &SourceItemsInterface::GetItems, 2),
        Slot("GetClassConstant", &ClassConstantInterface::GetClassConstant, 2),
    });
}

} // namespace
} // namespace quellar::testing
