/*
 * Tests the ring buffer behind StreamingBufferInterface: waiting writers, peeks, end of stream,
 * pacing, discard, resizing and a long run with two threads. The fixture creates one buffer per
 * test and queries reader, writer and level from it, so bytes written through one pointer are read
 * through another. A new buffer has capacity 0 and refuses writes, so tests that move data call
 * SetCapacity first. A write that finds too little room waits, so tests of that run it on a second
 * thread and release it from the test thread.
 */
#include "kernel/services/Create.h"
#include "services/stream/StreamingBuffer.h"
#include "tests/services/ServicesLibraryFixture.h"
#include "tests/support/Eventually.h"
#include "tests/services/StreamingBufferListener.h"
#include "tests/support/VirtualSlot.h"

#include <atomic>
#include <mutex>
#include <numeric>
#include <random>
#include <thread>
#include <utility>
#include <vector>

namespace quellar::testing {
namespace {

// A write stream that keeps what it receives.
class CollectingSink final
    : public ObjectBase
    , public WriteStreamInterface {
public:
    CollectingSink()
        : WriteStreamInterface(ownRefBlock())
    {
    }
    void Destroy() override { DestroyObject(this); }
    // Both accepted ids give the same view, and no reference is added here.
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        return id == WriteStreamInterface::kId || id == kAnyInterfaceId ? static_cast<WriteStreamInterface*>(this)
                                                                          : nullptr;
    }
    // Copies the bytes, so the caller may reuse its memory after the return. The lock is needed
    // because a writer on another thread can feed the sink while the test calls Size.
    ResultCode Write(const void* data, int32_t size) override
    {
        std::lock_guard<std::mutex> guard(mutex);
        const auto* bytes = static_cast<const uint8_t*>(data);
        received.insert(received.end(), bytes, bytes + size);
        return Result::Ok;
    }
    size_t Size()
    {
        std::lock_guard<std::mutex> guard(mutex);
        return received.size();
    }

private:
    std::mutex mutex;
    std::vector<uint8_t> received;
};

// Each byte is index times 7 plus seed, modulo 256, so index 40 gives 280 - 256 = 24 with seed 0.
// As 7 is odd, the values repeat only after 256 bytes, and shorter data that is shifted or
// misplaced does not compare equal.
std::vector<uint8_t> Pattern(size_t size, uint8_t seed = 0)
{
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(i * 7 + seed);
    return bytes;
}

class StreamingBufferTest : public ServicesLibraryFixture {
protected:
    void SetUp() override
    {
        // The base fixture is set up first, before Create asks for an object, and TearDown
        // releases the four pointers before the base is torn down.
        ServicesLibraryFixture::SetUp();
        buffer = Create<StreamingBufferInterface>();
        ASSERT_TRUE(buffer);
        reader = QueryAs<ReadStreamInterface>(buffer);
        writer = QueryAs<WriteStreamInterface>(buffer);
        level = QueryAs<BufferLevelInterface>(buffer);
        ASSERT_TRUE(reader && writer && level);
    }

    void TearDown() override
    {
        buffer = nullptr;
        reader = nullptr;
        writer = nullptr;
        level = nullptr;
        ServicesLibraryFixture::TearDown();
    }

    // Reads up to size bytes and returns just those delivered. The count starts at -1 and is
    // clamped to 0, so a Read that leaves it untouched yields an empty vector instead of a huge
    // resize.
    std::vector<uint8_t> ReadBytes(int32_t size, ResultCode expected = Result::Ok)
    {
        std::vector<uint8_t> out(static_cast<size_t>(size));
        int32_t count = -1;
        EXPECT_EQ(reader->Read(out.data(), size, &count), expected);
        out.resize(static_cast<size_t>(std::max(count, 0)));
        return out;
    }

    QuellarPtr<StreamingBufferInterface> buffer;
    QuellarPtr<ReadStreamInterface> reader;
    QuellarPtr<WriteStreamInterface> writer;
    QuellarPtr<BufferLevelInterface> level;
};

TEST_F(StreamingBufferTest, AnswersItsIdsAndTheSlotOrder)
{
    EXPECT_TRUE(QueryAs<StreamingBufferInterface>(buffer, StreamingBufferInterface::kAliasId));
    // Two ids must lead to the same view pointer, not merely to two views of one object.
    EXPECT_EQ(buffer->QueryInterface(StreamInfoInterface::kDataId), buffer->QueryInterface(StreamInfoInterface::kId));
    EXPECT_EQ(buffer->GetKind(), StreamInfoInterface::kKindLive);
    // Spot checks at the start, middle and end of the interface; a shift anywhere before 28 shows
    // up at SetTee. OnData is counted in the listener interface, hence its 4.
    ExpectSlots({
        Slot("GetKind", &StreamingBufferInterface::GetKind, 2),
        Slot("GetPosition64", &StreamingBufferInterface::GetPosition64, 8),
        Slot("SetListener", &StreamingBufferInterface::SetListener, 9),
        Slot("NotifyListener", &StreamingBufferInterface::NotifyListener, 13),
        Slot("FormatRates", &StreamingBufferInterface::FormatRates, 19),
        Slot("ResetTotals", &StreamingBufferInterface::ResetTotals, 22),
        Slot("AllowOneWrite", &StreamingBufferInterface::AllowOneWrite, 23),
        Slot("PeekAt", &StreamingBufferInterface::PeekAt, 26),
        Slot("SetMeterWindow", &StreamingBufferInterface::SetMeterWindow, 27),
        Slot("SetTee", &StreamingBufferInterface::SetTee, 28),
        Slot("OnData", &StreamingBufferListener::OnData, 4),
    });
}

// Runs without SetCapacity, so it covers the state of a new buffer. Neither call may wait here: no
// second thread exists that could wake it.
TEST_F(StreamingBufferTest, CapacityZeroFailsWritesAndReadsReturnAtOnce)
{
    const auto data = Pattern(10);
    EXPECT_EQ(writer->Write(data.data(), 10), Result::Failed);
    EXPECT_TRUE(ReadBytes(10).empty());
    EXPECT_EQ(buffer->SetCapacity(-1), Result::InvalidArgument);
    EXPECT_EQ(buffer->Resize(-5), Result::InvalidArgument);
}

TEST_F(StreamingBufferTest, WriterWaitsForRoomAndTheListenerSeesEveryStore)
{
    QuellarPtr<RecordingListener> listener(new RecordingListener);
    ASSERT_EQ(buffer->SetCapacity(100), 0);
    ASSERT_EQ(buffer->SetListener(listener.get()), 0);
    const auto data = Pattern(150);
    std::atomic<bool> done{false};
    // A start value that differs from the expected result shows that the writer really stored its
    // own.
    std::atomic<ResultCode> result{-99};
    std::thread writing([&] {
        result = writer->Write(data.data(), 150);
        done = true;
    });
    // A full ring means that the first 100 of the 150 bytes are in and the writer still holds 50.
    // Reading before this point would make the two expected notifications depend on timing.
    ASSERT_TRUE(Eventually([&] { return buffer->GetAvailable() == 100; }));
    EXPECT_FALSE(done.load()) << "50 bytes cannot be stored before the reader reads";
    EXPECT_EQ(level->GetWritableBytes(), 0);
    auto first = ReadBytes(50);
    // Joining before the next read fixes the second store at 50 new bytes on top of 50 unread
    // ones, which gives the stored count of 100.
    writing.join();
    EXPECT_EQ(result.load(), 0);
    auto rest = ReadBytes(100);
    first.insert(first.end(), rest.begin(), rest.end());
    EXPECT_EQ(first, data);
    // The write index wrapped to 0 after the first store; the position is not reduced.
    const std::vector<std::pair<int32_t, int32_t>> expected {{100, 100}, {50, 100}};
    EXPECT_EQ(listener->Calls(), expected);
    int64_t read = 0;
    int64_t written = 0;
    buffer->GetTotals(&read, &written);
    EXPECT_EQ(read, 150);
    EXPECT_EQ(written, 150);
}

TEST_F(StreamingBufferTest, EndOfStreamCutsReadsShortAndAWriteClearsIt)
{
    QuellarPtr<RecordingListener> listener(new RecordingListener);
    ASSERT_EQ(buffer->SetCapacity(64), 0);
    buffer->SetListener(listener.get());
    const auto data = Pattern(5);
    writer->Write(data.data(), 4);
    buffer->SetEndOfStream();
    // The end is announced to the listener as well, with the pair 0 and 1 instead of a position
    // and a stored count.
    EXPECT_EQ(listener->Calls().back(), std::make_pair(0, 1));
    // The argument is an offset from the read position. With 4 bytes stored, offset 4 lies at the
    // end and offset 3 still has a byte.
    EXPECT_EQ(buffer->IsEnd(4), 1);
    EXPECT_EQ(buffer->IsEnd(3), 0);
    // The short read delivers the 4 bytes together with EndOfData. The following read finds
    // nothing and answers Ok, so the end is reported through a result once.
    EXPECT_EQ(ReadBytes(10, Result::EndOfData), std::vector<uint8_t>(data.begin(), data.begin() + 4));
    EXPECT_TRUE(ReadBytes(10, Result::Ok).empty());

    writer->Write(data.data(), 5);
    EXPECT_EQ(buffer->IsEnd(5), 0) << "a write clears the end";
    buffer->SetEndOfStream();
    EXPECT_EQ(buffer->IsEnd(4), 0) << "5 stored";
    EXPECT_EQ(buffer->IsEnd(5), 1);
}

TEST_F(StreamingBufferTest, PeeksAcrossTheRingEndAreCopiedAlignedAndConsumedBySkip)
{
    ASSERT_EQ(buffer->SetCapacity(64), 0);
    const auto data = Pattern(90);
    writer->Write(data.data(), 50);
    ReadBytes(40);
    writer->Write(data.data() + 50, 40); // wraps: the unread bytes run from 40 across the end
    int32_t count = 0;
    uint8_t* pointer = nullptr;
    // The read index is 40 and 50 bytes are unread. The 30 requested take 24 up to the ring's end
    // at 64 and 6 from its start, so one pointer can cover them only through a copy. The mask 15
    // asks for a 16-byte boundary.
    ASSERT_EQ(buffer->PeekAt(30, 0, &count, &pointer, 15), 0);
    ASSERT_EQ(count, 30);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(pointer) & 15, 0u);
    EXPECT_EQ(std::vector<uint8_t>(pointer, pointer + 30), std::vector<uint8_t>(data.begin() + 40, data.begin() + 70));

    // While a peek is open, reads and further peeks are refused, since they could change the bytes
    // behind the pointer. The null destination does no harm because nothing is copied.
    EXPECT_EQ(reader->Read(nullptr, 1, &count), Result::PeekOutstanding);
    EXPECT_EQ(buffer->PeekAt(1, 0, &count, &pointer, 0), Result::PeekOutstanding);
    EXPECT_EQ(buffer->ReleasePeek(), 0);
    // Peeking leaves the read position alone, so Skip is what consumes the 30 bytes. The 20 left
    // are data 70 to 89.
    EXPECT_EQ(buffer->Skip(30, &count), 0);
    EXPECT_EQ(count, 30);
    EXPECT_EQ(ReadBytes(20), std::vector<uint8_t>(data.begin() + 70, data.end()));

    // With an offset, and contiguous.
    writer->Write(data.data(), 20);
    // The ring was emptied, so the new bytes lie at 26 to 45 without a break, and offset 10 starts
    // at index 36.
    ASSERT_EQ(buffer->PeekAt(5, 10, &count, &pointer, 0), 0);
    EXPECT_EQ(std::vector<uint8_t>(pointer, pointer + 5), std::vector<uint8_t>(data.begin() + 10, data.begin() + 15));
    buffer->ReleasePeek();
    EXPECT_EQ(buffer->GetAvailable(), 20) << "a peek consumes nothing";
}

TEST_F(StreamingBufferTest, PeekAtTheEndAnswersFewerBytes)
{
    ASSERT_EQ(buffer->SetCapacity(64), 0);
    const auto data = Pattern(8);
    writer->Write(data.data(), 8);
    buffer->SetEndOfStream();
    int32_t count = 0;
    uint8_t* pointer = nullptr;
    EXPECT_EQ(buffer->Peek(20, &count, &pointer, 0), Result::PartialRead);
    EXPECT_EQ(count, 8);
    EXPECT_EQ(std::vector<uint8_t>(pointer, pointer + 8), data);
    buffer->ReleasePeek();
    // A request larger than the ring stops waiting too.
    buffer->SetCapacity(16);
    // This write clears the end set above, so the next peek returns early because 20 exceeds the
    // capacity of 16. In the last one, offset 8 plus 10 bytes makes 18, which is also too much.
    writer->Write(data.data(), 8);
    EXPECT_EQ(buffer->PeekAt(20, 0, &count, &pointer, 0), Result::PartialRead);
    buffer->ReleasePeek();
    EXPECT_EQ(buffer->PeekAt(10, 8, &count, &pointer, 0), Result::PartialRead) << "can never fit behind the offset";
}

TEST_F(StreamingBufferTest, InvalidParametersAreRefusedAndChangeNothing)
{
    ASSERT_EQ(buffer->SetCapacity(64), 0);
    const auto data = Pattern(8);
    writer->Write(data.data(), 8);
    int32_t count = 0;
    uint8_t* pointer = nullptr;
    struct Case {
        int32_t size;
        int32_t offset;
        int32_t alignMask;
    };
    // The last two cases have valid signs, but size plus mask leaves the int32_t range: 4 +
    // 0x7FFFFFFF is 0x80000003, and 0x7FFFFFF0 + 0x1000 is 0x80000FF0.
    for (const Case& c : {Case {-1, 0, 0}, Case {4, -1, 0}, Case {4, 0, -16}, Case {4, 0, 0x7FFFFFFF},
             Case {0x7FFFFFF0, 0, 0x1000}}) {
        EXPECT_EQ(buffer->PeekAt(c.size, c.offset, &count, &pointer, c.alignMask), Result::InvalidArgument)
            << c.size << " " << c.offset << " " << c.alignMask;
        EXPECT_EQ(pointer, nullptr);
    }
    EXPECT_EQ(buffer->SetCapacity(-1), Result::InvalidArgument);
    EXPECT_EQ(buffer->Resize(-1), Result::InvalidArgument);
    EXPECT_EQ(buffer->SetPacing(10, nullptr), Result::InvalidArgument);
    EXPECT_EQ(reader->Read(nullptr, -1, &count), Result::InvalidArgument);
    EXPECT_EQ(writer->Write(data.data(), -1), Result::InvalidArgument);
    int32_t capacity = 0;
    int32_t stored = 0;
    // Outputs the caller does not need may be null. The 8 stored bytes and the capacity show that
    // the refused calls left the ring as it was.
    buffer->GetState(&capacity, &stored, nullptr);
    EXPECT_EQ(capacity, 64);
    EXPECT_EQ(stored, 8);
}

// A rate of 512 shifted right by 8 doubles the bytes read. The writer goes on while written + 1000
// is at most (read + 1000) x 2. With nothing read the limit is 2000, so writes starting at 0, 500
// and 1000 pass, and the one starting at 1500 needs 2500 and is held.
TEST_F(StreamingBufferTest, PacingHoldsTheWriterUntilTheReaderCatchesUp)
{
    ASSERT_EQ(buffer->SetCapacity(4096), 0);
    const int32_t rate = 512;
    buffer->SetPacing(1000, &rate);
    buffer->SetPacingEnabled(1);
    const auto data = Pattern(500);
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(writer->Write(data.data(), 500), 0) << i;
    EXPECT_EQ(level->GetWritableBytes(), 0);
    // Free space ignores pacing: 2596 bytes are free although the writable count is 0.
    EXPECT_EQ(buffer->GetFreeSpace(), 4096 - 1500);

    std::atomic<bool> done{false};
    std::thread writing([&] {
        writer->Write(data.data(), 500);
        done = true;
    });
    ReadBytes(249);
    EXPECT_EQ(level->GetWritableBytes(), 0) << "(1249 x 512) >> 8 = 2498 < 2500";
    EXPECT_FALSE(done.load());
    // One more byte makes (1250 x 512) >> 8 = 2500, which meets the 2500 needed, and the held
    // write completes.
    ReadBytes(1);
    writing.join();
    EXPECT_EQ(buffer->GetAvailable(), 2000 - 250);

    // Held back again (3000 > 2500): one write passes, the next is held.
    EXPECT_EQ(level->GetWritableBytes(), 0);
    buffer->AllowOneWrite();
    // Asking for the writable count does not use up the permission; the write below does.
    EXPECT_GT(level->GetWritableBytes(), 0);
    EXPECT_EQ(writer->Write(data.data(), 100), 0);
    EXPECT_EQ(level->GetWritableBytes(), 0);
}

TEST_F(StreamingBufferTest, DiscardAnswersAtOnceAndStillFeedsTheTee)
{
    QuellarPtr<CollectingSink> tee(new CollectingSink);
    ASSERT_EQ(buffer->SetCapacity(16), 0);
    buffer->SetTee(tee.get());
    const auto data = Pattern(40);
    writer->Write(data.data(), 16);
    buffer->SetDiscard(1);
    // The 40 bytes exceed the whole ring of 16, which is already full, yet the call returns Ok
    // because discard stores nothing. The tee still counts 16 + 40 = 56.
    EXPECT_EQ(writer->Write(data.data(), 40), 0);
    EXPECT_EQ(level->GetWritableBytes(), 0x7FFFFFFF);
    EXPECT_EQ(buffer->GetFreeSpace(), 0x7FFFFFFF);
    EXPECT_EQ(buffer->GetAvailable(), 16) << "nothing stored";
    EXPECT_EQ(tee->Size(), 56u);
}

// A writer waiting on a full ring is let go by discard (0, the tee still gets the bytes) and by
// a capacity of 0 (-1).
TEST_F(StreamingBufferTest, AWaitingWriterIsReleasedByDiscardAndByCapacityZero)
{
    QuellarPtr<CollectingSink> tee(new CollectingSink);
    buffer->SetTee(tee.get());
    const auto data = Pattern(40);
    for (int round = 0; round < 2; ++round) {
        // Setting the capacity drops the 16 bytes that round 0 leaves behind. If they stayed, the
        // write of 6 would wait with no reader to free it.
        ASSERT_EQ(buffer->SetCapacity(16), 0);
        // Round 0 ends with discard on, so it is turned off again before the writer is expected to
        // wait.
        buffer->SetDiscard(0);
        writer->Write(data.data(), 6);
        std::atomic<ResultCode> result{-99};
        std::thread writing([&] { result = writer->Write(data.data(), 40); });
        // 10 bytes fit; the writer then waits inside its loop.
        ASSERT_TRUE(Eventually([&] { return buffer->GetAvailable() == 16; }));
        if (round == 0)
            buffer->SetDiscard(1);
        else
            buffer->SetCapacity(0);
        writing.join();
        EXPECT_EQ(result.load(), round == 0 ? Result::Ok : Result::Failed) << round;
    }
    // Each round adds 6 + 40 bytes, 92 in total, so the tee also holds the full 40 of the write
    // that ended in Failed.
    EXPECT_EQ(tee->Size(), 2u * (6 + 40));
}

TEST_F(StreamingBufferTest, ResizeKeepsTheUnreadBytesAndTheTotals)
{
    ASSERT_EQ(buffer->SetCapacity(32), 0);
    const auto data = Pattern(60);
    writer->Write(data.data(), 30);
    ReadBytes(20);
    // The write index is 30, so 2 bytes go to the end of the ring and 18 to its start. With the 10
    // left over, 30 are unread, which is why a size of 29 is refused below.
    writer->Write(data.data() + 30, 20); // wraps
    buffer->SetPosition(1000);
    EXPECT_EQ(buffer->Resize(29), Result::Failed);
    EXPECT_EQ(buffer->GetAvailable(), 30);
    ASSERT_EQ(buffer->Resize(100), 0);
    int32_t capacity = 0;
    buffer->GetState(&capacity, nullptr, nullptr);
    EXPECT_EQ(capacity, 100);
    int64_t read = 0;
    int64_t written = 0;
    buffer->GetTotals(&read, &written);
    EXPECT_EQ(read, 20);
    EXPECT_EQ(written, 50);
    EXPECT_EQ(buffer->GetPosition64(), 1000) << "no byte was consumed";
    // Reading data 20 to 49 in order shows that the wrapped halves were joined correctly when the
    // ring grew.
    EXPECT_EQ(ReadBytes(30), std::vector<uint8_t>(data.begin() + 20, data.begin() + 50));
    EXPECT_EQ(buffer->GetPosition64(), 1030);

    int32_t count = 0;
    uint8_t* pointer = nullptr;
    writer->Write(data.data(), 4);
    buffer->Peek(2, &count, &pointer, 0);
    // Only 4 bytes are stored and would fit into 50, so it is the open peek that makes this fail.
    EXPECT_EQ(buffer->Resize(50), Result::Failed) << "a peek points into the ring";
}

TEST_F(StreamingBufferTest, ResetForgetsDataAndKeepsSettings)
{
    ASSERT_EQ(buffer->SetCapacity(32), 0);
    buffer->SetPosition(5);
    const auto data = Pattern(10);
    writer->Write(data.data(), 10);
    buffer->SetEndOfStream();
    buffer->Reset();
    int32_t capacity = 0;
    // Starts at -1 so that the 0 expected below must have been written by GetState.
    int32_t stored = -1;
    buffer->GetState(&capacity, &stored, nullptr);
    EXPECT_EQ(capacity, 32);
    EXPECT_EQ(stored, 0);
    // With nothing stored, offset 0 would be the end if the mark were still set, so 0 proves that
    // Reset cleared it.
    EXPECT_EQ(buffer->IsEnd(0), 0);
    EXPECT_EQ(buffer->GetPosition64(), 5);
    QuellarPtr<QuellarUString> text;
    buffer->FormatRates(text);
    EXPECT_TRUE(text);
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// Sanitizer builds slow each access down, so they move 32 MiB, an eighth of the normal 256 MiB.
constexpr int64_t kStressBytes = int64_t{32} << 20;
#else
constexpr int64_t kStressBytes = int64_t{256} << 20;
#endif

// The writer sends a running byte value and the reader checks that it continues without a gap,
// whatever the chunk sizes. Fixed seeds repeat the same sizes on each run, though the interleaving
// of the threads still varies.
TEST_F(StreamingBufferTest, StressAWriterAndAReaderWithPeeksAndSkips)
{
    // The ring of 65,536 bytes is larger than the biggest chunk of 40,000 and the biggest request
    // of 50,000, but not than both together, so either side may have to wait for the other.
    ASSERT_EQ(buffer->SetCapacity(64 * 1024), 0);
    std::thread writing([&] {
        std::mt19937 random(1);
        std::vector<uint8_t> chunk(40'000);
        uint8_t value = 0;
        for (int64_t sent = 0; sent < kStressBytes;) {
            const auto size = static_cast<int32_t>(std::min<int64_t>(random() % chunk.size() + 1, kStressBytes - sent));
            for (int32_t i = 0; i < size; ++i)
                chunk[static_cast<size_t>(i)] = value++;
            ASSERT_EQ(writer->Write(chunk.data(), size), 0);
            sent += size;
        }
        // The end is set after the last write, since a later write would clear it. Without it, the
        // reader's final request could wait for bytes that never come.
        buffer->SetEndOfStream();
    });
    std::mt19937 random(2);
    std::vector<uint8_t> out(50'000);
    uint8_t expected = 0;
    int64_t received = 0;
    bool intact = true;
    // The expected value wraps at 256 like the writer's, so a loss of exactly 256 bytes would look
    // intact here. The total compared at the end catches that.
    auto check = [&](const uint8_t* bytes, int32_t count) {
        for (int32_t i = 0; i < count; ++i)
            intact = intact && bytes[i] == expected++;
        received += count;
    };
    for (;;) {
        const auto size = static_cast<int32_t>(random() % out.size() + 1);
        int32_t count = 0;
        if (random() % 4 == 0) {
            uint8_t* pointer = nullptr;
            const int32_t peekSize = std::min(size, 60'000);
            const ResultCode result = buffer->PeekAt(peekSize, 0, &count, &pointer, 15);
            ASSERT_GE(result, 0);
            ASSERT_EQ(reinterpret_cast<uintptr_t>(pointer) & 15, 0u);
            // The bytes are checked before ReleasePeek, while the pointer is still valid. Skip
            // comes after it and takes the delivered count, which near the end can be smaller than
            // the request.
            check(pointer, count);
            buffer->ReleasePeek();
            int32_t skipped = 0;
            buffer->Skip(count, &skipped);
            ASSERT_EQ(skipped, count);
        } else {
            const ResultCode result = reader->Read(out.data(), size, &count);
            ASSERT_GE(result, Result::EndOfData);
            check(out.data(), count);
        }
        // An empty result alone does not finish the loop; the end must also be reached at offset
        // 0, with nothing left unread.
        if (count == 0 && buffer->IsEnd(0))
            break;
    }
    writing.join();
    EXPECT_TRUE(intact);
    EXPECT_EQ(received, kStressBytes);
}

} // namespace
} // namespace quellar::testing
