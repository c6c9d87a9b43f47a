/*
 * Tests the feeding side of a graph: a DShowOutputFilter takes raw bytes through Receive or a lent
 * buffer and delivers them as samples to a RecordingSink. FakeOutputOwner offers the types for the
 * connection and decides on them. The first timed sample opens a segment at its own time, and
 * later samples are timed relative to it, which is what most tests here check. The filter's calls
 * answer 0 for success and a negative number for failure, with 1 for a sample that was dropped on
 * purpose.
 */
#include "platform/linux/dshow/DShowOutputFilter.h"
#include "tests/platform/dshow/GraphTestSupport.h"

#include <numeric>

using namespace quellar;
using namespace quellar::testing;

namespace {

// 40 ms in units of 100 ns, which is 25 pictures a second.
constexpr int64_t kFrame = 400'000;

// Offers one type and accepts what it is asked to.
class FakeOutputOwner final : public DShowOutputPinOwner {
public:
    ResultCode CheckMediaType(MediaTypeInterface* type) override
    {
        // Holds a reference to each type it was asked about, so TearDown has to clear the list.
        checked.push_back(QuellarPtr<MediaTypeInterface>(type));
        return answer;
    }
    ResultCode GetMediaTypes(QuellarPtr<QuellarSmartArray>& out) override
    {
        // A new array for each call, so a caller can change its copy without touching `offered`.
        out = Create<QuellarSmartArray>();
        for (const auto& type : offered)
            out->Add(type.get());
        return 0;
    }

    // Returned for each type asked about: 0 accepts, a negative value refuses.
    ResultCode answer = 0;
    std::vector<QuellarPtr<MediaTypeInterface>> offered;
    std::vector<QuellarPtr<MediaTypeInterface>> checked;
};

class DShowOutputFilterTest : public GraphFixture {
protected:
    void SetUp() override
    {
        GraphFixture::SetUp();
        filter = ComPtr<DShowOutputFilter>(new DShowOutputFilter(u"Feeder", &owner));
        sink = ComPtr<RecordingSink>(new RecordingSink());
        graph = ComPtr<FilterGraph>(new FilterGraph(registry));
        ASSERT_EQ(graph->AddFilter(filter.get(), u"Feeder"), Hr::Ok);
        ASSERT_EQ(graph->AddFilter(sink.get(), u"Recorder"), Hr::Ok);
    }

    void TearDown() override
    {
        graph = nullptr;
        sink = nullptr;
        filter = nullptr;
        // The owner outlives TearDown, so its types are released here, ahead of the base class.
        owner.offered.clear();
        owner.checked.clear();
        GraphFixture::TearDown();
    }

    // Connects with one offered type and runs the graph.
    void ConnectAndRun(int64_t frameDuration)
    {
        // The 24 bits a pixel also decide the size of the agreed buffer, so changing them changes
        // how large a sample may be.
        TestType type = VideoInfoType(MediaGuids::SubtypeAVC1, 176, 144, frameDuration, 24);
        owner.offered = {ObjectOf(*type.get())};
        ASSERT_EQ(graph->Connect(&filter->pin(), &sink->pin()), Hr::Ok);
        ASSERT_EQ(graph->Run(), Hr::Ok);
    }

    std::vector<uint8_t> Bytes(size_t size)
    {
        std::vector<uint8_t> bytes(size);
        std::iota(bytes.begin(), bytes.end(), uint8_t(1));
        return bytes;
    }

    FakeOutputOwner owner;
    FilterRegistry registry;
    ComPtr<DShowOutputFilter> filter;
    ComPtr<RecordingSink> sink;
    ComPtr<FilterGraph> graph;
};

TEST_F(DShowOutputFilterTest, TheAcceptedTypeBecomesCurrentWithItsFrameDurationAndSetsTheBufferSize)
{
    ConnectAndRun(kFrame);
    ASSERT_FALSE(owner.checked.empty());
    EXPECT_EQ(sink->pin().connectionType().subtype, MediaGuids::SubtypeAVC1);
    int32_t free = 0;
    int32_t size = 0;
    EXPECT_EQ(filter->QueryBuffer(&free, &size), 0);
    EXPECT_EQ(free, 1);
    // A row of 176 pixels at 3 bytes is 528 bytes, and 144 rows make 76'032. The agreed size is
    // that of an uncompressed picture, although the type is AVC.
    EXPECT_EQ(size, 176 * 3 * 144);
    const auto bytes = Bytes(8);
    ASSERT_EQ(filter->Receive(bytes.data(), 8, 3'000'000, SampleFlags::SyncPoint), 0);
    ASSERT_EQ(sink->pin().received.size(), 1u);
    // The sample came in at 3'000'000 and opened the segment there, so it starts at 0 and ends one
    // frame duration later.
    EXPECT_EQ(sink->pin().received[0].start, 0);
    EXPECT_EQ(sink->pin().received[0].end, kFrame);
    EXPECT_TRUE(sink->pin().received[0].syncPoint);
    EXPECT_EQ(sink->pin().received[0].bytes, bytes);
    // The owner's name for the connected filter is the graph's.
    ASSERT_TRUE(filter->GetConnectedFilterName());
    EXPECT_EQ(std::u16string(filter->GetConnectedFilterName()->text()), u"Recorder");
}

TEST_F(DShowOutputFilterTest, AnOwnerThatRefusesEveryTypeFailsTheConnection)
{
    owner.answer = -1;
    TestType type = VideoInfoType(MediaGuids::SubtypeAVC1, 176, 144, kFrame, 24);
    owner.offered = {ObjectOf(*type.get())};
    // The owner's refusal reaches the caller as a failed connection, and the pin is left
    // unconnected.
    EXPECT_EQ(graph->Connect(&filter->pin(), &sink->pin()), Hr::CannotConnect);
    EXPECT_FALSE(filter->pin().IsConnected());
}

TEST_F(DShowOutputFilterTest, SamplesAreTimedAgainstTheSegmentStart)
{
    ConnectAndRun(kFrame);
    const auto bytes = Bytes(4);
    ASSERT_EQ(filter->Receive(bytes.data(), 4, 3'000'000, 0), 0);
    ASSERT_EQ(filter->Receive(bytes.data(), 4, 5'000'000, 0), 0);
    // Only the first sample opens a segment. The second is timed against it: 5'000'000 - 3'000'000
    // gives 2'000'000.
    ASSERT_EQ(sink->pin().newSegments, std::vector<ReferenceTime>({3'000'000}));
    ASSERT_EQ(sink->pin().received.size(), 2u);
    // The first sample of the run is marked as a break in the stream; the one that follows it is
    // not.
    EXPECT_TRUE(sink->pin().received[0].discontinuity);
    EXPECT_FALSE(sink->pin().received[1].discontinuity);
    EXPECT_EQ(sink->pin().received[1].start, 2'000'000);
    EXPECT_EQ(sink->pin().received[1].end, 2'000'000 + kFrame);
}

TEST_F(DShowOutputFilterTest, TheFirstUntimedSampleAfterAFlushIsDroppedAndOpensNoSegment)
{
    ConnectAndRun(kFrame);
    const auto bytes = Bytes(4);
    ASSERT_EQ(filter->Receive(bytes.data(), 4, 3'000'000, 0), 0);
    EXPECT_EQ(filter->Flush(), 0);
    // The answer 1 means dropped and is not an error, so a caller must not treat every nonzero
    // result as a failure.
    EXPECT_EQ(filter->Receive(bytes.data(), 4, 0, SampleFlags::NoTime), 1);
    ASSERT_EQ(filter->Receive(bytes.data(), 4, 5'000'000, 0), 0);
    // The flush did not end the segment: the next timed sample is still measured from 3'000'000
    // and starts at 2'000'000.
    EXPECT_EQ(sink->pin().newSegments.size(), 1u);
    ASSERT_EQ(sink->pin().received.size(), 2u);
    EXPECT_EQ(sink->pin().received[1].start, 2'000'000);
}

TEST_F(DShowOutputFilterTest, ATypeWithoutFrameDurationGivesSpansOfTenMilliseconds)
{
    ConnectAndRun(0);
    const auto bytes = Bytes(4);
    ASSERT_EQ(filter->Receive(bytes.data(), 4, 1'000'000, 0), 0);
    ASSERT_EQ(filter->Receive(bytes.data(), 4, 1'040'000, 0), 0);
    ASSERT_EQ(sink->pin().received.size(), 2u);
    for (const ReceivedSample& sample : sink->pin().received)
        EXPECT_EQ(sample.end - sample.start, 100'000);
    EXPECT_EQ(sink->pin().received[1].start, 40'000);
}

TEST_F(DShowOutputFilterTest, AnEmptyFlushRequestFlushesDownstreamAndDeliversNothing)
{
    ConnectAndRun(kFrame);
    const auto bytes = Bytes(4);
    ASSERT_EQ(filter->Receive(bytes.data(), 4, 0, 0), 0);
    // The request travels in the flags with no data at all. It produces one matching pair of begin
    // and end, and no sample.
    EXPECT_EQ(filter->Receive(nullptr, 0, 0, DShowOutputPin::kFlushRequest), 0);
    EXPECT_EQ(sink->pin().beginFlushes, 1);
    EXPECT_EQ(sink->pin().endFlushes, 1);
    EXPECT_EQ(sink->pin().received.size(), 1u);
    // Without the flag an empty sample does nothing at all.
    EXPECT_EQ(filter->Receive(bytes.data(), 0, 0, 0), 0);
    EXPECT_EQ(sink->pin().beginFlushes, 1);
}

TEST_F(DShowOutputFilterTest, ReceiveWithoutAConnectionFailsAndGivesUpThePendingSegment)
{
    const auto bytes = Bytes(4);
    // The failed call still uses up the pending segment, which shows only after the graph is
    // connected below.
    EXPECT_EQ(filter->Receive(bytes.data(), 4, 7'000'000, 0), -1);
    EXPECT_EQ(filter->Disconnect(), -2);
    ConnectAndRun(kFrame);
    ASSERT_EQ(filter->Receive(bytes.data(), 4, 7'000'000, 0), 0);
    // No segment was announced, so there is no start to subtract and the sample keeps its full
    // time of 7'000'000.
    EXPECT_TRUE(sink->pin().newSegments.empty());
    ASSERT_EQ(sink->pin().received.size(), 1u);
    EXPECT_EQ(sink->pin().received[0].start, 7'000'000);
}

TEST_F(DShowOutputFilterTest, ABufferFromGetBufferIsDeliveredWithoutACopy)
{
    ConnectAndRun(kFrame);
    QuellarPtr<DShowOutputReceiver> receiver(new DShowOutputReceiver(filter.get()));
    QuellarPtr<> lent;
    Ticks time = 3'000'000;
    ASSERT_EQ(receiver->Request4(lent, 100, &time, nullptr), 0);
    EXPECT_EQ(time, 3'000'000);
    const auto buffer = QueryAs<MediaSampleInterface>(lent);
    ASSERT_TRUE(buffer);
    // Both start at 1 so that the zeros below must have been written by the call.
    int32_t free = 1;
    int32_t size = 1;
    EXPECT_EQ(receiver->Request2(&free, &size), 0);
    // The only buffer is out on loan, so none is free and the size reads 0 too.
    EXPECT_EQ(free, 0);
    EXPECT_EQ(size, 0);
    const auto bytes = Bytes(100);
    std::copy(bytes.begin(), bytes.end(), buffer->GetBufferStart());
    // Receive is given the lent buffer's own data pointer. The sink then sees that same address,
    // so the bytes were not copied.
    ASSERT_EQ(receiver->Receive(buffer->GetData(), 100, time, 0), 0);
    ASSERT_EQ(sink->pin().received.size(), 1u);
    EXPECT_EQ(sink->pin().received[0].pointer, buffer->GetBufferStart());
    EXPECT_EQ(sink->pin().received[0].bytes, bytes);
    EXPECT_EQ(receiver->Request2(&free, &size), 0);
    // Delivery alone returns the buffer to the pool, although `lent` and `buffer` are still held
    // here.
    EXPECT_EQ(free, 1);
}

TEST_F(DShowOutputFilterTest, SamplesLargerThanTheAgreedBufferAreRefusedWhole)
{
    ConnectAndRun(kFrame);
    int32_t free = 0;
    int32_t size = 0;
    filter->QueryBuffer(&free, &size);
    QuellarPtr<> lent;
    // One byte over the agreed 76'032 is refused and no buffer is handed out. A sample of exactly
    // that size passes below, so the limit is inclusive.
    EXPECT_EQ(filter->GetBuffer(lent, size + 1, nullptr), -1);
    EXPECT_FALSE(lent);
    const auto bytes = Bytes(size_t(size) + 1);
    EXPECT_EQ(filter->Receive(bytes.data(), size + 1, 0, 0), -1);
    EXPECT_TRUE(sink->pin().received.empty());
    ASSERT_EQ(filter->Receive(bytes.data(), size, 0, 0), 0);
    EXPECT_EQ(sink->pin().received.size(), 1u);
}

TEST_F(DShowOutputFilterTest, ALockedTypeComparesNewTypesAndKeepsTheCurrentOne)
{
    TestType first = VideoInfoType(MediaGuids::SubtypeAVC1, 176, 144, kFrame, 24);
    TestType other = VideoInfoType(MediaGuids::SubtypeAVC1, 352, 288, kFrame, 24);
    const auto current = ObjectOf(*first.get());
    // Nothing is locked yet, so a type of a different size is taken.
    EXPECT_EQ(filter->SetInputType(ObjectOf(*other.get()).get()), 0);
    EXPECT_EQ(filter->LockType(current.get()), 0);
    // The type comes from a separate ObjectOf call and still matches, so it is the content that
    // counts.
    EXPECT_EQ(filter->SetInputType(ObjectOf(*first.get()).get()), 0);
    EXPECT_EQ(filter->SetInputType(ObjectOf(*other.get()).get()), -1);
    // The refused type did not replace the locked one: the first still matches afterwards.
    EXPECT_EQ(filter->SetInputType(ObjectOf(*first.get()).get()), 0);
    // A null lock keeps the type.
    EXPECT_EQ(filter->LockType(nullptr), 0);
    EXPECT_EQ(filter->SetInputType(ObjectOf(*first.get()).get()), 0);
}

TEST_F(DShowOutputFilterTest, TheReceiverAnswersTheStageInterfaces)
{
    QuellarPtr<DShowOutputReceiver> receiver(new DShowOutputReceiver(filter.get()));
    // All of these ids must lead to one and the same address, the receiver's InterfaceView.
    for (const InterfaceId id : {kAnyInterfaceId, MediaNodeInterface::kId, MediaReceiverInterface::kId,
             MediaReceiverExInterface::kId})
        EXPECT_EQ(receiver->QueryInterface(id), static_cast<InterfaceView*>(receiver.get())) << id;
    EXPECT_EQ(receiver->QueryInterface(MediaStageInterface::kId), nullptr);
    // There is no connection here: Disconnect reports -2, while Flush has nothing to do and
    // succeeds.
    EXPECT_EQ(receiver->Disconnect(), -2);
    EXPECT_EQ(receiver->Flush(), 0);
}

} // namespace
