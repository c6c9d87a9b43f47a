/*
 * Checks how a stream selector turns the header of a stream into two parallel lists, the stream
 * numbers and a flag for each, and which bit rate it reports afterwards. Most of the selection
 * rules are tested with a fake splitter that parses its streams from a short text, put in place of
 * the real one by a scoped class override. The other tests run without that override: one feeds
 * data that must be refused, one feeds a muxed two-rate channel to the X-stream splitter, and the
 * last sets the selector's filter and value directly.
 */
#include "kernel/value/BoxedValues.h"
#include "net/streaming/StreamSelector.h"
#include "tests/net/SplitterManagerSupport.h"
#include "tests/support/ServicesFixture.h"

#include <string>

namespace quellar::testing {
namespace {

// The using declarations in a struct are public, which lets DescribedSplitter call the fixture's
// type makers although it is no fixture itself. They are called as static functions, so no Types
// object is made.
struct Types : XStreamFixture {
    using XStreamFixture::PcmType;
    using XStreamFixture::TextType;
    using XStreamFixture::VideoType;
};

// One stream as a splitter of numbered, ranked streams describes it.
class RankedStream final
    : public ObjectBase
    , public StreamNumberInterface
    , public StreamRankInterface
    , public MediaOutputTypeInterface {
public:
    RankedStream(int32_t number, int32_t rank, QuellarPtr<MediaTypeInterface> type)
        : StreamNumberInterface(ownRefBlock())
        , StreamRankInterface(ownRefBlock())
        , MediaOutputTypeInterface(ownRefBlock())
        , number_(number)
        , rank_(rank)
        , type_(std::move(type))
    {
    }

    void Destroy() override { DestroyObject(this); }
    // Each interface is a separate base with its own address, so the cast has to pick the one that
    // was asked for. A request for any interface gets the stream number view, the same view under
    // which Open puts the stream into its list.
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        switch (id) {
        case StreamNumberInterface::kId:
        case kAnyInterfaceId:
            return static_cast<StreamNumberInterface*>(this);
        case StreamRankInterface::kId:
            return static_cast<StreamRankInterface*>(this);
        case MediaOutputTypeInterface::kId:
            return static_cast<MediaOutputTypeInterface*>(this);
        default:
            return nullptr;
        }
    }

    // Hands the number out boxed, in a new object for each call.
    QuellarPtr<>& GetStreamNumber(QuellarPtr<>& out) override
    {
        auto number = Create<QuellarInt>();
        number->Set(number_);
        out = QuellarPtr<>(number.get());
        return out;
    }
    int32_t GetStreamRank() override { return rank_; }
    QuellarPtr<MediaFormatInterface>& GetOutputType(QuellarPtr<MediaFormatInterface>& out) override
    {
        out = QuellarPtr<MediaFormatInterface>(type_.get());
        return out;
    }
    // The type is fixed at construction, so a change is refused; the list of alternatives below is
    // likewise null.
    ResultCode SetOutputType(MediaFormatInterface*) override { return -1; }
    QuellarPtr<QuellarSmartArray>& GetOutputTypes(QuellarPtr<QuellarSmartArray>& out) override
    {
        out = nullptr;
        return out;
    }

private:
    int32_t number_;
    int32_t rank_;
    QuellarPtr<MediaTypeInterface> type_;
};

// A splitter whose "stream" is a text of number, rank and kind triples ("1 5 v;2 3 a;"): it takes
// any source holding such a text and answers 7 from its bit-rate view's first slot.
class DescribedSplitter final
    : public ObjectBase
    , public XSplitterInterface
    , public StreamBitrateInterface
    , public ClassInfoView<"DescribedSplitter", XSplitterInterface::kId> {
public:
    DescribedSplitter()
        : XSplitterInterface(ownRefBlock())
        , StreamBitrateInterface(ownRefBlock())
        , ClassInfoView(ownRefBlock())
    {
    }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        if (id == XSplitterInterface::kId || id == kAnyInterfaceId)
            return static_cast<XSplitterInterface*>(this);
        if (id == StreamBitrateInterface::kId)
            return static_cast<StreamBitrateInterface*>(this);
        return AnswerClassInfo(id);
    }

    // Starts a new list on every call, so streams of an earlier open never remain. A null source
    // succeeds with an empty list, while a source without a data buffer fails. A malformed triple
    // fails at once, and so does a text that yields no stream.
    ResultCode Open(InterfaceView* source) override
    {
        streams_ = Create<QuellarSmartArray>();
        const auto data = QueryAs<DataBufferInterface>(source);
        if (!data)
            return source ? -1 : 0;
        const std::string text(reinterpret_cast<const char*>(data->GetData()), size_t(data->GetDataSize()));
        size_t at = 0;
        // Each pass takes the text up to the next semicolon: in "1 5 v;2 3 a;" the first ends at 5
        // and gives "1 5 v", and the second starts at 6. Text after the last semicolon is ignored,
        // so without any semicolon there are no streams.
        for (size_t end; (end = text.find(';', at)) != std::string::npos; at = end + 1) {
            int32_t number = 0;
            int32_t rank = 0;
            char kind = 0;
            // All three fields must be read. The space before %c skips blanks, which %c alone
            // would take as the kind.
            if (std::sscanf(text.substr(at, end - at).c_str(), "%d %d %c", &number, &rank, &kind) != 3)
                return -1;
            // Any kind other than v or a becomes a text stream, such as the t in the test cases.
            const auto type = kind == 'v' ? Types::VideoType() : kind == 'a' ? Types::PcmType() : Types::TextType();
            streams_->Add(QuellarPtr<StreamNumberInterface>(new RankedStream(number, rank, type)).get());
        }
        return streams_->Count() > 0 ? 0 : -1;
    }
    // Shares the list itself, not a copy; it is null until the first Open.
    QuellarPtr<QuellarSmartArray>& GetStreams(QuellarPtr<QuellarSmartArray>& out) override
    {
        out = streams_;
        return out;
    }
    // No sample can be read, so the selection has to work from the stream descriptions alone.
    ResultCode ReadNext(QuellarPtr<XSplitterStreamInterface>*) override { return -1; }
    // As the X-stream splitter: Prepare answers 0, the bit rate comes from the next slot.
    ResultCode Prepare() override { return 0; }
    int32_t GetBitrate() override { return 7; }

private:
    QuellarPtr<QuellarSmartArray> streams_;
};

class StreamSelectorTest : public XStreamFixture {
protected:
    void TearDown() override
    {
        selector_ = nullptr;
        XStreamFixture::TearDown();
    }

    // Copies the characters without a terminating zero; DescribedSplitter takes the length from
    // the buffer's data size.
    QuellarPtr<DataBufferInterface> Header(const std::string& text)
    {
        auto file = Create<DataBufferInterface>();
        file->CopyIn(reinterpret_cast<const uint8_t*>(text.data()), int32_t(text.size()));
        return file;
    }

    // Expects a list of boxed integers only: the view of each item is used without a null check.
    static std::vector<int32_t> Values(QuellarSmartArray* list)
    {
        std::vector<int32_t> values;
        for (int32_t i = 0; i < list->Count(); ++i) {
            QuellarPtr<> item;
            list->GetAt(item, i);
            values.push_back(QueryAs<QuellarInt>(item)->Get());
        }
        return values;
    }

    // Created together with the fixture object, before SetUp runs, and released in TearDown ahead
    // of the base class.
    QuellarPtr<StreamSelectorInterface> selector_ {static_cast<StreamSelectorInterface*>(new StreamSelector)};
};

TEST_F(StreamSelectorTest, ChoosesTheBestRankedVideoAndAudioStream)
{
    // Holds for this test's scope only.
    ScopedClassOverride splitter(XSplitterInterface::kId, 0, &MakeObject<DescribedSplitter>);
    // A flag belongs to the number at the same index: 0 marks a chosen stream, 2 one left out. In
    // the second case the video ranks 5 and 3 choose number 2, and the audio ranks 4, 2 and 2
    // choose number 4, the first of the tie, which gives 2, 0, 2, 0, 2. In the third the text
    // stream has the smallest rank of all and is still left out.
    const struct {
        std::string streams;
        std::vector<int32_t> numbers, flags;
    } cases[] = {
        {"1 5 v;2 3 a;", {1, 2}, {0, 0}},
        // The smallest rank wins; on a tie the first stream.
        {"1 5 v;2 3 v;3 4 a;4 2 a;5 2 a;", {1, 2, 3, 4, 5}, {2, 0, 2, 0, 2}},
        // Streams of other kinds are never chosen.
        {"7 0 t;8 9 a;", {7, 8}, {2, 0}},
    };
    for (const auto& c : cases) {
        auto numbers = Create<QuellarSmartArray>();
        auto flags = Create<QuellarSmartArray>();
        // A leftover entry, absent from the expected flags: the selector must empty the list
        // before filling it. All cases share one selector, so nothing may carry over between them
        // either.
        flags->Add(Create<QuellarInt>().get());
        ASSERT_EQ(selector_->SelectStreams(Header(c.streams).get(), numbers.get(), flags.get()), 0) << c.streams;
        EXPECT_EQ(Values(numbers.get()), c.numbers) << c.streams;
        EXPECT_EQ(Values(flags.get()), c.flags) << c.streams;
        EXPECT_EQ(selector_->GetValue(), 7);
    }
}

TEST_F(StreamSelectorTest, DataNoSplitterTakesIsRefused)
{
    auto numbers = Create<QuellarSmartArray>();
    auto flags = Create<QuellarSmartArray>();
    // The leftover number must be gone even though the call fails, so a caller does not take old
    // numbers for a result. The value is then -1, not 0.
    numbers->Add(Create<QuellarInt>().get());
    EXPECT_EQ(selector_->SelectStreams(Header("not a stream").get(), numbers.get(), flags.get()), -1);
    EXPECT_EQ(numbers->Count(), 0);
    EXPECT_EQ(selector_->GetValue(), -1);
}

// The X-stream splitter numbers its streams and ranks them by bit rate: of a channel offered at
// two rates the lower is chosen, with the sound.
TEST_F(StreamSelectorTest, TheRealSplitterChoosesTheLowerRateOfAChannel)
{
    // The video rates of 800'000 and 200'000 add up to exactly 1'000'000, so the strict comparison
    // at the end passes only if the sound's rate is counted too. It also shows that the value
    // covers all streams, not just the chosen ones.
    const std::vector<uint8_t> stream = TwoRateChannel(VideoType(), PcmType(), 2);
    auto file = Create<DataBufferInterface>();
    file->CopyIn(stream.data(), int32_t(stream.size()));
    // Puts the read position at the start, for a splitter that reads the buffer as a stream. The
    // text headers above need no such step, as their splitter takes the bytes directly.
    QueryAs<SeekableStreamInterface>(file)->Seek(0);
    auto numbers = Create<QuellarSmartArray>();
    auto flags = Create<QuellarSmartArray>();
    ASSERT_EQ(selector_->SelectStreams(file.get(), numbers.get(), flags.get()), 0);
    EXPECT_EQ(Values(numbers.get()), (std::vector<int32_t> {1, 2, 3}));
    EXPECT_EQ(Values(flags.get()), (std::vector<int32_t> {2, 0, 0}));
    // The splitter's total: both video rates and the sound's rate from its type.
    EXPECT_GT(selector_->GetValue(), 1'000'000);
}

TEST_F(StreamSelectorTest, KeepsTheStreamFilterAndTheValueOfAnObject)
{
    QuellarPtr<QuellarSmartArray> filter;
    EXPECT_FALSE(selector_->GetStreamFilter(filter));
    auto list = Create<QuellarSmartArray>();
    EXPECT_EQ(selector_->SetStreamFilter(list.get()), 0);
    EXPECT_EQ(selector_->GetStreamFilter(filter).get(), list.get());
    // The splitter has not been opened, but its bit rate is a constant 7, so the value must come
    // straight from the object passed in.
    EXPECT_EQ(selector_->SetValueFrom(QuellarPtr<XSplitterInterface>(new DescribedSplitter).get()), 0);
    EXPECT_EQ(selector_->GetValue(), 7);
    // An array has no bit rate to offer: the call still succeeds, and the value becomes 0 instead
    // of staying at 7.
    EXPECT_EQ(selector_->SetValueFrom(list.get()), 0);
    EXPECT_EQ(selector_->GetValue(), 0);
}

} // namespace
} // namespace quellar::testing
