/*
 * Runs the streaming handler against local servers and checks both what it hands to its buffer and
 * what it asks the server for. A test usually starts a server, connects the handler through
 * Connect, then drives it with Step in header, pump or seek mode, which moves the data and sends
 * pending commands. FakeSeekControl stands in for the splitter and counts the resets, while the
 * server log shows the requests. A final test pins the position of the interface methods without
 * creating a handler.
 */
#include "net/streaming/XStreaming.h"
#include "os/testing/ManualClock.h"
#include "kernel/text/CodePage.h"
#include "tests/net/SplitterManagerSupport.h"
#include "tests/net/RudpHttpServer.h"
#include "tests/net/RudpSocketSupport.h"
#include "tests/net/XServerSupport.h"
#include "tests/support/VirtualSlot.h"

#include <chrono>
#include <regex>
#include <thread>

namespace quellar::testing {
namespace {

// Positions count in ticks of 100 ns, while the request and reply fields count in milliseconds, so
// one millisecond is 10,000 ticks.
constexpr Ticks kSecond = 10'000'000;

// The splitter's seek control as the handler sees it: its resets are counted, its index is a
// real one without entries.
class FakeSeekControl final
    : public ObjectBase
    , public XSeekControlInterface {
public:
    FakeSeekControl()
        : XSeekControlInterface(ownRefBlock())
        , index_(Create<XSeekingInterface>())
    {
    }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        return id == XSeekControlInterface::kId || id == kAnyInterfaceId ? static_cast<XSeekControlInterface*>(this) : nullptr;
    }

    ResultCode Prepare() override { return 0; }
    QuellarPtr<XSeekingInterface>& GetSeeking(QuellarPtr<XSeekingInterface>& out) override { return out = index_; }
    // An arbitrary value that a test can recognise when the handler passes the position on.
    Ticks GetPosition() override { return 1234; }
    ResultCode Reset(int32_t skip) override
    {
        // Keeps the argument of each call in order, so a test can check the number of resets as
        // well as the skip asked for.
        resets.push_back(skip);
        return 0;
    }

    XSeekingInterface& index() { return *index_; }

    std::vector<int32_t> resets;

private:
    QuellarPtr<XSeekingInterface> index_;
};

class XStreamingTest : public XStreamingFixture {
protected:
    // Releases the handler first, then the buffer it was given, and both before the base fixture
    // is torn down. The server is a member and is destroyed only after this, so the handler does
    // not outlive it.
    void TearDown() override
    {
        handler_ = nullptr;
        buffer_ = nullptr;
        XStreamingFixture::TearDown();
    }

    // A handler on `url` with a buffer of `capacity` bytes, connected.
    void Connect(const std::string& url, int32_t capacity = 1 << 20)
    {
        // Assigning here drops the reference to an earlier handler, so a test may call this
        // several times. The buffer is set before Open and Connect, and it is new each time, so no
        // bytes carry over from an earlier connection.
        handler_ = Create<StreamingHandlerInterface>();
        ASSERT_TRUE(handler_);
        buffer_ = NewBuffer(capacity);
        ASSERT_EQ(handler_->SetBuffer(buffer_.get()), 0);
        ASSERT_EQ(handler_->Open(0, DecodeUtf8(url).c_str()), 0);
        ASSERT_EQ(handler_->Connect(), 0);
    }

    // Steps until the answer is not "no data yet", waiting on the handler's source in between.
    ResultCode StepReady(int32_t mode)
    {
        // Starting from "no data yet" lets the loop run its first step. If 2000 tries bring
        // nothing, the same value is returned and the caller's comparison fails instead of the
        // test hanging.
        ResultCode result = StreamingHandlerInterface::kNoDataYet;
        for (int32_t i = 0; i < 2000 && result == StreamingHandlerInterface::kNoDataYet; ++i) {
            result = handler_->Step(mode);
            if (result == StreamingHandlerInterface::kNoDataYet)
                QueryAs<ReadableWaitInterface>(handler_)->WaitReadable(20);
        }
        return result;
    }

    // Pumps until the end of the stream; the bytes that reached the buffer.
    std::vector<uint8_t> PumpToTheEnd()
    {
        std::vector<uint8_t> bytes;
        ResultCode result = 0;
        for (int32_t i = 0; i < 1000 && result != StreamingHandlerInterface::kEnded && result >= 0; ++i) {
            // Draining after each step makes room for the next one and also collects bytes that
            // arrive with the step that reports the end. The loop stops on the end, on an error or
            // after 1000 rounds.
            result = StepReady(StreamingHandlerInterface::kStepPump);
            const std::vector<uint8_t> got = Drain(buffer_.get());
            bytes.insert(bytes.end(), got.begin(), got.end());
        }
        EXPECT_EQ(result, StreamingHandlerInterface::kEnded);
        return bytes;
    }

    // The server records a control request when it gets to read it; polls its log a while.
    static int32_t CountEventually(const XServer& server, const std::string& head, int32_t expected)
    {
        int32_t count = 0;
        // Polls up to 50 times, 20 ms apart, so about one second at most. It returns as soon as
        // the expected count is reached and otherwise gives the count last seen. To show that
        // something is absent, ask for one more than expected, which uses up the whole wait.
        for (int32_t i = 0; i < 50 && (count = server.Count(head)) < expected; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return count;
    }

    QuellarPtr<StreamingHandlerInterface> handler_;
    QuellarPtr<StreamingBufferInterface> buffer_;
    XServer server_;
};

TEST_F(XStreamingTest, OpenTakesOnlyTheXSchemes)
{
    // No server is started here, so the results depend on the URL alone. A known scheme gives 0,
    // while another scheme or text that is no URL gives -1.
    const struct {
        const char16_t* url;
        ResultCode expected;
    } cases[] = {
        {u"http://127.0.0.1:9/x", -1},
        {u"not a url", -1},
        {u"xttp://127.0.0.1:9/x", 0},
        {u"xttpu://127.0.0.1:9/x", 0},
        {u"xttpt://127.0.0.1:9/x", 0},
        {u"xttpo://127.0.0.1:9/x", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Create<StreamingHandlerInterface>()->Open(0, c.url), c.expected) << EncodeUtf8(c.url);
}

TEST_F(XStreamingTest, ConnectSendsTheCapabilitiesAndReadsTheReplyTimes)
{
    QUELLAR_START_XSERVER(server_, SmallStream(), (XServer::Options {{"X-Start: 5000", "X-Duration: 60000"}}));
    Connect(server_.Url("xttp", "/ch1"));
    const std::string log = server_.Log();
    // The log shows line ends as escaped text, so the pattern looks for a backslash and a letter.
    // Matching them ties the value to the end of its field.
    EXPECT_NE(log.find("X-Compression: supported\\r\\n"), std::string::npos) << log;
    EXPECT_NE(log.find("X-Type2: supported\\r\\n"), std::string::npos) << log;
    // 60000 ms times 10,000 ticks gives 600,000,000, which is one minute.
    EXPECT_EQ(QueryAs<MediaPositionInterface>(handler_)->GetDuration(), 600'000'000);
    // A start above 0 makes the splitter skip to the first time record.
    const auto control = QuellarPtr<FakeSeekControl>(new FakeSeekControl);
    EXPECT_EQ(handler_->SetSeeking(QueryAs<XSeekControlInterface>(control).get()), 0);
    EXPECT_EQ(control->resets, std::vector<int32_t> {1});
    // The handler has no position of its own to report here: the value is the one the seek control
    // returns.
    EXPECT_EQ(QueryAs<MediaPositionInterface>(handler_)->GetPosition(), 1234);
}

TEST_F(XStreamingTest, ReplyTimesThatDoNotFitStayUnset)
{
    // The first value has 20 digits and exceeds 64 bits. The second fits as milliseconds, but
    // times 10,000 it becomes 9,223,372,036,854,780,000, just above the signed 64-bit maximum of
    // 9,223,372,036,854,775,807. The third has letters after its digits. In all three cases the
    // duration stays at -1.
    for (const char* field : {"X-Duration: 99999999999999999999", "X-Duration: 922337203685478", "X-Duration: 12ab"}) {
        XServer server;
        QUELLAR_START_XSERVER(server, SmallStream(1), (XServer::Options {{field}}));
        Connect(server.Url("xttp", "/ch1"));
        EXPECT_EQ(QueryAs<MediaPositionInterface>(handler_)->GetDuration(), -1) << field;
        // The server is local to this round, so the handler is let go before the server is
        // destroyed.
        handler_ = nullptr;
    }
}

TEST_F(XStreamingTest, HeaderPhaseWritesTheRecordsOneByOne)
{
    const std::vector<uint8_t> stream = SmallStream();
    QUELLAR_START_XSERVER(server_, stream, XServer::Options {});
    Connect(server_.Url("xttp", "/ch1"));
    // The buffering time is 0 during the header phase and takes its real value only once the
    // header is complete, as checked after the loop.
    EXPECT_EQ(handler_->GetBufferingTime(), 0);

    std::vector<ResultCode> results;
    std::vector<ResultCode> expected;
    size_t headerBytes = 0;
    for (const XStreamItem& item : WalkXStream(stream)) {
        // The buffer is not drained in this loop, so its fill level must equal the sum of the
        // padded records so far. The walker gives bare record sizes, hence the padding is added
        // here.
        headerBytes += size_t(PaddedRecordSize(int64_t(item.bytes.size())));
        // DataStart is the last record of the header phase. Its step must answer kHeaderComplete,
        // the ones before it kProgress.
        const bool last = item.type == XStreamGuid::DataStart;
        expected.push_back(last ? StreamingHandlerInterface::kHeaderComplete : StreamingHandlerInterface::kProgress);
        results.push_back(StepReady(StreamingHandlerInterface::kStepHeader));
        int32_t stored = 0;
        buffer_->GetState(nullptr, &stored, nullptr);
        EXPECT_EQ(size_t(stored), headerBytes) << "a step writes exactly one record";
        if (last)
            break;
    }
    EXPECT_EQ(results, expected);
    EXPECT_EQ(handler_->GetBufferingTime(), XStreaming::kBufferingMs);
    // Header and pump phase must meet exactly at headerBytes, with no byte lost or sent twice
    // between them.
    EXPECT_EQ(Drain(buffer_.get()), std::vector<uint8_t>(stream.begin(), stream.begin() + std::ptrdiff_t(headerBytes)));

    // The pump moves the rest and then reports the end of the stream.
    EXPECT_EQ(PumpToTheEnd(), std::vector<uint8_t>(stream.begin() + std::ptrdiff_t(headerBytes), stream.end()));
}

TEST_F(XStreamingTest, ReliableUdpSchemesCarryTheStream)
{
    const std::vector<uint8_t> stream = SmallStream(200, 1000);
    // The reliable-UDP timers go by the kernel clock.
    ClockRunner running(clock);
    RudpHttpServer server("/ch1", std::string(stream.begin(), stream.end()));
    ASSERT_GT(server.port(), 0);
    // Both schemes must deliver the same stream from the same server, so each round goes through
    // the header phase and then the pump.
    for (const char* scheme : {"xttpu", "xttpo"}) {
        Connect(std::string(scheme) + "://127.0.0.1:" + std::to_string(server.port()) + "/ch1");
        QuellarPtr<QuellarUString> status;
        QueryAs<StatusTextInterface>(handler_)->GetStatusText(status);
        const std::string text = status ? EncodeUtf8(std::u16string_view(status->text(), size_t(status->length()))) : "";
        // Searching backwards from position 0 can match only at the start, so this tests the
        // prefix of the status text, which tells this socket from the others.
        EXPECT_EQ(text.rfind("p: ", 0), 0u) << scheme << ": not the reliable-UDP socket: " << text;
        ResultCode result = 0;
        for (int32_t i = 0; i < 100 && result != StreamingHandlerInterface::kHeaderComplete && result >= 0; ++i)
            result = StepReady(StreamingHandlerInterface::kStepHeader);
        ASSERT_EQ(result, StreamingHandlerInterface::kHeaderComplete) << scheme;
        std::vector<uint8_t> got = Drain(buffer_.get());
        const std::vector<uint8_t> rest = PumpToTheEnd();
        got.insert(got.end(), rest.begin(), rest.end());
        // Compared as a plain condition so that a failure prints the two sizes rather than the
        // contents of long byte vectors.
        EXPECT_TRUE(got == stream) << scheme << ": " << got.size() << " of " << stream.size() << " bytes";
        // Ends this round's handler before the next scheme connects to the same server.
        handler_ = nullptr;
    }
}

TEST_F(XStreamingTest, DamagedOrOversizedHeaderRecords)
{
    std::vector<uint8_t> broken = SmallStream(1);
    // Flipping all bits of one byte is enough for the header check to fail, and the step must then
    // answer -2 rather than wait for more data.
    broken[24] ^= 0xFF; // the sync word
    XServer brokenServer;
    QUELLAR_START_XSERVER(brokenServer, broken, XServer::Options {});
    Connect(brokenServer.Url("xttp", "/ch1"));
    EXPECT_EQ(StepReady(StreamingHandlerInterface::kStepHeader), -2);

    // The first record fits a 64-byte buffer, the stream record after it does not: the step asks
    // for a larger buffer instead of waiting for a reader that does not run yet.
    QUELLAR_START_XSERVER(server_, SmallStream(1), XServer::Options {});
    Connect(server_.Url("xttp", "/ch1"), 64);
    EXPECT_EQ(StepReady(StreamingHandlerInterface::kStepHeader), StreamingHandlerInterface::kProgress);
    EXPECT_EQ(StepReady(StreamingHandlerInterface::kStepHeader), StreamingHandlerInterface::kBufferTooSmall);
    // The new capacity is 64 + 32768 = 32832 bytes. The next step makes progress, so
    // kBufferTooSmall is a request the caller can meet, not the end of the connection.
    ASSERT_EQ(buffer_->Resize(64 + 0x8000), 0);
    EXPECT_EQ(StepReady(StreamingHandlerInterface::kStepHeader), StreamingHandlerInterface::kProgress);
}

TEST_F(XStreamingTest, IndexSeekLoadsTheChunkByRangeThenSeeksToTheEntry)
{
    std::vector<XStreamSample> samples;
    // A hundred samples of 300 bytes each, with the number as fill value, give the muxer enough to
    // build an index that covers the two-second target.
    for (int32_t i = 0; i < 100; ++i)
        samples.push_back({1, uint8_t(i), 300});
    const std::vector<uint8_t> stream = MuxXStream(0, samples, VideoType(), nullptr, true);
    std::vector<uint8_t> indexRecord;
    int64_t chunkPosition = -1;
    for (const XStreamItem& item : WalkXStream(stream)) {
        if (item.type == XStreamGuid::Index)
            indexRecord = item.bytes;
        // Keeps the position of the first chunk only, which is the one the seek is expected to
        // load.
        if (item.type == XStreamGuid::IndexChunk && chunkPosition < 0)
            chunkPosition = item.position;
    }
    ASSERT_FALSE(indexRecord.empty());
    ASSERT_GE(chunkPosition, 0);
    QUELLAR_START_XSERVER(server_, stream, (XServer::Options {{}, 0, -1, true}));
    Connect(server_.Url("xttpt", "/f.xs"));
    const auto control = QuellarPtr<FakeSeekControl>(new FakeSeekControl);
    // The control gets the index record but not the chunk it refers to, so the handler has to
    // fetch the chunk from the server before it can find the entry.
    ASSERT_EQ(control->index().SetIndexTable(indexRecord.data(), int32_t(indexRecord.size())), 0);
    ASSERT_EQ(handler_->SetSeeking(QueryAs<XSeekControlInterface>(control).get()), 0);
    ASSERT_GT(QueryAs<MediaPositionInterface>(handler_)->GetDuration(), 0);
    EXPECT_EQ(QueryAs<SeekCapabilityInterface>(handler_)->CanSeek(), 1);

    EXPECT_EQ(QueryAs<MediaPositionInterface>(handler_)->SetPosition(2 * kSecond, 0), 0);
    EXPECT_EQ(handler_->Step(StreamingHandlerInterface::kStepSeek), 0) << "the chunk is asked for first";
    ResultCode result = 0;
    // The seek takes several steps: the chunk must arrive before the entry is known and the data
    // can be requested again. The loop ends on completion, on an error or after 200 rounds.
    for (int32_t i = 0; i < 200 && result >= 0 && result != StreamingHandlerInterface::kSeekDone; ++i)
        result = StepReady(StreamingHandlerInterface::kStepSeek);
    EXPECT_EQ(result, StreamingHandlerInterface::kSeekDone);
    const std::string log = server_.Log();
    // Both ends of an HTTP byte range are inclusive, so this asks for 7240 bytes. A chunk at 1000
    // would give "bytes=1000-8239".
    const std::string chunkRange = "Range: bytes=" + std::to_string(chunkPosition) + "-" + std::to_string(chunkPosition + 7239) + "\\r\\n";
    EXPECT_NE(log.find(chunkRange), std::string::npos) << log;
    // The second request has a start but no end, since the stream is to run on from the entry. The
    // pattern requires the escaped line end right after the dash, so the closed chunk range cannot
    // match it.
    EXPECT_TRUE(std::regex_search(log, std::regex("Range: bytes=\\d+-\\\\r"))) << log;
    // An index seek lands on a known entry, so the single reset asks for no skipping.
    EXPECT_EQ(control->resets, std::vector<int32_t> {0});
}

TEST_F(XStreamingTest, ServerSeekWritesOneSeekCommand)
{
    QUELLAR_START_XSERVER(server_, SmallStream(), (XServer::Options {{"X-Seeking: on"}, 0, 2000}));
    Connect(server_.Url("xttp", "/ch1"));
    EXPECT_EQ(QueryAs<SeekCapabilityInterface>(handler_)->CanSeek(), 1);
    const auto control = QuellarPtr<FakeSeekControl>(new FakeSeekControl);
    ASSERT_EQ(handler_->SetSeeking(QueryAs<XSeekControlInterface>(control).get()), 0);
    // The direction is 1 here. The answer kServerSeek tells the caller that the server will do the
    // seek; the command itself goes out with the next seek step.
    EXPECT_EQ(QueryAs<MediaPositionInterface>(handler_)->SetPosition(5 * kSecond, 1), StreamingHandlerInterface::kServerSeek);
    EXPECT_EQ(handler_->Step(StreamingHandlerInterface::kStepSeek), StreamingHandlerInterface::kSeekDone);
    // 5 seconds are 50,000,000 ticks and divided by 10,000 give the 5000 in the path. Unlike the
    // other commands checked in these tests, this one carries a Host field, without the port.
    EXPECT_EQ(CountEventually(server_, "GET /X-Command-Seek/5000/u HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 1), 1);
    // Two resets in total, both with skip 1. The check covers the whole sequence and does not tie
    // a reset to a particular call.
    EXPECT_EQ(control->resets, (std::vector<int32_t> {1, 1}));
}

TEST_F(XStreamingTest, StartSeekingOpensANewRequestWithTheStartFields)
{
    QUELLAR_START_XSERVER(server_, SmallStream(), (XServer::Options {{"X-StartSeeking: on"}}));
    Connect(server_.Url("xttp", "/ch1"));
    const auto control = QuellarPtr<FakeSeekControl>(new FakeSeekControl);
    ASSERT_EQ(handler_->SetSeeking(QueryAs<XSeekControlInterface>(control).get()), 0);
    // SetPosition only notes the target and answers 0. The seek step then opens the new request,
    // and the second argument comes back as X-Start-Direction.
    EXPECT_EQ(QueryAs<MediaPositionInterface>(handler_)->SetPosition(5 * kSecond, 1), 0);
    EXPECT_EQ(handler_->Step(StreamingHandlerInterface::kStepSeek), StreamingHandlerInterface::kSeekDone);
    const std::string log = server_.Log();
    EXPECT_NE(log.find("X-Start: 5000\\r\\n"), std::string::npos) << log;
    EXPECT_NE(log.find("X-Start-Direction: 1\\r\\n"), std::string::npos) << log;
}

TEST_F(XStreamingTest, SeekWithoutIndexOrServerSeekingIsRefused)
{
    QUELLAR_START_XSERVER(server_, SmallStream(), XServer::Options {});
    Connect(server_.Url("xttp", "/ch1"));
    EXPECT_EQ(QueryAs<SeekCapabilityInterface>(handler_)->CanSeek(), 0);
    EXPECT_EQ(QueryAs<MediaPositionInterface>(handler_)->SetPosition(5 * kSecond, 1), -1);
    // The refused position leaves nothing pending, so a seek step finds no work and answers 0.
    EXPECT_EQ(handler_->Step(StreamingHandlerInterface::kStepSeek), 0);
}

TEST_F(XStreamingTest, HoldChangesAreSentOnlyWhenTheyDifferFromTheLastSent)
{
    QUELLAR_START_XSERVER(server_, SmallStream(), (XServer::Options {{}, 0, 2000}));
    Connect(server_.Url("xttp", "/ch1"));
    const auto state = QueryAs<MediaStateInterface>(handler_);
    // SetState only stores the wish; the pump step sends it. Hold followed by release is back at
    // the state the server already has, so the first pump sends nothing.
    EXPECT_EQ(state->SetState(XStreaming::kHold), 0);
    EXPECT_EQ(state->SetState(XStreaming::kRelease), 0);
    EXPECT_EQ(state->GetState(), -1);
    handler_->Step(StreamingHandlerInterface::kStepPump);
    // This time the hold is still in force when the pump runs, so it is sent once. The second pump
    // finds it unchanged and stays silent.
    EXPECT_EQ(state->SetState(XStreaming::kHold), 0);
    handler_->Step(StreamingHandlerInterface::kStepPump);
    handler_->Step(StreamingHandlerInterface::kStepPump);
    // Waiting for the pause command first gives the server time to read its input, after which the
    // count of the play command can be taken at once.
    EXPECT_EQ(CountEventually(server_, "GET /X-Command-Paused HTTP/1.1\r\n\r\n", 1), 1);
    EXPECT_EQ(server_.Count("GET /X-Command-Playing HTTP/1.1\r\n\r\n"), 0);
}

TEST_F(XStreamingTest, BufferFullNoticesAreAtLeastThreeSecondsApart)
{
    for (const bool asked : {true, false}) {
        // The clock moves only when the test advances it, so the three-second limit can be checked
        // without real waiting.
        os::testing::ManualClock clock;
        XServer server;
        QUELLAR_START_XSERVER(server, SmallStream(40), (XServer::Options {asked ? std::vector<std::string> {"Speed-Troubleshooter: on"} : std::vector<std::string> {}}));
        Connect(server.Url("xttp", "/ch1"), 4096);
        ResultCode result = 0;
        // Nothing drains the 4096-byte buffer, so pumping must end in kBufferTooSmall, the state
        // that makes a notice due.
        for (int32_t i = 0; i < 1000 && result != StreamingHandlerInterface::kBufferTooSmall; ++i)
            result = StepReady(StreamingHandlerInterface::kStepPump);
        ASSERT_EQ(result, StreamingHandlerInterface::kBufferTooSmall);
        handler_->Step(StreamingHandlerInterface::kStepPump); // sends the first notice
        handler_->Step(StreamingHandlerInterface::kStepPump); // due again, but too soon
        clock.Advance(2'900);
        handler_->Step(StreamingHandlerInterface::kStepPump);
        clock.Advance(200);
        handler_->Step(StreamingHandlerInterface::kStepPump); // 3.1 s after the first
        const std::string notice = "GET /X-Command-Buffer-Full-Notification HTTP/1.1\r\n\r\n";
        // With the reply field, notices go out at 0 and 3100 ms, while the steps at 0 and 2900 ms
        // are too early, which makes 2. Without the field none may be sent; asking for 1 waits the
        // full time, so a late one would still be counted.
        EXPECT_EQ(CountEventually(server, notice, asked ? 2 : 1), asked ? 2 : 0) << asked;
        handler_ = nullptr;
    }
}

TEST_F(XStreamingTest, SmallViewsForwardToTheStream)
{
    // This handler has neither buffer nor URL. Each view must still answer with a fixed value,
    // such as -1 for the wait and -2 for Start.
    auto handler = Create<StreamingHandlerInterface>();
    EXPECT_EQ(handler->Step(StreamingHandlerInterface::kStepPump), 0) << "nothing to step without a stream";
    EXPECT_EQ(QueryAs<ReadableWaitInterface>(handler)->WaitReadable(1), -1);
    EXPECT_EQ(QueryAs<StreamErrorInterface>(handler)->ReportError(-23), -1);
    EXPECT_EQ(handler->Start(), -2);
    EXPECT_EQ(handler->SetEventSink(nullptr), 0);
    EXPECT_EQ(QueryAs<MediaPositionInterface>(handler)->GetPosition(), 0);
    QuellarPtr<QuellarUString> status;
    EXPECT_FALSE(QueryAs<StatusTextInterface>(handler)->GetStatusText(status)) << "no socket, no text";

    QUELLAR_START_XSERVER(server_, SmallStream(), (XServer::Options {{}, 0, 2000}));
    Connect(server_.Url("xttp", "/ch1"));
    // Being connected is not enough for an error report to be taken: -5 is refused as before,
    // while -23, refused above without a stream, is now accepted.
    EXPECT_EQ(QueryAs<StreamErrorInterface>(handler_)->ReportError(-5), -1);
    EXPECT_GE(QueryAs<StreamErrorInterface>(handler_)->ReportError(-23), 0);
    EXPECT_GE(QueryAs<ReadableWaitInterface>(handler_)->WaitReadable(1), 0);
    EXPECT_EQ(QueryAs<CancelInterface>(handler_)->Cancel(), 0);
}

TEST(XStreamingSlots, EveryViewKeepsItsSlots)
{
    using H = StreamingHandlerInterface;
    // Code that calls through these interfaces depends on the order of their virtual methods. The
    // numbers start at 2 in each view. A method inserted between SetBuffer and Open would move
    // Open from 4 to 5 and fail here, so new methods belong at the end.
    ExpectSlots({
        Slot("SetClient", &H::SetClient, 2),
        Slot("SetBuffer", &H::SetBuffer, 3),
        Slot("Open", &H::Open, 4),
        Slot("SetSeeking", &H::SetSeeking, 5),
        Slot("GetBufferingTime", &H::GetBufferingTime, 6),
        Slot("Connect", &H::Connect, 7),
        Slot("Start", &H::Start, 8),
        Slot("Step", &H::Step, 9),
        Slot("SetEventSink", &H::SetEventSink, 10),
        Slot("Cancel", &CancelInterface::Cancel, 2),
        Slot("GetDuration", &MediaPositionInterface::GetDuration, 2),
        Slot("SetPosition", &MediaPositionInterface::SetPosition, 3),
        Slot("GetPosition", &MediaPositionInterface::GetPosition, 4),
        Slot("CanSeek", &SeekCapabilityInterface::CanSeek, 2),
        Slot("SetState", &MediaStateInterface::SetState, 2),
        Slot("GetState", &MediaStateInterface::GetState, 3),
        Slot("WaitReadable", &ReadableWaitInterface::WaitReadable, 2),
        Slot("ReportError", &StreamErrorInterface::ReportError, 2),
        Slot("GetStatusText", &StatusTextInterface::GetStatusText, 2),
    });
}

} // namespace
} // namespace quellar::testing
