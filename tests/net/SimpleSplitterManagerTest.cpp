#include "kernel/object/ClassConstantInterface.h"
#include "kernel/value/BoxedValues.h"
#include "net/xstream/MediaSimpleSplitterManager.h"
#include "net/xstream/QuellarXSplitter.h"
#include "services/stream/StreamingBuffer.h"
#include "tests/net/SplitterManagerSupport.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace quellar::testing {
namespace {

class SimpleSplitterManagerTest : public XStreamFixture {
protected:
    void SetUp() override
    {
        XStreamFixture::SetUp();
        manager_ = Create<SplitterManagerInterface>();
        ASSERT_TRUE(manager_);
        node_ = QuellarPtr<FakeNode>(new FakeNode(journal_));
        manager_->SetEventTarget(QuellarPtr<FakeEventTarget>(new FakeEventTarget(journal_)).get());
        manager_->SetBufferingListener(QuellarPtr<FakeBufferingListener>(new FakeBufferingListener(journal_)).get());
    }

    void TearDown() override
    {
        manager_ = nullptr;
        node_ = nullptr;
        source_ = nullptr;
        XStreamFixture::TearDown();
    }

    ResultCode SetSource(InterfaceView* source) { return QueryAs<StreamSourceInterface>(manager_)->SetSource(source); }
    ResultCode SetState(int32_t state) { return QueryAs<MediaStateInterface>(manager_)->SetState(state); }
    int32_t GetState() { return QueryAs<MediaStateInterface>(manager_)->GetState(); }

    // A memory file holding `bytes`, read from its start.
    ResultCode UseFile(const std::vector<uint8_t>& bytes)
    {
        auto file = Create<DataBufferInterface>();
        file->CopyIn(bytes.data(), int32_t(bytes.size()));
        QueryAs<SeekableStreamInterface>(file)->Seek(0);
        source_ = file;
        return SetSource(file.get());
    }

    int32_t OutputCount()
    {
        QuellarPtr<QuellarSmartArray> outputs;
        manager_->GetOutputs(outputs);
        return outputs ? outputs->Count() : -1;
    }

    std::vector<uint8_t> TwoStreams(uint32_t flags = 0)
    {
        return MuxXStream(flags, {{1, 10}, {2, 20}, {1, 11}, {2, 21}, {1, 12}}, VideoType(), PcmType());
    }

    // The lines of one stage, in order.
    std::vector<std::string> StageLines(const std::string& stage)
    {
        std::vector<std::string> lines;
        for (const std::string& line : journal_.Lines())
            if (line.rfind(stage + ":", 0) == 0)
                lines.push_back(line.substr(stage.size() + 1));
        return lines;
    }

    Journal journal_;
    QuellarPtr<SplitterManagerInterface> manager_;
    QuellarPtr<FakeNode> node_;
    QuellarPtr<> source_;
};

TEST_F(SimpleSplitterManagerTest, PartOfTheHeaderIsNotYetAndANullSourceStops)
{
    const std::vector<uint8_t> file = TwoStreams();
    auto buffer = Create<StreamingBufferInterface>();
    ASSERT_EQ(buffer->SetCapacity(65536), 0);
    ASSERT_EQ(QueryAs<WriteStreamInterface>(buffer)->Write(file.data(), 100), 0);
    EXPECT_EQ(SetSource(buffer.get()), QuellarXSplitter::kNotYet);
    EXPECT_EQ(OutputCount(), 0);
    QuellarPtr<XSplitterInterface> splitter;
    EXPECT_FALSE(manager_->GetSplitter(splitter));

    // The owner calls again once more has arrived.
    ASSERT_EQ(QueryAs<WriteStreamInterface>(buffer)->Write(file.data() + 100, int32_t(file.size()) - 100), 0);
    EXPECT_EQ(SetSource(buffer.get()), 0);
    EXPECT_EQ(OutputCount(), 2);
    ASSERT_EQ(manager_->Connect(node_.get()), 0);
    ASSERT_EQ(SetState(2), 0);

    EXPECT_EQ(SetSource(nullptr), 0);
    EXPECT_EQ(GetState(), 0);
    EXPECT_EQ(OutputCount(), 0);
    EXPECT_FALSE(manager_->GetSplitter(splitter));
}

TEST_F(SimpleSplitterManagerTest, EndRecordEndsEveryOutputOnceAndPostsClosed)
{
    ASSERT_EQ(UseFile(TwoStreams()), 0);
    ASSERT_EQ(manager_->Connect(node_.get()), 0);
    ASSERT_EQ(SetState(2), 0);
    ASSERT_TRUE(journal_.WaitFor("event:432"));

    EXPECT_EQ(StageLines("s0"), (std::vector<std::string>{"flush", "flush", "sample:10:1", "sample:11:1", "sample:12:1",
                                    "end:17:0", "disconnect"}));
    EXPECT_EQ(StageLines("s1"),
        (std::vector<std::string>{"flush", "flush", "sample:20:1", "sample:21:1", "end:17:0", "disconnect"}));
    EXPECT_EQ(journal_.Count("node:add"), 2u);
    EXPECT_EQ(journal_.Count("node:remove"), 2u);
    EXPECT_EQ(journal_.Count("ended:1"), 1u);
    EXPECT_EQ(journal_.Count("event:432"), 1u);
    EXPECT_EQ(GetState(), 0);
    EXPECT_EQ(OutputCount(), 0);
}

// A stage's end returns only once all it holds has been played out: the pictures' stage once the
// last picture was shown, the sound's once the device has heard its last buffer. Each stage here
// holds its end until the other's has arrived, so an end handed on only after another's returned
// never meets it.
TEST_F(SimpleSplitterManagerTest, EveryOutputIsEndedWithoutWaitingForAnotherToPlayOut)
{
    std::atomic<int> metTheOther = 0;
    node_->prepareStage = [&](StageReceiver& stage) {
        const std::string other = stage.Stage() == "s0" ? "s1:end:17:0" : "s0:end:17:0";
        stage.onEnd = [&, other] {
            if (journal_.WaitFor(other))
                ++metTheOther;
        };
    };
    ASSERT_EQ(UseFile(TwoStreams()), 0);
    ASSERT_EQ(manager_->Connect(node_.get()), 0);
    ASSERT_EQ(SetState(2), 0);
    ASSERT_TRUE(journal_.WaitFor("event:432"));

    EXPECT_EQ(metTheOther, 2);
    for (const char* stage : {"s0", "s1"}) {
        const auto lines = StageLines(stage);
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines[lines.size() - 2], "end:17:0") << stage;
        EXPECT_EQ(lines.back(), "disconnect") << stage;
    }
    EXPECT_EQ(journal_.Count("node:remove"), 2u);
    EXPECT_EQ(journal_.Count("event:432"), 1u);
    EXPECT_EQ(OutputCount(), 0);
}

TEST_F(SimpleSplitterManagerTest, DamagedRecordEndsTheStreamLikeTheEnd)
{
    std::vector<uint8_t> file = TwoStreams();
    // The end record's sync word.
    const auto items = WalkXStream(file);
    ASSERT_EQ(items.back().type, XStreamGuid::End);
    file[size_t(items.back().position) + 16] ^= 0xFF;
    file[size_t(items.back().position) + 17] ^= 0xFF;
    ASSERT_EQ(UseFile(file), 0);
    ASSERT_EQ(manager_->Connect(node_.get()), 0);
    ASSERT_EQ(SetState(2), 0);
    ASSERT_TRUE(journal_.WaitFor("event:432"));

    for (const char* stage : {"s0", "s1"}) {
        const auto lines = StageLines(stage);
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines[lines.size() - 2], "end:17:0") << stage;
        EXPECT_EQ(lines.back(), "disconnect") << stage;
    }
    EXPECT_EQ(journal_.Count("ended:1"), 1u);
    EXPECT_EQ(OutputCount(), 0);
}

TEST_F(SimpleSplitterManagerTest, PausedReadsNothingAndRunningFlushesBeforeReading)
{
    ASSERT_EQ(UseFile(TwoStreams()), 0);
    ASSERT_EQ(manager_->Connect(node_.get()), 0);
    ASSERT_EQ(SetState(1), 0);
    // A synchronous connect is performed even while paused.
    EXPECT_EQ(SetState(5), 0);
    EXPECT_EQ(journal_.Count("node:add"), 2u);
    EXPECT_EQ(SetState(1), 0);
    for (const std::string& line : journal_.Lines())
        EXPECT_EQ(line.find(":sample:"), std::string::npos) << line;

    ASSERT_EQ(SetState(2), 0);
    ASSERT_TRUE(journal_.WaitFor("event:432"));
    const auto lines = journal_.Lines();
    const auto flush = std::find(lines.begin(), lines.end(), "node:flush");
    const auto sample = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.find(":sample:") != std::string::npos;
    });
    ASSERT_NE(flush, lines.end());
    EXPECT_LT(flush, sample);
}

TEST_F(SimpleSplitterManagerTest, SeekFlushesNodeAndOutputsBeforeTheNextRead)
{
    ASSERT_EQ(UseFile(MuxXStream(0, {{1, 10}, {1, 11}, {1, 12}, {1, 13}}, VideoType(), nullptr, true)), 0);
    std::atomic<int> seeks {0};
    node_->prepareStage = [&](StageReceiver& stage) {
        stage.onSample = [&] {
            // Once, from inside the delivery of the second sample: back to the start.
            if (stage.Payloads().size() == 2 && seeks.fetch_add(1) == 0) {
                EXPECT_EQ(QueryAs<MediaPositionInterface>(manager_)->SetPosition(0, 0), 0);
            }
        };
    };
    ASSERT_EQ(manager_->Connect(node_.get()), 0);
    ASSERT_EQ(SetState(2), 0);
    ASSERT_TRUE(journal_.WaitFor("event:432"));

    std::vector<std::string> lines;
    for (const std::string& line : journal_.Lines())
        if (line != "node:add" && line.rfind("event:", 0) != 0 && line.rfind("ended:", 0) != 0)
            lines.push_back(line);
    // The manager's flush of node and output, then the stream's own restart before its sample.
    const std::vector<std::string> expected = {"node:flush", "s0:flush", "s0:flush", "s0:sample:10:1", "s0:sample:11:1",
        "node:flush", "s0:flush", "s0:flush", "s0:sample:10:1", "s0:sample:11:1", "s0:sample:12:1", "s0:sample:13:1",
        "s0:end:17:0", "s0:disconnect", "node:remove"};
    EXPECT_EQ(lines, expected);
}

TEST_F(SimpleSplitterManagerTest, RefusedConnectionsPostClosedAndAnswerTheSynchronousConnect)
{
    node_ = QuellarPtr<FakeNode>(new FakeNode(journal_, -31));
    ASSERT_EQ(UseFile(TwoStreams()), 0);
    ASSERT_EQ(manager_->Connect(node_.get()), 0);
    EXPECT_EQ(SetState(5), -31);
    ASSERT_TRUE(journal_.WaitFor("event:432"));
    EXPECT_EQ(SetState(0), 0);
}

TEST_F(SimpleSplitterManagerTest, StreamRemovalEventRemovesItsOutput)
{
    ASSERT_EQ(UseFile(TwoStreams()), 0);
    ASSERT_EQ(manager_->Connect(node_.get()), 0);
    ASSERT_EQ(SetState(5), 0);
    QuellarPtr<QuellarSmartArray> streams;
    QuellarPtr<XSplitterInterface> splitter;
    manager_->GetSplitter(splitter)->GetStreams(streams);
    ASSERT_EQ(streams->Count(), 2);
    auto factory = Create<MediaEventFactoryInterface>();
    for (int32_t i = 0; i < 2; ++i) {
        QuellarPtr<> stream;
        streams->GetAt(stream, i);
        QuellarPtr<MediaEventInterface> removal;
        factory->StreamRemoval(removal, stream.get());
        ASSERT_EQ(QueryAs<EventSinkInterface>(manager_)->HandleEvent(removal.get()), 0);
        ASSERT_TRUE(journal_.WaitFor("node:remove", size_t(i) + 1));
    }
    ASSERT_TRUE(journal_.WaitFor("event:432"));
    EXPECT_EQ(OutputCount(), 0);
    EXPECT_EQ(StageLines("s0").back(), "disconnect");
    EXPECT_EQ(StageLines("s1").back(), "disconnect");
}

// A stream of another splitter, numbered when `number` is not negative.
class NumberedStream final
    : public ObjectBase
    , public XSplitterStreamInterface
    , public MediaOutputConnectInterface
    , public StreamNumberInterface {
public:
    NumberedStream(int32_t number, QuellarPtr<MediaTypeInterface> type)
        : XSplitterStreamInterface(ownRefBlock())
        , MediaOutputConnectInterface(ownRefBlock())
        , StreamNumberInterface(ownRefBlock())
        , number_(number)
        , type_(std::move(type))
    {
    }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        if (id == XSplitterStreamInterface::kId || id == MediaOutputTypeInterface::kId || id == kAnyInterfaceId)
            return static_cast<XSplitterStreamInterface*>(this);
        if (id == MediaOutputConnectInterface::kId)
            return static_cast<MediaOutputConnectInterface*>(this);
        if (id == StreamNumberInterface::kId && number_ >= 0)
            return static_cast<StreamNumberInterface*>(this);
        return nullptr;
    }

    QuellarPtr<MediaFormatInterface>& GetOutputType(QuellarPtr<MediaFormatInterface>& out) override { return out = type_; }
    ResultCode SetOutputType(MediaFormatInterface*) override { return 0; }
    QuellarPtr<QuellarSmartArray>& GetOutputTypes(QuellarPtr<QuellarSmartArray>& out) override { return out = nullptr; }
    ResultCode ChangeInputType(MediaFormatInterface*, int32_t) override { return 0; }
    ResultCode ConnectOutput(MediaReceiverInterface*) override { return 0; }
    QuellarPtr<>& GetStreamNumber(QuellarPtr<>& out) override
    {
        auto value = Create<QuellarInt>();
        value->Set(number_);
        return out = value;
    }

private:
    const int32_t number_;
    const QuellarPtr<MediaTypeInterface> type_;
};

// A splitter of another kind whose streams carry numbers: 1, 2, 3 and one without.
class NumberingSplitter final
    : public ObjectBase
    , public XSplitterInterface {
public:
    explicit NumberingSplitter(const QuellarPtr<MediaTypeInterface>& type)
        : XSplitterInterface(ownRefBlock())
        , streams_(Create<QuellarSmartArray>())
    {
        for (const int32_t number : {1, 2, 3, -1})
            streams_->Add(QuellarPtr<XSplitterStreamInterface>(new NumberedStream(number, type)).get());
    }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        return id == XSplitterInterface::kId || id == kAnyInterfaceId ? static_cast<XSplitterInterface*>(this) : nullptr;
    }

    ResultCode Open(InterfaceView*) override { return 0; }
    QuellarPtr<QuellarSmartArray>& GetStreams(QuellarPtr<QuellarSmartArray>& out) override { return out = streams_; }
    ResultCode ReadNext(QuellarPtr<XSplitterStreamInterface>*) override { return QuellarXSplitter::kEndRecord; }

private:
    const QuellarPtr<QuellarSmartArray> streams_;
};

TEST_F(SimpleSplitterManagerTest, StreamFilterKeepsTheListedNumbersAndTheUnnumbered)
{
    QuellarPtr<XSplitterInterface> splitter(new NumberingSplitter(VideoType()));
    auto filter = Create<QuellarSmartArray>();
    for (const int32_t number : {2, 7}) {
        auto value = Create<QuellarInt>();
        value->Set(number);
        filter->Add(value.get());
    }
    struct Case {
        QuellarSmartArray* filter;
        int32_t outputs;
    };
    for (const Case& c : {Case {filter.get(), 2}, Case {nullptr, 4}}) {
        ASSERT_EQ(manager_->SetSplitter(splitter.get()), 0);
        ASSERT_EQ(manager_->SetStreamFilter(c.filter), 0);
        ASSERT_EQ(UseFile({}), 0);
        QuellarPtr<XSplitterInterface> used;
        EXPECT_EQ(manager_->GetSplitter(used).get(), splitter.get()) << "the splitter given in advance comes first";
        EXPECT_EQ(OutputCount(), c.outputs);
    }
}

class StreamingSplitterManagerTest : public SimpleSplitterManagerTest {
protected:
    void TearDown() override
    {
        buffer_ = nullptr;
        SimpleSplitterManagerTest::TearDown();
    }

    void Write(const uint8_t* data, size_t size)
    {
        ASSERT_EQ(QueryAs<WriteStreamInterface>(buffer_)->Write(data, int32_t(size)), 0);
    }

    // A buffer holding the stream up to the start of its first sample record.
    std::vector<uint8_t> StartBuffer(const std::vector<uint8_t>& file, int32_t capacity)
    {
        buffer_ = Create<StreamingBufferInterface>();
        EXPECT_EQ(buffer_->SetCapacity(capacity), 0);
        size_t dataStart = 0;
        for (const XStreamItem& item : WalkXStream(file))
            if (item.type == XStreamGuid::DataStart)
                dataStart = size_t(item.position) + item.bytes.size();
        Write(file.data(), dataStart);
        EXPECT_EQ(SetSource(buffer_.get()), 0);
        return std::vector<uint8_t>(file.begin() + std::ptrdiff_t(dataStart), file.end());
    }

    QuellarPtr<StreamingBufferInterface> buffer_;
};

TEST_F(StreamingSplitterManagerTest, RunningDryBuffersOnceAndLetsOneWriteThrough)
{
    const std::vector<uint8_t> rest = StartBuffer(TwoStreams(), 65536);
    // Pacing that holds every further write back until the reader asks for one.
    Write(rest.data(), 10);
    const int32_t rate = 1;
    ASSERT_EQ(buffer_->SetPacing(0, &rate), 0);
    ASSERT_EQ(buffer_->SetPacingEnabled(1), 0);
    EXPECT_EQ(QueryAs<BufferLevelInterface>(buffer_)->GetWritableBytes(), 0);

    ASSERT_EQ(manager_->Connect(node_.get()), 0);
    ASSERT_EQ(SetState(2), 0);
    ASSERT_TRUE(journal_.WaitFor("lack:1"));
    EXPECT_GT(QueryAs<BufferLevelInterface>(buffer_)->GetWritableBytes(), 0);
    ASSERT_EQ(buffer_->SetPacingEnabled(0), 0);
    Write(rest.data() + 10, 20);
    Write(rest.data() + 30, rest.size() - 30);
    ASSERT_TRUE(journal_.WaitFor("s0:sample:10:1"));
    ASSERT_TRUE(journal_.WaitFor("lack:-1"));
    EXPECT_EQ(journal_.Count("lack:1"), 1u);
    ASSERT_TRUE(journal_.WaitFor("event:432"));
    EXPECT_EQ(SetState(0), 0);
}

TEST_F(StreamingSplitterManagerTest, StoppingOrDestroyingWhileWaitingForDataReturns)
{
    StartBuffer(TwoStreams(), 65536);
    ASSERT_EQ(manager_->Connect(node_.get()), 0);
    ASSERT_EQ(SetState(2), 0);
    ASSERT_TRUE(journal_.WaitFor("lack:1"));
    EXPECT_EQ(SetState(0), 0);
    EXPECT_EQ(GetState(), 0);

    ASSERT_EQ(SetState(2), 0);
    manager_ = nullptr;
    EXPECT_EQ(journal_.Count("lack:-1"), 1u);
}

TEST_F(StreamingSplitterManagerTest, RecordLargerThanTheBufferGrowsIt)
{
    const std::vector<uint8_t> file =
        MuxXStream(0, {{1, 7, 100'000}, {2, 8, 10}}, VideoType(), PcmType());
    const std::vector<uint8_t> rest = StartBuffer(file, 65536);
    ASSERT_EQ(manager_->Connect(node_.get()), 0);
    ASSERT_EQ(SetState(2), 0);
    // The writer waits for room until the manager makes the ring larger.
    std::thread writer([&] {
        Write(rest.data(), rest.size());
        buffer_->SetEndOfStream();
    });
    EXPECT_TRUE(journal_.WaitFor("event:432"));
    writer.join();
    const auto payloads = node_->Stage(0)->Payloads();
    ASSERT_EQ(payloads.size(), 1u);
    EXPECT_EQ(payloads[0], std::vector<uint8_t>(100'000, 7));
    EXPECT_EQ(journal_.Count("s1:sample:8:10"), 1u);
    int32_t capacity = 0;
    buffer_->GetState(&capacity, nullptr, nullptr);
    EXPECT_EQ(capacity, 131072);
}

TEST_F(SimpleSplitterManagerTest, ForwardsTheSplitterViewsAndAnswersTheRest)
{
    auto position = QueryAs<MediaPositionInterface>(manager_);
    EXPECT_EQ(position->GetDuration(), -1);
    EXPECT_EQ(position->SetPosition(0, 0), -1);
    QuellarPtr<QuellarUString> text;
    EXPECT_FALSE(QueryAs<StatusTextInterface>(manager_)->GetStatusText(text));
    EXPECT_EQ(QueryAs<StreamOriginSetterInterface>(manager_)->SetOrigin(nullptr), -2);
    EXPECT_EQ(QueryAs<ClassConstantInterface>(manager_)->GetClassConstant(), 5000);

    ASSERT_EQ(UseFile(TwoStreams(XStreamFlags::Fast)), 0);
    EXPECT_EQ(QueryAs<FastStreamInterface>(manager_)->IsFast(), 1);
    QuellarPtr<XSplitterInterface> splitter;
    EXPECT_EQ(QueryAs<ClassConstantInterface>(manager_->GetSplitter(splitter))->GetClassConstant(), 8000);
    QueryAs<StatusTextInterface>(manager_)->GetStatusText(text);
    ASSERT_TRUE(text);
    EXPECT_EQ(std::u16string(text->text(), size_t(text->length())), u" fast");
    EXPECT_EQ(QueryAs<SeekableStreamInterface>(manager_)->GetSize(), -1);
    QuellarPtr<> origin;
    EXPECT_FALSE(QueryAs<StreamOriginInterface>(manager_)->GetOrigin(origin));

    // The audio stream of a fast source goes to its decoder directly.
    QuellarPtr<QuellarSmartArray> outputs;
    manager_->GetOutputs(outputs);
    ASSERT_EQ(outputs->Count(), 2);
    std::vector<int32_t> advice;
    for (int32_t i = 0; i < 2; ++i) {
        QuellarPtr<> output;
        outputs->GetAt(output, i);
        advice.push_back(QueryAs<BufferingAdviceInterface>(output)->GetBufferingAdvice());
        QuellarPtr<QuellarUString> outputText;
        QueryAs<StatusTextInterface>(output)->GetStatusText(outputText);
        EXPECT_EQ(std::u16string(outputText->text(), size_t(outputText->length())), u", 0 frames");
    }
    EXPECT_EQ(advice, (std::vector<int32_t>{1, 0}));
}

} // namespace
} // namespace quellar::testing
