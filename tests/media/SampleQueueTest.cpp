/*
 * Checks a queue of media samples that lends buffers to a producer, takes them back as timed
 * samples and hands them to a consumer. Request4 lends a buffer, Receive queues a lent buffer as
 * it is or copies foreign data, and GetSampleAt with PopFront, or ReadBytes, takes samples from
 * the head. Reference counts tie this together: a buffer can be lent again once its holders have
 * let go, so the tests take care which pointers still hold one. Other tests cover the limits,
 * times worked out from a measured time per byte, and a producer thread running against a consumer
 * thread.
 */
#include "media/sample/QuellarMediaBufferPull.h"
#include "tests/media/MediaTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

using namespace quellar;
using namespace quellar::testing;

namespace {

bool Aligned(const void* address)
{
    return reinterpret_cast<uintptr_t>(address) % 32 == 0;
}

class SampleQueueTest : public MediaFixture {
protected:
    void SetUp() override
    {
        MediaFixture::SetUp();
        queue = Create<SampleQueueInterface>(QuellarMediaBufferPull::kPrimaryId);
        ASSERT_TRUE(queue);
    }
    void TearDown() override
    {
        queue = nullptr;
        MediaFixture::TearDown();
    }

    // Two local pointers hold the buffer for a moment; after the return the caller's is the one
    // left outside the queue, so setting it to null gives the buffer back.
    QuellarPtr<MediaSampleInterface> Lend(int32_t size)
    {
        QuellarPtr<> lent;
        EXPECT_EQ(queue->Request4(lent, size, nullptr, nullptr), 0);
        return QuellarPtr<MediaSampleInterface>(static_cast<MediaSampleInterface*>(lent.get()));
    }

    // The bytes live in a local vector that is gone on return, so this path relies on the queue
    // copying them. Tests of the lent path call Receive with an address inside a lent buffer
    // instead.
    ResultCode Push(int32_t size, Ticks start, uint32_t flags = 0, uint8_t fill = 0)
    {
        std::vector<uint8_t> bytes(size, fill);
        return queue->Receive(bytes.data(), size, start, flags);
    }

    Ticks HeadStart()
    {
        Ticks start = 0;
        EXPECT_EQ(queue->GetSampleAt(0, nullptr, nullptr, &start, nullptr), 0);
        return start;
    }

    // timePerByte measured as 10 by two samples of 500 bytes 10,000 apart, then popped.
    void MeasureTenPerByte()
    {
        // The gap is divided by the bytes of both samples: 10'000 / (500 + 500) = 10. The queue
        // must be empty on entry, or the two pops would take older samples; the measured rate
        // outlasts them.
        ASSERT_EQ(Push(500, 0), 0);
        ASSERT_EQ(Push(500, 10'000), 0);
        ASSERT_EQ(queue->PopFront(), 0);
        ASSERT_EQ(queue->PopFront(), 0);
    }

    QuellarPtr<SampleQueueInterface> queue;
};

TEST_F(SampleQueueTest, CountLimitRefusesOnlyOnceExceeded)
{
    // The limit is compared with the count before the push: 2 is not over 2, so a third sample
    // gets in, and with 3 queued the fourth is refused.
    queue->SetLimits(2, INT64_MAX);
    EXPECT_EQ(Push(10, 0), 0);
    EXPECT_EQ(Push(10, 1), 0);
    EXPECT_EQ(Push(10, 2), 0);
    EXPECT_EQ(queue->HasRoom(), 0);
    EXPECT_EQ(Push(10, 3), MediaResult::QueueFull);
    int32_t count = 0;
    queue->GetLevel(nullptr, &count, nullptr);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(queue->PopFront(), 0);
    EXPECT_EQ(Push(10, 3), 0);
    int32_t freeSlots = 0;
    int32_t memory = 0;
    queue->Request2(&freeSlots, &memory);
    EXPECT_EQ(freeSlots, -1);
    EXPECT_EQ(memory, services().GetAvailablePhysical());
}

TEST_F(SampleQueueTest, SpanAndByteLimits)
{
    queue->SetLimits(INT32_MAX, 1000);
    EXPECT_EQ(Push(10, 0), 0);
    // The span is still 0 when this sample comes, so it is taken and stretches the span to 1001;
    // the next one meets a span over 1000.
    EXPECT_EQ(Push(10, 1001), 0);
    EXPECT_EQ(Push(10, 2000), MediaResult::QueueFull);
    Ticks span = 0;
    queue->GetLevel(nullptr, nullptr, &span);
    EXPECT_EQ(span, 1001);

    auto limit = QueryAs<ByteLimitInterface>(queue);
    ASSERT_TRUE(limit);
    EXPECT_EQ(limit->SetMaxBytes(15), 0);
    int32_t count = -1;
    queue->GetLevel(nullptr, &count, nullptr);
    EXPECT_EQ(count, 0) << "SetMaxBytes empties the queue";
    EXPECT_EQ(limit->GetMaxBytes(), 15);
    EXPECT_EQ(Push(10, NoMediaTime, SampleFlags::NoTime), 0);
    EXPECT_EQ(Push(10, NoMediaTime, SampleFlags::NoTime), 0);
    EXPECT_EQ(Push(10, NoMediaTime, SampleFlags::NoTime), MediaResult::QueueFull);
    EXPECT_EQ(limit->GetQueuedBytes(), 20);
}

TEST_F(SampleQueueTest, PushIntoLentBufferQueuesItWithoutCopy)
{
    uint32_t callerFlags = 0xFFFF;
    QuellarPtr<> raw;
    ASSERT_EQ(queue->Request4(raw, 100, nullptr, &callerFlags), 0);
    EXPECT_EQ(callerFlags, 0xF8FFu);
    QuellarPtr<MediaSampleInterface> lent(static_cast<MediaSampleInterface*>(raw.get()));
    // raw must let go too, or the second flag check below would still see an outside holder.
    raw = nullptr;
    ASSERT_TRUE(lent);
    EXPECT_TRUE(Aligned(lent->GetBufferStart()));
    // The data may start inside the buffer, here at offset 10: the queue recognises the address
    // and queues that same object, with its data pointer and length set to these 50 bytes.
    uint8_t* at = lent->GetBufferStart() + 10;
    std::memset(at, 0x5A, 50);
    ASSERT_EQ(queue->Receive(at, 50, 7, 0), 0);

    QuellarPtr<MediaSampleInterface> queued;
    uint32_t flags = 0;
    ASSERT_EQ(queue->GetSampleAt(0, &queued, nullptr, nullptr, &flags), 0);
    EXPECT_EQ(queued.get(), lent.get());
    EXPECT_EQ(queued->GetData(), at);
    EXPECT_EQ(queued->GetLength(), 50);
    EXPECT_EQ(flags & SampleFlags::ReferencePicture, SampleFlags::ReferencePicture) << "the producer still holds it";
    queued = nullptr;
    lent = nullptr;
    // No sample is asked for here, since a returned pointer would be one more holder. The flag
    // follows the holders at the time of the call and is gone once the queue alone has the buffer.
    ASSERT_EQ(queue->GetSampleAt(0, nullptr, nullptr, nullptr, &flags), 0);
    EXPECT_EQ(flags & SampleFlags::ReferencePicture, 0u);

    // Any other pointer is copied into another buffer.
    std::vector<uint8_t> outside(40, 0x33);
    ASSERT_EQ(queue->Receive(outside.data(), 40, 8, 0), 0);
    ASSERT_EQ(queue->GetSampleAt(1, &queued, nullptr, nullptr, nullptr), 0);
    EXPECT_NE(queued->GetData(), outside.data());
    EXPECT_TRUE(Aligned(queued->GetData()));
    EXPECT_EQ(std::vector<uint8_t>(queued->GetData(), queued->GetData() + 40), outside);
    EXPECT_EQ(queue->GetSampleAt(2, nullptr, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(queue->GetSampleAt(-1, nullptr, nullptr, nullptr, nullptr), -1);
}

TEST_F(SampleQueueTest, SampleRunningPastItsLentBufferIsRefused)
{
    auto lent = Lend(64);
    uint8_t* at = lent->GetBufferStart() + 32;
    ASSERT_EQ(queue->Receive(at, 32, 0, 0), 0) << "a sample that ends at the buffer's end is the buffer";
    QuellarPtr<MediaSampleInterface> queued;
    ASSERT_EQ(queue->GetSampleAt(0, &queued, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(queued.get(), lent.get());

    auto second = Lend(64);
    // 32 + 33 = 65 runs one byte over the 64 lent. The call fails rather than treat the address as
    // foreign data to copy, and nothing is queued.
    EXPECT_EQ(queue->Receive(second->GetBufferStart() + 32, 33, 0, 0), Result::InvalidArgument);
    int32_t count = 0;
    queue->GetLevel(nullptr, &count, nullptr);
    EXPECT_EQ(count, 1);
    // The buffer stays lent and can still be pushed properly.
    EXPECT_EQ(queue->Receive(second->GetBufferStart(), 64, 0, 0), 0);
    ASSERT_EQ(queue->GetSampleAt(1, &queued, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(queued.get(), second.get());
}

TEST_F(SampleQueueTest, ReleasedSampleIsReusedForTheNextLend)
{
    ASSERT_EQ(Push(1000, 0), 0);
    QuellarPtr<MediaSampleInterface> consumed;
    ASSERT_EQ(queue->GetSampleAt(0, &consumed, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(queue->PopFront(), 0);
    // Kept as an address to compare with, not as a reference; a counted pointer would keep the
    // buffer from becoming free.
    MediaSampleInterface* const buffer = consumed.get();
    consumed = nullptr;
    // 800 bytes fit into the 1000 of the freed buffer, so it is lent again with its length set to
    // the new size.
    auto lent = Lend(800);
    EXPECT_EQ(lent.get(), buffer);
    EXPECT_EQ(lent->GetLength(), 800);
    EXPECT_TRUE(Aligned(lent->GetData()));
}

TEST_F(SampleQueueTest, AtMostThreeFreeBuffersStayAfterPush)
{
    constexpr int32_t kSize = 256;
    {
        std::vector<QuellarPtr<MediaSampleInterface>> lent;
        for (int i = 0; i < 6; ++i) {
            lent.push_back(Lend(kSize));
            ASSERT_TRUE(Aligned(lent.back()->GetBufferStart()));
            lent.back()->GetBufferStart()[0] = static_cast<uint8_t>(0xA0 + i);
        }
    }
    // Six free buffers; the push keeps three and copies into one of them.
    std::vector<uint8_t> bytes(kSize, 0);
    ASSERT_EQ(queue->Receive(bytes.data(), kSize, 0, 0), 0);

    std::vector<QuellarPtr<MediaSampleInterface>> held;
    int32_t marked = 0;
    for (int i = 0; i < 6; ++i) {
        // Holding on to each buffer makes the six lends six different ones. Of the three kept, the
        // push overwrote one mark with 0, which leaves 2.
        held.push_back(Lend(kSize));
        marked += (held.back()->GetBufferStart()[0] & 0xF0) == 0xA0;
    }
    EXPECT_EQ(marked, 2);
}

TEST_F(SampleQueueTest, MissingTimesAreInterpolated)
{
    MeasureTenPerByte();
    ASSERT_EQ(Push(1000, 0), 0);
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(Push(1000, NoMediaTime, SampleFlags::NoTime), 0);
    for (Ticks expected : {10'000, 20'000, 30'000, 40'000}) {
        // A new head without a time gets the start of the sample before it plus that sample's size
        // times the rate: 0 + 1000 * 10 = 10'000, then 20'000. It counts as timed from then on, so
        // NoTime is cleared.
        ASSERT_EQ(queue->PopFront(), 0);
        uint32_t flags = 0;
        Ticks start = 0;
        ASSERT_EQ(queue->GetSampleAt(0, nullptr, nullptr, &start, &flags), 0);
        EXPECT_EQ(start, expected);
        EXPECT_EQ(flags & SampleFlags::NoTime, 0u);
        Ticks oldest = 0;
        queue->GetTimes(&oldest, nullptr);
        EXPECT_EQ(oldest, expected);
    }
}

TEST_F(SampleQueueTest, NoInterpolationLeavesTimesMissing)
{
    MeasureTenPerByte();
    queue->SetNoInterpolation(1);
    ASSERT_EQ(Push(1000, 0), 0);
    ASSERT_EQ(Push(1000, NoMediaTime, SampleFlags::NoTime), 0);
    ASSERT_EQ(queue->PopFront(), 0);
    EXPECT_EQ(HeadStart(), NoMediaTime);
}

TEST_F(SampleQueueTest, ReadBytesSplitsTheHead)
{
    struct Case {
        Ticks secondStart;
        uint32_t secondFlags;
    };
    for (const Case& c : {Case {NoMediaTime, SampleFlags::NoTime}, Case {20'000, 0}, Case {12'345, SampleFlags::NoTime}}) {
        SCOPED_TRACE(c.secondStart);
        queue->Clear();
        MeasureTenPerByte();
        ASSERT_EQ(Push(1000, 0, 0, 1), 0);
        ASSERT_EQ(Push(1000, c.secondStart, c.secondFlags, 2), 0);

        QuellarPtr<MediaSampleInterface> block;
        Ticks start = -1;
        ASSERT_EQ(queue->ReadBytes(1500, &block, nullptr, &start, nullptr), 0);
        ASSERT_TRUE(block);
        EXPECT_EQ(block->GetLength(), 1500);
        EXPECT_EQ(start, 0);
        EXPECT_EQ(block->GetData()[999], 1);
        EXPECT_EQ(block->GetData()[1000], 2);

        int32_t bytes = 0;
        int32_t count = 0;
        queue->GetLevel(&bytes, &count, nullptr);
        EXPECT_EQ(bytes, 500);
        EXPECT_EQ(count, 1);
        QuellarPtr<MediaSampleInterface> head;
        Ticks headStart = 0;
        ASSERT_EQ(queue->GetSampleAt(0, &head, nullptr, &headStart, nullptr), 0);
        EXPECT_EQ(head->GetLength(), 500);
        // 1500 bytes at 10 each from start 0 give 15'000. That also holds where the second sample
        // came with 20'000: the rest is timed from the read, not as 20'000 + 5000. A time given
        // along with NoTime, such as 12'345, is ignored.
        EXPECT_EQ(headStart, 15'000);
    }
}

// Out of memory for the block read, or for the copy of the part of a head left unread: the read
// fails and the queue keeps every byte, its times and its order.
TEST_F(SampleQueueTest, ReadBytesWithoutMemoryKeepsTheQueue)
{
    for (int failing : {1, 2}) {
        SCOPED_TRACE(failing);
        queue->Clear();
        MeasureTenPerByte();
        ASSERT_EQ(Push(1000, 0, 0, 1), 0);
        ASSERT_EQ(Push(1000, 20'000, 0, 2), 0);
        auto& pull = *static_cast<QuellarMediaBufferPull*>(queue.get());
        int made = 0;
        // Installed after the pushes, so `made` counts just the allocations of ReadBytes: first
        // the block, then the copy of the 500 bytes left over. The lambda refers to locals of this
        // loop pass, so it must be replaced before they go, as happens below.
        pull.SetSampleMaker([&](int32_t size, MediaFormatInterface* type) {
            return ++made == failing ? nullptr : PooledMediaSample::Make(size, type);
        });
        QuellarPtr<MediaSampleInterface> block;
        EXPECT_EQ(queue->ReadBytes(1500, &block, nullptr, nullptr, nullptr), -1);
        EXPECT_FALSE(block);
        EXPECT_EQ(made, failing);

        int32_t bytes = 0;
        int32_t count = 0;
        queue->GetLevel(&bytes, &count, nullptr);
        EXPECT_EQ(bytes, 2000);
        EXPECT_EQ(count, 2);
        EXPECT_EQ(HeadStart(), 0);

        pull.SetSampleMaker(&PooledMediaSample::Make);
        Ticks start = -1;
        ASSERT_EQ(queue->ReadBytes(2000, &block, nullptr, &start, nullptr), 0);
        EXPECT_EQ(start, 0);
        EXPECT_EQ(block->GetData()[0], 1);
        EXPECT_EQ(block->GetData()[999], 1);
        EXPECT_EQ(block->GetData()[1000], 2);
        EXPECT_EQ(block->GetData()[1999], 2);
    }
}

TEST_F(SampleQueueTest, ReadBytesRefusals)
{
    ASSERT_EQ(Push(100, 0), 0);
    QuellarPtr<MediaSampleInterface> block;
    EXPECT_EQ(queue->ReadBytes(0, &block, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(queue->ReadBytes(-5, &block, nullptr, nullptr, nullptr), -1);
    // Asking for more than is queued gives the same code as a full queue and takes nothing; there
    // is no short read.
    EXPECT_EQ(queue->ReadBytes(101, &block, nullptr, nullptr, nullptr), MediaResult::QueueFull);
    EXPECT_FALSE(block);
    // A null block is allowed and the bytes are still consumed, hence the failing pop after it.
    EXPECT_EQ(queue->ReadBytes(100, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(queue->PopFront(), -1);
}

TEST_F(SampleQueueTest, InterpolatedTimesDoNotOverflowOnLargeSamples)
{
    // 50 bytes 1,000,000,000 apart: 10,000,000 per byte; 1 MB samples then step by 10^13 ticks.
    ASSERT_EQ(Push(50, 0), 0);
    // The rate is 1'000'000'000 / (50 + 50) = 10'000'000, which fits 32 bits; times 1 << 20 bytes
    // it is 10'485'760'000'000, which needs 64.
    ASSERT_EQ(Push(50, 1'000'000'000), 0);
    ASSERT_EQ(queue->PopFront(), 0);
    ASSERT_EQ(queue->PopFront(), 0);
    ASSERT_EQ(Push(1 << 20, 0), 0);
    ASSERT_EQ(Push(16, NoMediaTime, SampleFlags::NoTime), 0);
    ASSERT_EQ(queue->PopFront(), 0);
    EXPECT_EQ(HeadStart(), 10'000'000LL << 20);
}

TEST_F(SampleQueueTest, TypesFollowTheInputTypeAndEndOfStreamIsDropped)
{
    auto pcm = TypeOf(MediaGuids::MajorAudio, MediaGuids::SubtypePCM);
    queue->SetInputType(pcm.get());
    auto lent = Lend(10);
    // Changes the type while the buffer is out. The copied sample follows the type set at its
    // push, here none, unlike the lent one.
    queue->SetInputType(nullptr);
    ASSERT_EQ(Push(10, 0), 0);
    ASSERT_EQ(queue->Receive(lent->GetBufferStart(), 10, 1, 0), 0);
    EXPECT_EQ(queue->Receive(nullptr, 0, 0, SampleFlags::EndOfStream), 0);
    QuellarPtr<MediaFormatInterface> type;
    ASSERT_EQ(queue->GetSampleAt(0, nullptr, &type, nullptr, nullptr), 0);
    EXPECT_FALSE(type);
    ASSERT_EQ(queue->GetSampleAt(1, nullptr, &type, nullptr, nullptr), 0);
    EXPECT_EQ(type.get(), pcm.get()) << "a lent buffer keeps the type it was lent under";
    EXPECT_EQ(queue->GetSampleAt(2, nullptr, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(queue->Receive(nullptr, 10, 0, 0), Result::InvalidArgument);
    EXPECT_EQ(queue->Receive(lent->GetBufferStart(), -1, 0, 0), Result::InvalidArgument);
}

TEST_F(SampleQueueTest, HeldSamplesOutliveTheQueue)
{
    ASSERT_EQ(Push(100, 0, 0, 0x42), 0);
    auto lent = Lend(50);
    QuellarPtr<MediaSampleInterface> held;
    ASSERT_EQ(queue->GetSampleAt(0, &held, nullptr, nullptr, nullptr), 0);
    // The references in held and lent keep their buffers alive after the queue has gone, be they
    // queued or still lent.
    queue = nullptr;
    EXPECT_EQ(held->GetData()[99], 0x42);
    EXPECT_EQ(lent->GetLength(), 50);
}

TEST_F(SampleQueueTest, ViewsAnswerTheirIds)
{
    for (InterfaceId id : {485, 484, 269, 270, 579, 1})
        EXPECT_EQ(queue->QueryInterface(id), static_cast<InterfaceView*>(queue.get())) << id;
    EXPECT_TRUE(QueryAs<MemoryLevelInterface>(queue));
    EXPECT_EQ(QueryAs<MemoryLevelInterface>(queue)->GetMemoryLevel(), services().GetAvailablePhysical());
    auto info = QueryAs<ClassInfoInterface>(queue);
    ASSERT_TRUE(info);
    EXPECT_STREQ(info->GetClassName(), "QuellarMediaBufferPull");
    EXPECT_EQ(info->GetPrimaryInterfaceId(), 485);
    EXPECT_EQ(queue->QueryInterface(21), nullptr);
}

TEST_F(SampleQueueTest, ProducerAndConsumerThreads)
{
    constexpr int kFrames = 3000;
    constexpr int32_t kSize = 600;
    queue->SetLimits(4, INT64_MAX);
    std::atomic<bool> failed {false};
    std::thread producer([&] {
        for (int i = 0; i < kFrames && !failed; ++i) {
            QuellarPtr<> raw;
            if (queue->Request4(raw, kSize, nullptr, nullptr) != 0) {
                failed = true;
                return;
            }
            auto* lent = static_cast<MediaSampleInterface*>(raw.get());
            std::memset(lent->GetBufferStart(), i & 0xFF, kSize);
            // A refused buffer stays lent, so the same one is offered again until the consumer has
            // made room.
            while (queue->Receive(lent->GetBufferStart(), kSize, i, 0) == MediaResult::QueueFull)
                std::this_thread::yield();
        }
    });
    int received = 0;
    while (received < kFrames && !failed) {
        QuellarPtr<MediaSampleInterface> sample;
        Ticks start = 0;
        // Takes a reference before the pop, so the buffer cannot be lent again and overwritten
        // while it is read. Two separate calls work because this is the one thread that pops.
        if (queue->GetSampleAt(0, &sample, nullptr, &start, nullptr) != 0) {
            std::this_thread::yield();
            continue;
        }
        queue->PopFront();
        // Read and released without the queue's lock, as the buffer stage does.
        const uint8_t* data = sample->GetData();
        // The fill byte repeats after 256 frames, so the start time carries the full frame number
        // and shows lost or swapped samples; the first and last bytes show a buffer that was
        // overwritten too early.
        if (start != received || sample->GetLength() != kSize || data[0] != (received & 0xFF)
            || data[kSize - 1] != (received & 0xFF))
            failed = true;
        sample = nullptr;
        ++received;
    }
    producer.join();
    EXPECT_FALSE(failed);
    EXPECT_EQ(received, kFrames);
}

TEST_F(SampleQueueTest, AlignedBufferBoundsAndSizes)
{
    QuellarPtr<MediaSampleInterface> buffer(AlignedSampleBuffer::Make(100, 1));
    ASSERT_TRUE(buffer);
    auto* aligned = static_cast<AlignedSampleBuffer*>(buffer.get());
    uint8_t* start = buffer->GetBufferStart();
    EXPECT_TRUE(Aligned(start));
    EXPECT_EQ(buffer->GetData(), start);
    EXPECT_EQ(buffer->GetLength(), 100);
    EXPECT_EQ(aligned->Contains(start), 1);
    EXPECT_EQ(aligned->Contains(start + 99), 1);
    EXPECT_EQ(aligned->Contains(start + aligned->capacity()), 0);
    EXPECT_EQ(aligned->Contains(start - 1), 0);
    EXPECT_EQ(aligned->IsInUse(), 0);

    EXPECT_EQ(aligned->Reallocate(-1), 0);
    // This size leaves just 63 bytes below the int32_t limit and is refused, here and in Make.
    EXPECT_EQ(aligned->Reallocate(INT32_MAX - 63), 0);
    // The bytes may move, so `start` is not used from here on and the address is asked for again.
    EXPECT_EQ(aligned->Reallocate(5000), 1);
    EXPECT_TRUE(Aligned(buffer->GetBufferStart()));
    EXPECT_EQ(buffer->GetLength(), 5000);
    buffer->GetBufferStart()[4999] = 1;
    {
        QuellarPtr<MediaSampleInterface> other(buffer);
        // In use means a second holder: one reference gives 0, two give 1. Reallocating then would
        // pull the bytes from under the other holder.
        EXPECT_EQ(aligned->IsInUse(), 1);
        EXPECT_EQ(aligned->Reallocate(10), 0) << "not while somebody else holds it";
    }
    EXPECT_EQ(AlignedSampleBuffer::Make(-1, 0), nullptr);
    EXPECT_EQ(AlignedSampleBuffer::Make(INT32_MAX, 0), nullptr);
    EXPECT_EQ(AlignedSampleBuffer::Make(INT32_MAX - 63, 0), nullptr);
    EXPECT_EQ(buffer->QueryInterface(475), static_cast<InterfaceView*>(buffer.get()));
    EXPECT_EQ(buffer->QueryInterface(19), nullptr);
}

} // namespace
