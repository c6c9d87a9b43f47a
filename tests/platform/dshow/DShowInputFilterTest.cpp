/*
 * Drives a DShowInputFilter inside a FilterGraph, with a TestSource upstream in the decoder's
 * place and a RecordingInputOwner noting what the filter hands on. SetUp adds the filter to the
 * graph, ConnectSource joins the source to it and runs the graph, and Send pushes samples through
 * the source pin. Tests that want the queue or the standard allocator switch them on before
 * connecting. Without the queue, samples reach the owner during Send; with it, they wait for
 * DeliverQueued. The owner's records of deliveries, flushes and lent buffers are what the tests
 * check.
 */
#include "tests/platform/dshow/GraphTestSupport.h"
#include "tests/platform/dshow/InputOwnerSupport.h"

#include <limits>
#include <thread>

using namespace quellar;
using namespace quellar::testing;

namespace {

constexpr uint32_t kCookie = 0x5eed;
// Stop time for segments that are meant to stay open, so no sample can lie past the end.
constexpr ReferenceTime kEndOfTime = std::numeric_limits<ReferenceTime>::max();

// The filter is given the address of `owner`, so the owner has to outlive it; the member order and
// TearDown both see to that.
class DShowInputFilterTest : public GraphFixture {
protected:
    void SetUp() override
    {
        GraphFixture::SetUp();
        filter = ComPtr<DShowInputFilter>(new DShowInputFilter(&owner, kCookie));
        acceptor = QuellarPtr<DShowDecoderAcceptorInterface>(new DShowDecoderAcceptor());
        filter->SetAcceptor(acceptor.get());
        graph = ComPtr<FilterGraph>(new FilterGraph(registry));
        // A fatal failure in SetUp makes GoogleTest skip the test body, so tests can rely on the
        // filter being in the graph.
        ASSERT_EQ(graph->AddFilter(filter.get(), u"Input"), Hr::Ok);
    }

    void TearDown() override
    {
        // The graph goes first, then the fixture's own references to the filters it held.
        graph = nullptr;
        source = nullptr;
        filter = nullptr;
        acceptor = nullptr;
        // The owner is a plain member and lives past TearDown, so the objects it recorded are
        // released by hand to be gone before the base class tears down.
        owner.lent.clear();
        owner.outputTypes.clear();
        GraphFixture::TearDown();
    }

    // The ASSERTs leave only this helper: a failed connection marks the test as failed, but the
    // caller carries on. The graph is running on return.
    void ConnectSource(TestType type)
    {
        source = ComPtr<TestSource>(new TestSource({type}));
        ASSERT_EQ(graph->AddFilter(source.get(), u"Decoder"), Hr::Ok);
        ASSERT_EQ(graph->Connect(&source->pin(), &filter->pin()), Hr::Ok);
        ASSERT_EQ(graph->Run(), Hr::Ok);
    }

    // At 12 bits a pixel the default 16 x 16 picture takes 384 bytes, which leaves ample room for
    // the 8 and 12 byte samples sent here.
    void ConnectVideo(int32_t width = 16, int32_t height = 16)
    {
        ConnectSource(VideoInfoType(MediaGuids::SubtypeYV12, width, height, 0));
    }

    // Sends one sample of `size` bytes with the given times (null: none).
    HRESULT Send(int32_t size, const ReferenceTime* start, const int64_t* mediaStart = nullptr)
    {
        ComPtr<IMediaSample> sample;
        // The buffer comes from whichever allocator the pins agreed on; a failure there is
        // returned before anything is written or counted.
        HRESULT result = source->pin().GetDeliveryBuffer(sample.Receive(), nullptr, nullptr, 0);
        if (Failed(result))
            return result;
        uint8_t* data = nullptr;
        sample->GetPointer(&data);
        // The pattern starts at the number of samples sent before, so samples can be told apart:
        // the first begins 0, 1, 2 and the second 1, 2, 3.
        for (int32_t n = 0; n < size; ++n)
            data[n] = uint8_t(n + sent);
        // Counted before delivery, so a sample the filter refuses moves the pattern on as well.
        ++sent;
        sample->SetActualDataLength(size);
        if (start) {
            const ReferenceTime end = *start + 1000;
            sample->SetTime(start, &end);
        }
        if (mediaStart) {
            const int64_t mediaEnd = *mediaStart + 1000;
            sample->SetMediaTime(mediaStart, &mediaEnd);
        }
        sample->SetSyncPoint(true);
        // The filter's own answer is passed back, which lets tests check refusals as well as
        // successes.
        return source->pin().Deliver(sample.get());
    }

    // Declared first and therefore destroyed last, after the filter that points to it.
    RecordingInputOwner owner;
    FilterRegistry registry;
    QuellarPtr<DShowDecoderAcceptorInterface> acceptor;
    ComPtr<DShowInputFilter> filter;
    ComPtr<TestSource> source;
    ComPtr<FilterGraph> graph;
    int32_t sent = 0;
};

TEST_F(DShowInputFilterTest, WithMediaTimePreferredAZeroMediaTimeFallsBackToTheStartTime)
{
    filter->SetStandardAllocator(true);
    filter->SetPreferMediaTime(true);
    ConnectVideo();
    const ReferenceTime start = 400'000;
    const int64_t zero = 0;
    const int64_t media = 700'000;
    // The media time is set here, with the value 0, which is different from passing no pointer.
    // The value alone causes the fallback to 400'000.
    ASSERT_EQ(Send(8, &start, &zero), Hr::Ok);
    ASSERT_EQ(Send(8, &start, &media), Hr::Ok);
    ASSERT_EQ(owner.delivered.size(), 2u);
    EXPECT_EQ(owner.delivered[0].time, 400'000);
    EXPECT_EQ(owner.delivered[1].time, 700'000);
    // An exact match, so NoTime is absent: a sample that falls back to its start time still counts
    // as timed.
    EXPECT_EQ(owner.delivered[0].flags, SampleFlags::SyncPoint);
    EXPECT_EQ(owner.cookies[0], kCookie);
    // The first timed sample opened the segment at 0.
    EXPECT_EQ(owner.flushes, 1);
    // The position follows the time chosen for the last sample, here its media time and not its
    // start of 400'000.
    EXPECT_EQ(filter->GetPosition(), 700'000);
}

TEST_F(DShowInputFilterTest, SamplesArePassedOnAtTheirTimeInTheSegment)
{
    filter->SetStandardAllocator(true);
    ConnectVideo();
    // The segment start is added to the sample's own time: 1'000'000 + 400'000 gives the 1'400'000
    // expected below. Opening the segment also flushes the owner once.
    ASSERT_EQ(source->pin().DeliverNewSegment(1'000'000, kEndOfTime, 1.0), Hr::Ok);
    EXPECT_EQ(owner.flushes, 1);
    const ReferenceTime start = 400'000;
    ASSERT_EQ(Send(8, &start), Hr::Ok);
    // While a segment is open, a further one is answered with Ok but has no effect on the owner,
    // so the flush count stays at 1.
    ASSERT_EQ(source->pin().DeliverNewSegment(9'000'000, kEndOfTime, 1.0), Hr::Ok);
    ASSERT_EQ(owner.delivered.size(), 1u);
    EXPECT_EQ(owner.delivered[0].time, 1'400'000);
    EXPECT_EQ(owner.flushes, 1);
    // A reset lets the next segment begin.
    filter->ResetSegment();
    ASSERT_EQ(source->pin().DeliverNewSegment(9'000'000, kEndOfTime, 1.0), Hr::Ok);
    EXPECT_EQ(owner.flushes, 2);
}

TEST_F(DShowInputFilterTest, AnUntimedSampleBeforeAnySegmentFailsWithoutTheQueue)
{
    filter->SetStandardAllocator(true);
    ConnectVideo();
    // With no segment open there is nothing to place an untimed sample in, so it is refused and
    // never reaches the owner.
    EXPECT_EQ(Send(8, nullptr), Hr::Fail);
    EXPECT_TRUE(owner.delivered.empty());
    const ReferenceTime start = 0;
    // A timed sample opens the segment, even at time 0; from then on the same untimed sample is
    // taken.
    ASSERT_EQ(Send(8, &start), Hr::Ok);
    ASSERT_EQ(Send(8, nullptr), Hr::Ok);
    ASSERT_EQ(owner.delivered.size(), 2u);
    // The time of an untimed sample reads 0, just like the real time of the sample before it, so
    // only the NoTime flag tells the two apart.
    EXPECT_EQ(owner.delivered[1].flags, SampleFlags::NoTime | SampleFlags::SyncPoint);
    EXPECT_EQ(owner.delivered[1].time, 0);
}

TEST_F(DShowInputFilterTest, EndOfStreamInformsTheOwnerAndAnswersFalse)
{
    filter->SetStandardAllocator(true);
    ConnectVideo();
    // No sample was sent before, so the notice to the owner does not depend on any data having
    // arrived.
    EXPECT_EQ(source->pin().DeliverEndOfStream(), Hr::False);
    EXPECT_EQ(owner.endsOfStream, 1);
}

TEST_F(DShowInputFilterTest, QueuedSamplesAreCopiedAndDeliveredByDeliverQueued)
{
    filter->SetQueue(true);
    ConnectVideo();
    // Draining an empty queue is a success and does not call the owner.
    EXPECT_EQ(filter->pin().DeliverQueued(), 0);
    EXPECT_TRUE(owner.delivered.empty());
    const ReferenceTime first = 100;
    const ReferenceTime second = 200;
    ASSERT_EQ(Send(8, &first), Hr::Ok);
    ASSERT_EQ(Send(12, &second), Hr::Ok);
    // Both sends answered Ok although the owner has seen nothing yet: Ok here means queued, not
    // delivered.
    EXPECT_TRUE(owner.delivered.empty());
    EXPECT_EQ(filter->pin().DeliverQueued(), 0);
    ASSERT_EQ(owner.delivered.size(), 2u);
    EXPECT_EQ(owner.delivered[0].time, 100);
    EXPECT_EQ(owner.delivered[1].time, 200);
    EXPECT_EQ(owner.delivered[1].bytes.size(), 12u);
    // Send let go of its samples long before this, yet the bytes are right: the second sample's
    // pattern starts at 1.
    EXPECT_EQ(owner.delivered[1].bytes[0], 1);
    // Delivered entries have left the queue, so a second call adds nothing.
    EXPECT_EQ(filter->pin().DeliverQueued(), 0);
    EXPECT_EQ(owner.delivered.size(), 2u);
    // Cleared entries are never delivered.
    ASSERT_EQ(Send(8, &first), Hr::Ok);
    filter->ClearQueue();
    EXPECT_EQ(filter->pin().DeliverQueued(), 0);
    EXPECT_EQ(owner.delivered.size(), 2u);
}

TEST_F(DShowInputFilterTest, ASampleQueuedWhileDeliverQueuedRunsWaitsForTheNextCall)
{
    filter->SetQueue(true);
    ConnectVideo();
    const ReferenceTime first = 100;
    ASSERT_EQ(Send(8, &first), Hr::Ok);
    bool pushed = false;
    owner.onDeliver = [&] {
        // The callback runs for each delivery, so without this guard the second sample would queue
        // a third one.
        if (pushed)
            return;
        pushed = true;
        // The decoder delivers on a thread of its own.
        std::thread decoder([&] {
            const ReferenceTime later = 300;
            EXPECT_EQ(Send(8, &later), Hr::Ok);
        });
        // Joining inside the callback proves that a sample can be queued while the owner is being
        // called. If DeliverQueued held a lock that Receive needs, the test would hang here.
        decoder.join();
    };
    EXPECT_EQ(filter->pin().DeliverQueued(), 0);
    // The sample queued during the call is not picked up by that same call, so a busy decoder
    // cannot keep DeliverQueued from returning.
    ASSERT_EQ(owner.delivered.size(), 1u);
    EXPECT_EQ(filter->pin().DeliverQueued(), 0);
    ASSERT_EQ(owner.delivered.size(), 2u);
    EXPECT_EQ(owner.delivered[1].time, 300);
}

TEST_F(DShowInputFilterTest, NothingIsQueuedWhileTheFilterIsStopped)
{
    filter->SetQueue(true);
    ConnectVideo();
    ComPtr<IMediaSample> sample;
    // Taken while the graph still runs. After the stop it is handed straight to the filter's pin,
    // so the refusal is the filter's own and not the source's.
    ASSERT_EQ(source->pin().GetDeliveryBuffer(sample.Receive(), nullptr, nullptr, 0), Hr::Ok);
    ASSERT_EQ(graph->Stop(), Hr::Ok);
    EXPECT_TRUE(Failed(filter->pin().Receive(sample.get())));
    EXPECT_TRUE(Failed(filter->pin().Receive(nullptr)));
    // Running again shows that nothing refused during the stop was kept for later.
    ASSERT_EQ(graph->Run(), Hr::Ok);
    EXPECT_EQ(filter->pin().DeliverQueued(), 0);
    EXPECT_TRUE(owner.delivered.empty());
}

TEST_F(DShowInputFilterTest, TheOwnAllocatorLendsTheOwnersBuffers)
{
    // Neither the queue nor the standard allocator is switched on, so the filter offers its own
    // allocator, and the source pin ends up using it.
    ConnectVideo();
    ComPtr<IMemAllocator> allocator;
    ASSERT_EQ(filter->pin().GetAllocator(allocator.Receive()), Hr::Ok);
    ASSERT_EQ(allocator.get(), source->pin().allocator());
    ComPtr<IMediaSample> sample;
    ASSERT_EQ(source->pin().GetDeliveryBuffer(sample.Receive(), nullptr, nullptr, 0), Hr::Ok);
    ASSERT_EQ(owner.lent.size(), 1u);
    // The owner is asked for 4096 bytes, not for the 384 of the picture, while the sample below
    // reports 256 as both its size and its data length.
    EXPECT_EQ(owner.requested[0], 4096);
    uint8_t* pointer = nullptr;
    sample->GetPointer(&pointer);
    EXPECT_EQ(pointer, owner.lent[0]->GetBufferStart());
    EXPECT_EQ(sample->GetSize(), 256);
    EXPECT_EQ(sample->GetActualDataLength(), 256);
    auto* lent = static_cast<AlignedSampleBuffer*>(owner.lent[0].get());
    // One reference belongs to the owner's list and one to the sample. Releasing the sample gives
    // its reference back, which leaves 1.
    EXPECT_EQ(lent->referenceCount(), 2);
    sample = nullptr;
    EXPECT_EQ(lent->referenceCount(), 1);
    // Makes the owner's lending fail; the pin reports that as Fail instead of handing out a sample
    // without memory.
    owner.lendLength = -1;
    EXPECT_EQ(source->pin().GetDeliveryBuffer(sample.Receive(), nullptr, nullptr, 0), Hr::Fail);
}

TEST_F(DShowInputFilterTest, TheQueueOrTheStandardSwitchGivesTheStandardAllocator)
{
    filter->SetStandardAllocator(true);
    ConnectVideo();
    ComPtr<IMediaSample> sample;
    ASSERT_EQ(source->pin().GetDeliveryBuffer(sample.Receive(), nullptr, nullptr, 0), Hr::Ok);
    // The owner was never asked, so the buffer came from the standard allocator.
    EXPECT_TRUE(owner.requested.empty());
    AllocatorProperties properties;
    EXPECT_EQ(filter->pin().GetAllocatorRequirements(nullptr), Hr::NotImpl);
    ASSERT_EQ(filter->pin().GetAllocatorRequirements(&properties), Hr::Ok);
    EXPECT_EQ(properties.buffers, 1);
    // 256 bytes of luma and two chroma planes of 64 each make 384.
    EXPECT_EQ(properties.bufferSize, 16 * 16 * 3 / 2);
}

TEST_F(DShowInputFilterTest, QueryAcceptOfTheAcceptedTypeOrNoTypeChangesNothing)
{
    filter->SetStandardAllocator(true);
    TestType type = VideoInfoType(MediaGuids::SubtypeYV12, 16, 16, 0);
    ConnectSource(type);
    EXPECT_EQ(filter->pin().QueryAccept(type.get()), Hr::Ok);
    // No type gets False, which differs from the Fail a refused type gets in the next test.
    EXPECT_EQ(filter->pin().QueryAccept(nullptr), Hr::False);
    EXPECT_TRUE(owner.outputTypes.empty());
}

TEST_F(DShowInputFilterTest, ADynamicFormatChangeTellsTheOwnerAndResizesTheAllocator)
{
    filter->SetStandardAllocator(true);
    ConnectVideo();
    // The same allocator object is asked again after the change: it is resized in place, not
    // replaced.
    IMemAllocator* allocator = filter->pin().allocator();
    ASSERT_TRUE(allocator);
    TestType larger = VideoInfoType(MediaGuids::SubtypeYV12, 64, 64, 0);
    ASSERT_EQ(filter->pin().QueryAccept(larger.get()), Hr::Ok);
    ASSERT_EQ(owner.outputTypes.size(), 1u);
    AllocatorProperties properties;
    ASSERT_EQ(allocator->GetProperties(&properties), Hr::Ok);
    // The larger picture needs 6144 bytes, up from 384.
    EXPECT_EQ(properties.bufferSize, 64 * 64 * 3 / 2);
    ComPtr<IMediaSample> sample;
    // The resized allocator has to be ready for use again. NoWait turns a missing buffer into an
    // error where a plain call could block the test.
    EXPECT_EQ(allocator->GetBuffer(sample.Receive(), nullptr, nullptr, BufferFlags::NoWait), Hr::Ok);
    EXPECT_EQ(filter->CompareOutputType(ObjectOf(*larger.get()).get()), 0);
    // A type the acceptor refuses leaves everything as it was.
    TestType refused = VideoInfoType(MediaGuids::SubtypeAVC1, 64, 64, 0);
    EXPECT_EQ(filter->pin().QueryAccept(refused.get()), Hr::Fail);
    EXPECT_EQ(owner.outputTypes.size(), 1u);
    EXPECT_EQ(filter->CompareOutputType(ObjectOf(*larger.get()).get()), 0);
}

TEST_F(DShowInputFilterTest, TheAudioFormatFixTakesTheInputsChannelsAndRate)
{
    filter->SetStandardAllocator(true);
    ConnectSource(WaveType(MediaGuids::SubtypePCM, 2, 48'000, 16, 4, 192'000));
    EXPECT_FALSE(filter->IsVideo());
    TestType input = WaveType(MediaGuids::SubtypePCM, 1, 44'100, 16, 2, 88'200);
    // Channels and rate come from the input, and the dependent fields are worked out again: 1
    // channel of 2 bytes gives a block of 2, and 44'100 x 2 gives 88'200 bytes a second.
    EXPECT_EQ(filter->FixAudioFormat(ObjectOf(*input.get()).get()), 0);
    const auto output = QueryAs<MediaTypeInterface>(filter->GetOutputType());
    ASSERT_TRUE(output);
    // Points into the record that `output` owns, so `output` has to stay alive while the fields
    // are read.
    const uint8_t* wave = output->GetRecord()->pbFormat;
    EXPECT_EQ(LE::U16(wave + Wfx::Channels), 1);
    EXPECT_EQ(LE::U16(wave + Wfx::BlockAlign), 2);
    EXPECT_EQ(LE::U32(wave + Wfx::SamplesPerSec), 44'100u);
    EXPECT_EQ(LE::U32(wave + Wfx::AvgBytesPerSec), 88'200u);
    const auto list = filter->GetOutputTypes();
    ASSERT_TRUE(list);
    EXPECT_EQ(list->Count(), 1);
}

TEST_F(DShowInputFilterTest, ARefusedTypeFailsTheConnection)
{
    // Connected by hand because ConnectSource asserts success. The type is 8-bit PCM, where the
    // audio test above connects with 16 bits.
    source = ComPtr<TestSource>(new TestSource({WaveType(MediaGuids::SubtypePCM, 2, 48'000, 8, 2, 96'000)}));
    ASSERT_EQ(graph->AddFilter(source.get(), u"Decoder"), Hr::Ok);
    EXPECT_EQ(graph->Connect(&source->pin(), &filter->pin()), Hr::CannotConnect);
    EXPECT_FALSE(filter->GetOutputType());
    // After a refusal the list is still a valid object, only empty, so callers need no null check.
    EXPECT_EQ(filter->GetOutputTypes()->Count(), 0);
}

TEST_F(DShowInputFilterTest, ThePinProposesThePictureFormatOfTheInputType)
{
    TestType input = VideoInfoType(MediaGuids::SubtypeYV12, 32, 16, 0);
    // No source is connected: the acceptor is told the input type directly, and the pin builds its
    // proposal from that.
    acceptor->SetInputType(ObjectOf(*input.get()).get());
    OwnedMediaType proposed;
    ASSERT_EQ(filter->pin().GetMediaType(0, proposed.get()), Hr::Ok);
    EXPECT_EQ(proposed.record().majortype, MediaGuids::MajorVideo);
    VideoFormatRecord format {};
    ASSERT_GE(ops->GetVideoFormatRecord(nullptr, &proposed.record(), &format), 0);
    EXPECT_EQ(format.width, 32);
    EXPECT_EQ(format.height, 16);
    MediaTypeRecord none {};
    // Only index 0 holds a proposal. Going past the end is the normal finish of an enumeration,
    // while a negative index is an error.
    EXPECT_EQ(filter->pin().GetMediaType(1, &none), Hr::NoMoreItems);
    EXPECT_EQ(filter->pin().GetMediaType(-1, &none), Hr::Fail);
}

TEST_F(DShowInputFilterTest, TheOverlayViewsAnswerNotImplemented)
{
    IOverlay* overlay = nullptr;
    ASSERT_EQ(QueryInto(static_cast<IBaseFilter*>(filter.get()), Iid::Overlay, &overlay), Hr::Ok);
    EXPECT_EQ(overlay->Unadvise(), Hr::NotImpl);
    // Each successful query hands out a reference, which is released before the pointer is used
    // again.
    overlay->Release();
    IPin* pin = &filter->pin();
    ASSERT_EQ(QueryInto(pin, Iid::Overlay, &overlay), Hr::Ok);
    EXPECT_EQ(overlay->GetWindowHandle(nullptr), Hr::NotImpl);
    overlay->Release();
    IMixerPinConfig* mixer = nullptr;
    ASSERT_EQ(QueryInto(pin, Iid::MixerPinConfig, &mixer), Hr::Ok);
    EXPECT_EQ(mixer->SetZOrder(1), Hr::NotImpl);
    mixer->Release();
    IMemInputPin* input = nullptr;
    ASSERT_EQ(QueryInto(pin, Iid::MemInputPin, &input), Hr::Ok);
    input->Release();
    // Without a connected source there is nothing upstream to ask, so both calls give -1.
    EXPECT_EQ(filter->GetDuration(), -1);
    EXPECT_EQ(filter->Seek(5), -1);
}

TEST_F(DShowInputFilterTest, DurationAndSeekingGoToTheUpstreamPin)
{
    filter->SetStandardAllocator(true);
    ConnectVideo();
    EXPECT_EQ(filter->GetDuration(), TestSeeking::kDuration);
    EXPECT_EQ(filter->Seek(5'000'000), 0);
    EXPECT_EQ(source->pin().seeking.position, 5'000'000);
    // Only the current position is moved, to a key frame; NoPositioning leaves the stop position
    // alone.
    EXPECT_EQ(source->pin().seeking.flags,
        std::make_pair(Seeking::AbsolutePositioning | Seeking::SeekToKeyFrame, Seeking::NoPositioning));
    // The position jumps to the target at once, before any sample arrives. A refused seek must
    // leave it there.
    EXPECT_EQ(filter->GetPosition(), 5'000'000);
    source->pin().seeking.refuse = true;
    EXPECT_EQ(filter->Seek(7'000'000), -1);
    EXPECT_EQ(filter->GetPosition(), 5'000'000);
    // Disconnecting lets the upstream seeking go.
    ASSERT_EQ(graph->Stop(), Hr::Ok);
    ASSERT_EQ(filter->pin().Disconnect(), Hr::Ok);
    EXPECT_EQ(filter->GetDuration(), -1);
}

} // namespace
