/*
 * Drives the stream splitter end to end, feeding it files written by the muxer as well as bytes
 * put together by hand, and checks what arrives at the receivers. The usual path is BeginFile,
 * AddStream, BeginData, Sample and Finish, then OpenSplitter, which connects a recording receiver
 * to each output, and ReadAll or single ReadNext calls. The fixture's source buffer links the two
 * halves, since the muxer writes into it and the splitter reads from it. Tests that open several
 * files in a row and look at the receivers must clear that list between files.
 */
#include "kernel/object/StatusInterfaces.h"
#include "media/sample/AlignedSampleBuffer.h"
#include "net/xstream/QuellarXSplitter.h"
#include "services/stream/StreamingBuffer.h"
#include "tests/net/XStreamTestSupport.h"
#include "tests/support/CapturingLogger.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace quellar::testing {
namespace {

// A tick is 100 ns, so a second is ten million ticks and a millisecond ten thousand.
constexpr Ticks kSecond = 10'000'000;
constexpr Ticks kMs = 10'000;

// A full record with the given body, padded.
std::vector<uint8_t> RawRecord(const Guid& type, std::vector<uint8_t> body = {}, int64_t sizeField = -1)
{
    // The size field counts the 32-byte header and the unpadded body, so an 8-byte body gives 40;
    // the zero padding added at the end is not counted. A sizeField of zero or more is written as
    // given, which lets a record state a size it does not have.
    std::vector<uint8_t> record(32);
    const uint32_t size = sizeField >= 0 ? uint32_t(sizeField) : uint32_t(32 + body.size());
    WriteRecordHeader(record.data(), type, size);
    record.insert(record.end(), body.begin(), body.end());
    record.resize(size_t(PaddedRecordSize(int64_t(record.size()))), 0);
    return record;
}

// The flags are the first little-endian word of an 8-byte body; the other four bytes stay zero.
std::vector<uint8_t> HeaderRecord(uint32_t flags)
{
    std::vector<uint8_t> body(8, 0);
    StoreLE32(body.data(), flags);
    return RawRecord(XStreamGuid::Header, body);
}

std::vector<uint8_t> SampleMsRecord(uint32_t stream, const std::vector<uint8_t>& payload, int32_t ms, uint32_t flags)
{
    // The fixed part is 24 bytes: stream, payload offset, payload size, milliseconds and flags,
    // then four zero bytes. The offset counts from the start of the record, hence 56 = 32 header
    // bytes + 24. In the finished record the offset field lies at byte 36 and the size field at
    // byte 40, where the damage tests overwrite them.
    std::vector<uint8_t> body(24, 0);
    StoreLE32(body.data(), stream);
    StoreLE32(body.data() + 4, 56);
    StoreLE32(body.data() + 8, uint32_t(payload.size()));
    StoreLE32(body.data() + 12, uint32_t(ms));
    StoreLE32(body.data() + 16, flags);
    body.insert(body.end(), payload.begin(), payload.end());
    return RawRecord(XStreamGuid::SampleMs, body);
}

void Append(std::vector<uint8_t>& to, const std::vector<uint8_t>& bytes) { to.insert(to.end(), bytes.begin(), bytes.end()); }

class XStreamSplitterTest : public XStreamFixture {
protected:
    void BeforeInitialize(ClassRegistry& registry) override
    {
        // The base goes first so that its own registrations cannot replace the capturing logger
        // put in afterwards.
        XStreamFixture::BeforeInitialize(registry);
        registry.Replace(LoggerInterface::kId, 0, &MakeObject<CapturingLogger>);
    }

    std::vector<std::u16string> LogLines()
    {
        const QuellarPtr<LoggerInterface> logger = Create<LoggerInterface>();
        // The cast holds only because BeforeInitialize made CapturingLogger the class behind
        // LoggerInterface.
        return static_cast<CapturingLogger*>(logger.get())->loggedLines();
    }

    // Members of a fixture are destroyed only after TearDown has run, so the objects are let go by
    // hand here, before the base tears down what they may still need.
    void TearDown() override
    {
        receivers_.clear();
        splitter_ = nullptr;
        source_ = nullptr;
        muxer_ = nullptr;
        XStreamFixture::TearDown();
    }

    // A muxer writing into a memory file.
    void BeginFile(uint32_t flags)
    {
        muxer_ = Create<XMuxerInterface>();
        source_ = Create<DataBufferInterface>();
        muxer_->SetFlags(flags);
        muxer_->SetOutput(source_.get());
        // A failed ASSERT leaves only this helper, not the test that called it, so a test goes on
        // to its next line even then. The same holds for Sample.
        ASSERT_EQ(muxer_->Start(), 0);
    }

    void Sample(uint32_t stream, const std::vector<uint8_t>& data, Ticks time, uint32_t flags)
    {
        ASSERT_EQ(muxer_->WriteSample(stream, data.data(), int32_t(data.size()), time, flags), 0);
    }

    // Puts hand-built bytes in place of the muxer's output as the source that the next
    // OpenSplitter reads.
    void UseBytes(const std::vector<uint8_t>& bytes)
    {
        source_ = Create<DataBufferInterface>();
        source_->CopyIn(bytes.data(), int32_t(bytes.size()));
    }

    // Opens a splitter over the memory file from its start and connects a receiver per stream.
    ResultCode OpenSplitter()
    {
        // The muxer wrote through this same buffer, so its position may stand behind the last
        // record written.
        QueryAs<SeekableStreamInterface>(source_)->Seek(0);
        splitter_ = Create<XSplitterInterface>();
        const ResultCode result = splitter_->Open(source_.get());
        QuellarPtr<QuellarSmartArray> streams;
        splitter_->GetStreams(streams);
        // After a failed Open there may be no stream list, and the loop is then skipped so that
        // the caller still gets the result code. New receivers are appended, so receivers_[i]
        // belongs to output i only if the vector was empty beforehand.
        for (int32_t i = 0; streams && i < streams->Count(); ++i) {
            QuellarPtr<> stream;
            streams->GetAt(stream, i);
            auto receiver = QuellarPtr<RecordingReceiver>(new RecordingReceiver);
            QueryAs<MediaOutputConnectInterface>(stream)->ConnectOutput(receiver.get());
            receivers_.push_back(receiver);
        }
        return result;
    }

    // ReadNext until a negative result or the end record; the results in order.
    std::vector<ResultCode> ReadAll()
    {
        std::vector<ResultCode> results;
        // The bound ends the loop even if the splitter never reports an end. Other results that
        // are not negative, such as kTimeRecord, are kept and reading goes on, so the last element
        // tells why it stopped.
        for (int32_t i = 0; i < 1'000'000; ++i) {
            results.push_back(splitter_->ReadNext(nullptr));
            if (results.back() < 0 || results.back() == QuellarXSplitter::kEndRecord)
                break;
        }
        return results;
    }

    std::string Status()
    {
        QuellarPtr<QuellarUString> text;
        QueryAs<StatusTextInterface>(splitter_)->GetStatusText(text);
        // Each 16-bit character is narrowed to a char, which suits the plain ASCII text expected
        // here. The word in brackets tells a missing text object from one that is there.
        return text ? std::string(text->text(), text->text() + text->length()) : std::string("(null)");
    }

    QuellarPtr<XMuxerInterface> muxer_;
    QuellarPtr<DataBufferInterface> source_;
    QuellarPtr<XSplitterInterface> splitter_;
    // In the order of GetStreams, which leaves out a stream the splitter gives no output, so the
    // index need not be the stream number minus one.
    std::vector<QuellarPtr<RecordingReceiver>> receivers_;
};

// The flags a sample arrives with when its stream carries compact headers.
uint32_t ArrivingFlags(uint32_t flags, uint32_t streamFlags)
{
    using namespace XStreamFlags;
    // The three flags the short form can carry. Without Compressed the flags pass unchanged, and
    // with Type2 they also do as soon as one lies outside these three.
    const uint32_t shortForm = SampleFlags::NoTime | SampleFlags::SyncPoint | SampleFlags::Droppable;
    if (!(streamFlags & Compressed) || ((streamFlags & Type2) && (flags & ~shortForm)))
        return flags;
    // What is left went through the short form, which drops other flags and lets SyncPoint win
    // over Droppable: a sample written with both arrives with SyncPoint alone.
    flags &= shortForm;
    return (flags & SampleFlags::SyncPoint) ? flags & ~SampleFlags::Droppable : flags;
}

TEST_F(XStreamSplitterTest, RoundTripWithEveryFlagSet)
{
    using namespace XStreamFlags;
    struct Written {
        uint32_t stream;
        size_t size;
        Ticks time;
        uint32_t flags;
    };
    // The rows mix the awkward cases: an empty sample, a single byte, one without a time, a time
    // before zero, a jump from 80 ms to 3,000,000 ms within stream 1, and Droppable together with
    // SyncPoint.
    const Written samples[] = {
        {2, 100, 0, SampleFlags::SyncPoint},
        {1, 38016, 0, SampleFlags::SyncPoint},
        {3, 7, 400 * kMs, 0},
        {2, 100, 23 * kMs, SampleFlags::Droppable},
        {1, 38016, 40 * kMs, SampleFlags::Droppable | SampleFlags::SyncPoint},
        {1, 5000, 80 * kMs, 0x100},
        {2, 1, 0, SampleFlags::NoTime},
        {1, 0, 3'000'000 * kMs, 0},
        {2, 300, -20 * kMs, 0},
    };
    const uint8_t extra[20] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0};
    // Each combination gets a file of its own, so plain records and the compact forms must all
    // bring back the same samples.
    for (uint32_t flags : {0u, Compressed, Compressed | Type2, Compressed | Type2 | Extended2, Compressed | Extended,
             Compressed | AbsTime, Extended2}) {
        BeginFile(flags);
        ASSERT_EQ(muxer_->AddStream(1, VideoType().get(), nullptr, 0, 0), 0);
        ASSERT_EQ(muxer_->AddStream(2, PcmType().get(), extra, 20, 0), 0);
        ASSERT_EQ(muxer_->AddStream(3, TextType().get(), nullptr, 0, 0), 0);
        ASSERT_EQ(muxer_->BeginData(), 0);
        for (size_t i = 0; i < std::size(samples); ++i) {
            std::vector<uint8_t> data(samples[i].size);
            // The first byte depends on the sample, 62 for sample 2 for instance, so samples that
            // were swapped or delivered twice do not compare equal.
            for (size_t b = 0; b < data.size(); ++b)
                data[b] = uint8_t(i * 31 + b);
            Sample(samples[i].stream, data, samples[i].time, samples[i].flags);
        }
        ASSERT_EQ(muxer_->Finish(), 0);

        ASSERT_EQ(OpenSplitter(), 0) << flags;
        ASSERT_EQ(receivers_.size(), 3u);
        const std::vector<ResultCode> results = ReadAll();
        EXPECT_EQ(results.back(), QuellarXSplitter::kEndRecord) << flags;

        // Counts the samples already matched per stream number, with element 0 left idle. A
        // receiver sees only its own stream, so the n-th row of a stream must be the n-th sample
        // of receivers_[stream - 1].
        size_t seen[4] = {};
        for (size_t i = 0; i < std::size(samples); ++i) {
            const Written& w = samples[i];
            const std::vector<RecordingReceiver::Event> got = receivers_[w.stream - 1]->Samples();
            ASSERT_LT(seen[w.stream], got.size()) << flags << " sample " << i;
            const RecordingReceiver::Event& event = got[seen[w.stream]++];
            // Stream 2 was added with 20 extra bytes, which arrive in front of every sample: its
            // 100-byte rows come out as 120 bytes and its 1-byte row as 21.
            std::vector<uint8_t> expected = w.stream == 2 ? std::vector<uint8_t>(extra, extra + 20) : std::vector<uint8_t>();
            for (size_t b = 0; b < w.size; ++b)
                expected.push_back(uint8_t(i * 31 + b));
            EXPECT_EQ(event.data, expected) << flags << " sample " << i;
            // The counter has already moved on, so 1 means the stream's first sample, the one that
            // must also carry Discontinuity.
            const bool first = seen[w.stream] == 1;
            EXPECT_EQ(event.flags, ArrivingFlags(w.flags, flags) | (first ? SampleFlags::Discontinuity : 0))
                << flags << " sample " << i;
            // A sample marked NoTime has no time to compare, so whatever the receiver was given is
            // left unchecked.
            if (!(w.flags & SampleFlags::NoTime)) {
                EXPECT_EQ(event.time, w.time) << flags << " sample " << i;
            }
        }
        // Each receiver is flushed exactly once, ahead of its first sample; a second flush would
        // throw away data in the middle of play.
        for (const auto& receiver : receivers_) {
            ASSERT_FALSE(receiver->events.empty());
            EXPECT_EQ(receiver->events.front().kind, "flush");
            EXPECT_EQ(std::count_if(receiver->events.begin(), receiver->events.end(),
                          [](const auto& e) { return e.kind == "flush"; }),
                1);
        }
        // The next round appends its receivers again, and the old ones at the front would be
        // compared with the new file.
        receivers_.clear();
    }
}

TEST_F(XStreamSplitterTest, TypeChangesAndUnknownStreams)
{
    BeginFile(0);
    ASSERT_EQ(muxer_->AddStream(1, VideoType().get(), nullptr, 0, 0), 0);
    ASSERT_EQ(muxer_->BeginData(), 0);
    Sample(1, {1, 2, 3}, 0, 0);
    // Adding a stream number that exists, after the data has begun, writes a change of type. The
    // receiver must see it between the two samples, at its place in the file.
    ASSERT_EQ(muxer_->AddStream(1, VideoType(FourCC("I420"), 352, 288).get(), nullptr, 0, 0), 0);
    Sample(1, {4}, kSecond, 0);
    ASSERT_EQ(muxer_->Finish(), 0);
    std::vector<uint8_t> bytes = Contents(source_.get());
    // A sample of a stream nobody announced, before the end record.
    const std::vector<uint8_t> stranger = SampleMsRecord(9, {7, 7}, 0, 0);
    // The end record is a bare 32-byte header, so this point is just before it. Placed after it,
    // the stray sample would never be reached, because ReadAll stops at the end record.
    bytes.insert(bytes.end() - 32, stranger.begin(), stranger.end());
    UseBytes(bytes);

    ASSERT_EQ(OpenSplitter(), 0);
    ReadAll();
    std::vector<std::string> kinds;
    for (const auto& event : receivers_[0]->events)
        kinds.push_back(event.kind);
    EXPECT_EQ(kinds, std::vector<std::string>({"flush", "sample", "type", "sample"}));
}

TEST_F(XStreamSplitterTest, ResetWithSkipWaitsForTheTimeRecord)
{
    BeginFile(0);
    ASSERT_EQ(muxer_->AddStream(1, PcmType().get(), nullptr, 0, 0), 0);
    ASSERT_EQ(muxer_->BeginData(), 0);
    Sample(1, std::vector<uint8_t>(100), 80 * kSecond, 0);
    Sample(1, std::vector<uint8_t>(200), 81 * kSecond, 0);
    Sample(1, std::vector<uint8_t>(50), 82 * kSecond, 0);
    // Rebases the time for the samples that follow: the one written at 90 s must arrive at 5 s and
    // the one at 90.4 s at 5.4 s. In the file it is also the record that ends the skipping.
    muxer_->SetTime(5 * kSecond);
    Sample(1, std::vector<uint8_t>(10), 90 * kSecond, 0);
    Sample(1, std::vector<uint8_t>(10), 90 * kSecond + 400 * kMs, 0);
    ASSERT_EQ(OpenSplitter(), 0);

    // With 1, Reset makes the splitter read on without delivering until it meets a time record.
    // The three reads below still return 0, and the status adds up their payloads: 100 + 200 + 50
    // = 350.
    ASSERT_EQ(QueryAs<XSeekControlInterface>(splitter_)->Reset(1), 0);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(splitter_->ReadNext(nullptr), 0);
    EXPECT_TRUE(receivers_[0]->events.empty());
    EXPECT_EQ(Status(), " skipped: 350");
    EXPECT_EQ(splitter_->ReadNext(nullptr), QuellarXSplitter::kTimeRecord);
    // Finish was not called, so there is no end record and reading stops because the bytes run
    // out.
    EXPECT_EQ(ReadAll().back(), Result::EndOfData);
    const auto samples = receivers_[0]->Samples();
    ASSERT_EQ(samples.size(), 2u);
    EXPECT_EQ(samples[0].time, 5 * kSecond);
    EXPECT_EQ(samples[1].time, 5 * kSecond + 400 * kMs);
    // The comparison is exact: the first sample after the gap carries Discontinuity and nothing
    // else.
    EXPECT_EQ(samples[0].flags, SampleFlags::Discontinuity);
    EXPECT_EQ(QueryAs<XSeekControlInterface>(splitter_)->GetPosition(), 5 * kSecond + 400 * kMs);
}

TEST_F(XStreamSplitterTest, SeeksThroughTheIndexLoadingChunks)
{
    BeginFile(XStreamFlags::Compressed | XStreamFlags::Type2);
    ASSERT_EQ(muxer_->AddStream(1, VideoType().get(), nullptr, 0, 0), 0);
    ASSERT_EQ(muxer_->WriteIndexTable(0), 0);
    ASSERT_EQ(muxer_->BeginData(), 0);
    // Three chunks: 450 and 450 entries, then 2.
    const auto timeOf = [](int32_t i) { return 10 * kSecond + Ticks(i) * 2 * kSecond; };
    for (int32_t i = 0; i < 902; ++i)
        Sample(1, {uint8_t(i)}, timeOf(i), SampleFlags::SyncPoint);
    // Needed before the file is opened for seeking: the last chunk holds only two entries, and the
    // test expects to find it in the finished file.
    ASSERT_EQ(muxer_->Finish(), 0);
    // The real chunk positions, taken from the file itself, to hold against the positions that
    // Lookup asks for.
    std::vector<int64_t> chunks;
    for (const XStreamItem& item : WalkXStream(Contents(source_.get())))
        if (item.type == XStreamGuid::IndexChunk)
            chunks.push_back(item.position);
    ASSERT_EQ(chunks.size(), 3u);

    ASSERT_EQ(OpenSplitter(), 0);
    QuellarPtr<XSeekingInterface> seeking;
    QueryAs<XSeekControlInterface>(splitter_)->GetSeeking(seeking);
    ASSERT_TRUE(seeking);
    // Entry 901 lies at 10 s + 901 * 2 s = 1812 s, and the last sample's time is the duration.
    EXPECT_EQ(seeking->GetDuration(), timeOf(901));
    int64_t position = 0;
    int32_t size = 0;
    Ticks found = 0;
    // A result of 1 means the answer lies in a chunk that is not loaded yet; position and size
    // then tell which bytes to read and hand to AddIndexChunk. A result of 0 means the entry
    // itself was found.
    EXPECT_EQ(seeking->Lookup(0, 0, &position, &size, &found), 1);
    EXPECT_EQ(position, chunks[0]);
    EXPECT_EQ(size, XStreamLayout::ChunkRecordSize);

    auto seek = QueryAs<MediaPositionInterface>(splitter_);
    // SetPosition loads the chunk on its own. Zero lies before the first entry, so the seek
    // settles on that entry, at 10 s.
    EXPECT_EQ(seek->SetPosition(0, 0), 0);
    EXPECT_EQ(seek->GetPosition(), timeOf(0));
    EXPECT_EQ(splitter_->ReadNext(nullptr), 0);
    ASSERT_EQ(receivers_[0]->Samples().size(), 1u);
    EXPECT_EQ(receivers_[0]->Samples()[0].time, timeOf(0));

    // Into chunk 1, then just after its last entry going forward: chunk 2 must be loaded first.
    EXPECT_EQ(seek->SetPosition(timeOf(600) + kSecond, 0), 0);
    // Entry 600 lies at 1210 s and the target was 1211 s, so with 0 as the second argument the
    // seek goes back to the entry before it.
    EXPECT_EQ(seek->GetPosition(), timeOf(600));
    // Entry 899, the last of chunk 1, lies at 1808 s. Going forward from 1809 s the answer is
    // entry 900 at 1810 s, which is the first of chunk 2, so the lookup asks for that chunk
    // although chunk 1 is loaded.
    EXPECT_EQ(seeking->Lookup(timeOf(899) + kSecond, 1, &position, &size, &found), 1);
    EXPECT_EQ(position, chunks[2]);
    EXPECT_EQ(seek->SetPosition(timeOf(899) + kSecond, 1), 0);
    EXPECT_EQ(seek->GetPosition(), timeOf(900));
    // The same lookup now returns 0, because the seek in between has loaded chunk 2.
    EXPECT_EQ(seeking->Lookup(timeOf(899) + kSecond, 1, &position, &size, &found), 0);
    EXPECT_EQ(found, timeOf(900));
    // Cleared so that the flush caused by the seek is the first event seen, followed by the sample
    // at the new place.
    receivers_[0]->events.clear();
    EXPECT_EQ(splitter_->ReadNext(nullptr), 0);
    ASSERT_EQ(receivers_[0]->events.size(), 2u);
    EXPECT_EQ(receivers_[0]->events[0].kind, "flush");
    EXPECT_EQ(receivers_[0]->events[1].time, timeOf(900));
    // The payload is the low byte of the number: 900 - 3 * 256 = 132.
    EXPECT_EQ(receivers_[0]->events[1].data, std::vector<uint8_t>({uint8_t(900)}));
}

TEST_F(XStreamSplitterTest, SeekFromInsideADeliveryIsNotUndoneByTheConsume)
{
    BeginFile(0);
    ASSERT_EQ(muxer_->AddStream(1, VideoType().get(), nullptr, 0, 0), 0);
    ASSERT_EQ(muxer_->WriteIndexTable(0), 0);
    ASSERT_EQ(muxer_->BeginData(), 0);
    for (int32_t i = 0; i < 6; ++i)
        Sample(1, {uint8_t(i)}, Ticks(i) * 2 * kSecond, SampleFlags::SyncPoint);
    ASSERT_EQ(muxer_->Finish(), 0);
    ASSERT_EQ(OpenSplitter(), 0);
    auto seek = QueryAs<MediaPositionInterface>(splitter_);
    ASSERT_EQ(seek->SetPosition(0, 0), 0);
    // A value no call is expected to return, so the check for 0 also proves that the callback ran.
    ResultCode nested = -99;
    // The seek happens while ReadNext is still delivering sample 0. When that call finishes it
    // must not step over the delivered record from the new position, or the next read would miss
    // the sample at 6 s. Samples lie 2 s apart, so that one is number 3.
    receivers_[0]->onReceive = [&] { nested = seek->SetPosition(6 * kSecond, 0); };
    EXPECT_EQ(splitter_->ReadNext(nullptr), 0);
    EXPECT_EQ(nested, 0);
    EXPECT_EQ(splitter_->ReadNext(nullptr), 0);
    const auto samples = receivers_[0]->Samples();
    ASSERT_EQ(samples.size(), 2u);
    EXPECT_EQ(samples[1].data, std::vector<uint8_t>({3}));
    EXPECT_EQ(samples[1].flags & SampleFlags::Discontinuity, SampleFlags::Discontinuity);
}

// A receiver that lends a buffer for each sample when `lend` is set, and notes where the samples
// it receives lie.
class LendingReceiver final
    : public ObjectBase
    , public MediaReceiverExInterface {
public:
    LendingReceiver()
        : MediaReceiverExInterface(ownRefBlock())
    {
    }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        // The extended and the plain receiver id get the same view, as does the id that accepts
        // any interface; other ids get null.
        return id == MediaReceiverExInterface::kId || id == MediaReceiverInterface::kId || id == kAnyInterfaceId
            ? static_cast<MediaReceiverExInterface*>(this)
            : nullptr;
    }

    ResultCode SetInputType(MediaFormatInterface*) override { return 0; }
    ResultCode Receive(const uint8_t* data, int32_t size, Ticks, uint32_t) override
    {
        received.assign(data, data + size);
        // Equal addresses show that the splitter built the sample directly in the lent buffer. The
        // null check covers the pass in which nothing was lent.
        intoLent = lent && data == lent->GetBufferStart();
        return 0;
    }
    ResultCode Flush() override { return 0; }
    ResultCode Disconnect() override { return 0; }
    ResultCode Request4(QuellarPtr<>& outBuffer, int32_t size, Ticks*, uint32_t*) override
    {
        // Noted before the refusal, so the test can check the size asked for in both cases.
        requested = size;
        if (!lend)
            return NotImplementedStub();
        // The receiver keeps its own reference, so the buffer is still alive when Receive compares
        // addresses.
        lent = QuellarPtr<MediaSampleInterface>(AlignedSampleBuffer::Make(size, 0));
        outBuffer = lent;
        return 0;
    }
    ResultCode Request2(int32_t*, int32_t*) override { return NotImplementedStub(); }

    bool lend = true;
    int32_t requested = 0;
    QuellarPtr<MediaSampleInterface> lent;
    bool intoLent = false;
    std::vector<uint8_t> received;
};

TEST_F(XStreamSplitterTest, ExtraDataGoesInFrontInABufferTheReceiverLends)
{
    BeginFile(0);
    const uint8_t extra[20] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0};
    ASSERT_EQ(muxer_->AddStream(1, PcmType().get(), extra, 20, 0), 0);
    ASSERT_EQ(muxer_->BeginData(), 0);
    Sample(1, std::vector<uint8_t>(100, 0x55), 0, 0);
    Sample(1, std::vector<uint8_t>(100, 0x66), kSecond, 0);
    ASSERT_EQ(muxer_->Finish(), 0);
    ASSERT_EQ(OpenSplitter(), 0);
    QuellarPtr<QuellarSmartArray> streams;
    QuellarPtr<> stream;
    // Connects to the same output that OpenSplitter gave a recording receiver, so the samples now
    // go to the lending one.
    splitter_->GetStreams(streams)->GetAt(stream, 0);
    QuellarPtr<LendingReceiver> receiver(new LendingReceiver);
    ASSERT_EQ(QueryAs<MediaOutputConnectInterface>(stream)->ConnectOutput(receiver.get()), 0);

    // One sample per pass: the 0x55 one into a lent buffer, then the 0x66 one with the request
    // refused, where the splitter has to find memory of its own and deliver the same layout.
    for (const bool lend : {true, false}) {
        receiver->lend = lend;
        // Dropped so that the second pass cannot match the buffer of the first.
        receiver->lent = nullptr;
        ASSERT_EQ(splitter_->ReadNext(nullptr), 0);
        // The request must cover 20 extra bytes and 100 of payload. Byte 20 of what arrives is
        // therefore the first payload byte.
        EXPECT_EQ(receiver->requested, 120);
        EXPECT_EQ(receiver->intoLent, lend);
        ASSERT_EQ(receiver->received.size(), 120u);
        EXPECT_TRUE(std::equal(extra, extra + 20, receiver->received.begin()));
        EXPECT_EQ(receiver->received[20], lend ? 0x55 : 0x66);
    }
}

TEST_F(XStreamSplitterTest, HeaderRecordRules)
{
    // A header record without a body is accepted. The end record is reported once, and a further
    // read gives EndOfData.
    std::vector<uint8_t> bytes = RawRecord(XStreamGuid::Header);
    Append(bytes, RawRecord(XStreamGuid::DataStart));
    Append(bytes, RawRecord(XStreamGuid::End));
    UseBytes(bytes);
    EXPECT_EQ(OpenSplitter(), 0);
    EXPECT_EQ(Status(), "");
    EXPECT_EQ(splitter_->ReadNext(nullptr), QuellarXSplitter::kEndRecord);
    EXPECT_EQ(splitter_->ReadNext(nullptr), Result::EndOfData);

    // The header must be the first record; the same kinds of record in the wrong order make Open
    // fail.
    bytes = RawRecord(XStreamGuid::DataStart);
    Append(bytes, HeaderRecord(0));
    UseBytes(bytes);
    EXPECT_EQ(OpenSplitter(), Result::Failed);
    EXPECT_EQ(Status(), "(null)");
}

TEST_F(XStreamSplitterTest, OpenOverALiveSourceCanBeRepeated)
{
    std::vector<uint8_t> bytes = HeaderRecord(XStreamFlags::Fast);
    Append(bytes, RawRecord(XStreamGuid::DataStart));
    auto live = Create<StreamingBufferInterface>();
    ASSERT_TRUE(live);
    ASSERT_EQ(live->SetCapacity(4096), 0);
    auto write = QueryAs<WriteStreamInterface>(live);
    // The first 60 bytes hold the 40 bytes of the header record but not the whole of the next one,
    // which ends at byte 72 or later. Open must answer kNotYet and leave things so that the same
    // call succeeds once the rest is written.
    ASSERT_EQ(write->Write(bytes.data(), 60), 0);
    splitter_ = Create<XSplitterInterface>();
    EXPECT_EQ(splitter_->Open(live.get()), QuellarXSplitter::kNotYet);
    ASSERT_EQ(write->Write(bytes.data() + 60, int32_t(bytes.size() - 60)), 0);
    EXPECT_EQ(splitter_->Open(live.get()), 0);
    EXPECT_EQ(QueryAs<FastStreamInterface>(splitter_)->IsFast(), 1);
    // An empty live source means waiting, not the end. Only after SetEndOfStream does the same
    // read give EndOfData.
    EXPECT_EQ(splitter_->ReadNext(nullptr), QuellarXSplitter::kNotYet);
    live->SetEndOfStream();
    EXPECT_EQ(splitter_->ReadNext(nullptr), Result::EndOfData);
    splitter_ = nullptr;
}

TEST_F(XStreamSplitterTest, HostileRecordsAreDamaged)
{
    // Puts the tail behind a header and, with inData, a DataStart record. Records before DataStart
    // are judged by Open and those after it by the first ReadNext, and the result comes from
    // whichever call met the tail.
    const auto open = [&](std::vector<uint8_t> tail, bool inData, uint32_t flags = 0) {
        std::vector<uint8_t> bytes = HeaderRecord(flags);
        if (inData)
            Append(bytes, RawRecord(XStreamGuid::DataStart));
        Append(bytes, tail);
        UseBytes(bytes);
        const ResultCode opened = OpenSplitter();
        return inData && opened == 0 ? splitter_->ReadNext(nullptr) : opened;
    };
    // Claims almost 2 GB with only 32 bytes there. It must count as damage and not as data still
    // to come.
    std::vector<uint8_t> huge(32);
    WriteRecordHeader(huge.data(), XStreamGuid::Time, 0x7FFFFFF0);
    EXPECT_EQ(open(huge, true), Result::Failed);
    // A record cannot be smaller than its own 32-byte header; with a size of 0 a reader would
    // never move on.
    for (uint32_t size : {0u, 16u, 31u}) {
        std::vector<uint8_t> tiny(64, 0);
        WriteRecordHeader(tiny.data(), XStreamGuid::End, size);
        EXPECT_EQ(open(tiny, true), Result::Failed) << size;
    }

    // Stream records whose extra data or format block lie past the record.
    std::vector<uint8_t> info(88, 0);
    // Offset 120 = 32 + 88 is exactly the end of the record, so a length of 1 at body offset 8
    // reaches one byte too far.
    StoreLE32(info.data() + 4, 120);
    StoreLE32(info.data() + 8, 1);
    EXPECT_EQ(open(RawRecord(XStreamGuid::Info, info), false), Result::Failed);
    // Back to zero so that the format block alone is at fault: 4 bytes at offset 120.
    StoreLE32(info.data() + 8, 0);
    StoreLE32(info.data() + 80, 4);
    StoreLE32(info.data() + 84, 120);
    EXPECT_EQ(open(RawRecord(XStreamGuid::Info, info), false), Result::Failed);
    // An 80-byte body stops right before the two format block fields at 80 and 84.
    EXPECT_EQ(open(RawRecord(XStreamGuid::Info, std::vector<uint8_t>(80, 0)), false), Result::Failed);

    // Sample records whose payload lies past the record, or that are too short.
    std::vector<uint8_t> sample = SampleMsRecord(1, {1, 2, 3}, 0, 0);
    // The stated size is 32 + 24 + 3 = 59, and a payload of 4 at offset 56 would end at 60.
    // Padding bytes do not count as payload.
    StoreLE32(sample.data() + 40, 4);
    EXPECT_EQ(open(sample, true), Result::Failed);
    StoreLE32(sample.data() + 40, 3);
    // In 32-bit arithmetic this offset plus the size of 3 wraps round to 2, which would look like
    // a place inside the record.
    StoreLE32(sample.data() + 36, 0xFFFFFFFF);
    EXPECT_EQ(open(sample, true), Result::Failed);
    EXPECT_EQ(open(RawRecord(XStreamGuid::Sample, std::vector<uint8_t>(16, 0)), true), Result::Failed);

    // A compact packet whose payload has not all arrived, and one longer than any record.
    PacketBitWriter writer;
    CompactHeader header;
    // Only 10 of the 1000 bytes follow, so the source has merely ended and the result is
    // EndOfData, not Failed.
    header.length = 1000;
    header.flags = SampleFlags::NoTime;
    EncodeCompactHeader(writer, XStreamFlags::Compressed, header);
    std::vector<uint8_t> packet(writer.data(), writer.data() + writer.size());
    packet.resize(packet.size() + 10, 0);
    EXPECT_EQ(open(packet, true, XStreamFlags::Compressed), Result::EndOfData);
    // One byte over the limit is refused as soon as the length is read, even though the payload is
    // absent here as well.
    header.length = uint32_t(XStreamLayout::DefaultRecordLimit) + 1;
    EncodeCompactHeader(writer, XStreamFlags::Compressed, header);
    EXPECT_EQ(open(std::vector<uint8_t>(writer.data(), writer.data() + writer.size()), true, XStreamFlags::Compressed),
        Result::Failed);
}

TEST_F(XStreamSplitterTest, AVideoStreamOfAPictureNoStageHoldsIsDroppedAndTheSoundPlaysOn)
{
    // Video 1 and sound 2 interleaved; with `change`, stream 1 turns to the size after two of each.
    const auto write = [&](int32_t width, int32_t height, bool change) {
        BeginFile(0);
        // With change, the header names a picture of the default size, so the stream does get an
        // output at first.
        const auto first = change ? VideoType(FourCC("AVC1")) : VideoType(FourCC("AVC1"), width, height);
        ASSERT_EQ(muxer_->AddStream(1, first.get(), nullptr, 0, 0), 0);
        ASSERT_EQ(muxer_->AddStream(2, PcmType().get(), nullptr, 0, 0), 0);
        ASSERT_EQ(muxer_->BeginData(), 0);
        for (uint8_t i = 0; i < 5; ++i) {
            // Two samples of each stream come before the change, which is why the video receiver
            // below ends up with exactly two.
            if (change && i == 2) {
                ASSERT_EQ(muxer_->AddStream(1, VideoType(FourCC("AVC1"), width, height).get(), nullptr, 0, 0), 0);
            }
            Sample(1, {i, i}, i * kSecond, 0);
            Sample(2, {i}, i * kSecond, 0);
        }
        ASSERT_EQ(muxer_->Finish(), 0);
    };
    const auto sound = [](const RecordingReceiver& receiver) {
        std::vector<uint8_t> got;
        for (const auto& sample : receiver.Samples())
            got.insert(got.end(), sample.data.begin(), sample.data.end());
        return got;
    };
    const std::vector<uint8_t> allSound {0, 1, 2, 3, 4};
    // One size over the limit of 8192, a zero on either side and a negative on either side.
    const std::pair<int32_t, int32_t> sizes[] = {{9000, 144}, {0, 144}, {176, 0}, {-176, 144}, {176, -9000}};
    for (const auto& [width, height] : sizes) {
        // Named in the header: the stream has no output and its samples go nowhere.
        write(width, height, false);
        ASSERT_EQ(OpenSplitter(), 0) << width << " x " << height;
        // The refused video has no output, so the single receiver is the one for the sound, at
        // index 0 and not 1.
        ASSERT_EQ(receivers_.size(), 1u) << width << " x " << height;
        EXPECT_EQ(ReadAll().back(), QuellarXSplitter::kEndRecord) << width << " x " << height;
        EXPECT_EQ(sound(*receivers_[0]), allSound) << width << " x " << height;
        receivers_.clear();

        // As a type change on the way: the video stops there, the sound goes on.
        write(width, height, true);
        ASSERT_EQ(OpenSplitter(), 0) << width << " x " << height;
        ASSERT_EQ(receivers_.size(), 2u);
        EXPECT_EQ(ReadAll().back(), QuellarXSplitter::kEndRecord) << width << " x " << height;
        std::vector<std::string> kinds;
        for (const auto& event : receivers_[0]->events)
            kinds.push_back(event.kind);
        // The refused type is not passed on as an event, and the three video samples after it are
        // dropped.
        EXPECT_EQ(kinds, std::vector<std::string>({"flush", "sample", "sample"})) << width << " x " << height;
        EXPECT_EQ(sound(*receivers_[1]), allSound) << width << " x " << height;
        receivers_.clear();
    }
    // Two lines for this size: one from the file that names it in the header and one from the file
    // that changes to it. The samples dropped afterwards add no further lines.
    EXPECT_EQ(std::ranges::count(LogLines(),
                  u"QuellarXSplitter: picture 9000 x 144 refused: beyond 8192 x 8192 or a layout that does not fit"),
        2);
}

TEST_F(XStreamSplitterTest, ExtremeTimesNeitherOverflowNorStop)
{
    const uint32_t flags = XStreamFlags::Compressed | XStreamFlags::Type2 | XStreamFlags::Extended2;
    std::vector<uint8_t> bytes = HeaderRecord(flags);
    std::vector<uint8_t> info(88, 0);
    // Offset 120 with a length of zero ends exactly at the end of the record, so this stream
    // description is valid.
    StoreLE32(info.data() + 4, 120);
    Append(bytes, RawRecord(XStreamGuid::Info, info));
    Append(bytes, RawRecord(XStreamGuid::DataStart));
    std::vector<uint8_t> offset(8);
    StoreLE64(offset.data(), uint64_t(std::numeric_limits<int64_t>::max()));
    Append(bytes, RawRecord(XStreamGuid::TimeOffset, offset));
    PacketBitWriter writer;
    CompactHeader header;
    header.length = 1;
    header.absolute = true;
    // In ticks this is 2^50 * 10,000, about 1.1 * 10^19, beyond the 9.2 * 10^18 that 64 signed
    // bits can hold. The largest possible time offset is in force as well, so both the conversion
    // and the sum have to cope.
    header.ms = -(int64_t(1) << 50);
    EncodeCompactHeader(writer, flags, header);
    for (int i = 0; i < 2; ++i) {
        Append(bytes, std::vector<uint8_t>(writer.data(), writer.data() + writer.size()));
        bytes.push_back(0x11);
    }
    Append(bytes, RawRecord(XStreamGuid::End));
    UseBytes(bytes);
    ASSERT_EQ(OpenSplitter(), 0);
    EXPECT_EQ(ReadAll().back(), QuellarXSplitter::kEndRecord);
    // Only the arrival of both samples is checked, as no particular time is promised for such
    // input.
    EXPECT_EQ(receivers_[0]->Samples().size(), 2u);
}

TEST_F(XStreamSplitterTest, IndexCountsAreClamped)
{
    std::vector<uint8_t> index(XStreamLayout::IndexRecordSize - 32, 0);
    StoreLE64(index.data(), uint64_t(100 * kSecond));
    // Claims 1000 entries where 150 are filled in. Each takes 16 bytes from body offset 16 on: a
    // 64-bit position, then the time in milliseconds.
    StoreLE32(index.data() + 8, 1000);
    for (int i = 0; i < 150; ++i) {
        StoreLE64(index.data() + 16 + i * 16, uint64_t(1'000'000 + i));
        StoreLE32(index.data() + 16 + i * 16 + 8, uint32_t(i * 1000));
    }
    std::vector<uint8_t> bytes = HeaderRecord(0);
    Append(bytes, RawRecord(XStreamGuid::Index, index));
    Append(bytes, RawRecord(XStreamGuid::DataStart));
    UseBytes(bytes);
    ASSERT_EQ(OpenSplitter(), 0);
    QuellarPtr<XSeekingInterface> seeking;
    QueryAs<XSeekControlInterface>(splitter_)->GetSeeking(seeking);
    int64_t position = 0;
    int32_t size = 0;
    Ticks found = 0;
    // 10,000 s lies past all entries, so the answer must be the last real one, number 149 at 149
    // s. Going by the claimed count would read beyond the record.
    EXPECT_EQ(seeking->Lookup(10'000 * kSecond, 0, &position, &size, &found), 1);
    EXPECT_EQ(position, 1'000'000 + 149);

    // A chunk claiming more entries than a chunk record holds keeps 450.
    std::vector<uint8_t> chunk(XStreamLayout::ChunkRecordSize, 0);
    // AddIndexChunk takes the whole record, header included, so the entry count lies at byte 32,
    // the number of the index entry it belongs to at 36 and the first entry at 40.
    WriteRecordHeader(chunk.data(), XStreamGuid::IndexChunk, XStreamLayout::ChunkRecordSize);
    StoreLE32(chunk.data() + 32, 100000);
    StoreLE32(chunk.data() + 36, 149);
    for (int i = 0; i < 450; ++i)
        StoreLE32(chunk.data() + 40 + i * 16 + 8, uint32_t(149'000 + i));
    // The first call takes the chunk in and returns 0, the same chunk again gives 1, and no data
    // gives -1.
    EXPECT_EQ(seeking->AddIndexChunk(chunk.data(), int32_t(chunk.size())), 0);
    EXPECT_EQ(seeking->AddIndexChunk(chunk.data(), int32_t(chunk.size())), 1);
    EXPECT_EQ(seeking->AddIndexChunk(nullptr, 0), -1);
    // Even going forward, a time past the end settles on the last entry kept, number 449 at
    // 149,000 + 449 ms.
    EXPECT_EQ(seeking->Lookup(10'000 * kSecond, 1, &position, &size, &found), 0);
    EXPECT_EQ(found, Ticks(149'449) * kMs);
}

} // namespace
} // namespace quellar::testing
