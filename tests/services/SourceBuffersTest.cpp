/*
 * Checks three stream buffers: one that reads a caller's memory block, one that keeps a ring of
 * bytes already read so that a reader can step back, and one that loads blocks of a source and
 * hands out pointers into them. The tests feed them repeatable bytes from Pattern and compare the
 * results with the matching slice of the same data. The Attach helpers put a buffer over a fake
 * source, whose settings shape the reads and whose counters show what reached it.
 */
#include "services/stream/SourceStreamBuffer.h"
#include "services/stream/StreamAdapterInterfaces.h"
#include "tests/services/FakeStreams.h"
#include "tests/services/ServicesLibraryFixture.h"

#include <random>

using namespace quellar;
using namespace quellar::testing;

namespace {

// A linear congruential generator with a fixed seed, so equal sizes give equal bytes and a shorter
// pattern is the start of a longer one. It takes bits 16 to 23 of the state because the low bits
// of such a generator repeat after short periods.
Bytes Pattern(size_t size)
{
    Bytes bytes(size);
    uint32_t state = 12345;
    for (uint8_t& byte : bytes) {
        state = state * 1103515245u + 12345u;
        byte = static_cast<uint8_t>(state >> 16);
    }
    return bytes;
}

using MemoryBufferTest = ServicesLibraryFixture;

TEST_F(MemoryBufferTest, ReadsItsBlockAndAnswersZeroWithNothingAtTheEnd)
{
    auto memory = Create<MemoryBufferInterface>();
    ASSERT_TRUE(memory);
    auto seeker = QueryAs<SeekableStreamInterface>(memory);
    ASSERT_TRUE(seeker);
    char bytes[8] = {};
    int32_t count = -1;
    EXPECT_EQ(memory->Read(bytes, 1, &count), -1) << "no block yet";
    EXPECT_EQ(seeker->GetPosition(), -1);

    const char first[] = "abcdef";
    ASSERT_EQ(memory->SetBlock(first, 6), 0);
    ASSERT_EQ(memory->Read(bytes, 4, &count), 0);
    EXPECT_EQ(count, 4);
    ASSERT_EQ(memory->Read(bytes, 4, &count), 0);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(std::string(bytes, 2), "ef");
    count = -1;
    EXPECT_EQ(memory->Read(bytes, 4, &count), 0);
    EXPECT_EQ(count, 0) << "the end is 0 with a count of 0, not -4";

    // The place just behind the last byte can be sought to, one further cannot. The refused
    // Seek(7) leaves the position at 6, which the SeekBack calls below rely on.
    EXPECT_EQ(seeker->Seek(6), 0);
    EXPECT_EQ(seeker->Seek(7), -1);
    EXPECT_EQ(seeker->GetSize(), 6);
    EXPECT_EQ(memory->ReadAt(bytes, 2, 5), -1);
    EXPECT_EQ(memory->ReadAt(bytes, 2, 4), 0);
    EXPECT_EQ(memory->SeekBack(7), -1);
    EXPECT_EQ(memory->SeekBack(6), 0);
    EXPECT_EQ(memory->Read(bytes, -1, &count), -1);

    const char second[] = "xyz";
    memory->Read(bytes, 2, &count);
    ASSERT_EQ(memory->SetBlock(second, 3), 0);
    EXPECT_EQ(memory->GetPosition(), 0) << "a new block starts at 0";
    // The block is used in place and not copied, so the caller's memory has to outlive the reads.
    EXPECT_EQ(memory->GetData(), reinterpret_cast<const uint8_t*>(second));
    EXPECT_EQ(memory->SetBlock(nullptr, 3), -13);
}

// SourceStreamBackBuffer

class BackBufferTest : public ServicesLibraryFixture {
protected:
    void TearDown() override
    {
        back = nullptr;
        size = nullptr;
        ServicesLibraryFixture::TearDown();
    }

    // ringSize is a request: 100 becomes a ring of 8192 bytes, while 0 means no ring. It is set
    // before the source is attached.
    void Attach(SourceHandle& source, int32_t ringSize)
    {
        back = Create<SourceStreamBackBufferInterface>();
        ASSERT_TRUE(back);
        size = QueryAs<BufferSizeInterface>(back);
        ASSERT_EQ(size->SetBufferSize(ringSize), 0);
        ASSERT_EQ(QueryAs<StreamSourceInterface>(back)->SetSource(source.view()), 0);
    }

    Bytes ReadBytes(int32_t n)
    {
        Bytes bytes(static_cast<size_t>(n));
        int32_t count = 0;
        EXPECT_GE(back->Read(bytes.data(), n, &count), 0);
        bytes.resize(static_cast<size_t>(count));
        return bytes;
    }

    // Reads again after short reads.
    Bytes ReadExactly(int32_t n)
    {
        Bytes bytes;
        while (bytes.size() < static_cast<size_t>(n)) {
            const Bytes more = ReadBytes(n - static_cast<int32_t>(bytes.size()));
            // An empty read means the end of the source. Without this break a request beyond it
            // would loop forever; the result is then shorter than n.
            if (more.empty())
                break;
            bytes.insert(bytes.end(), more.begin(), more.end());
        }
        return bytes;
    }

    QuellarPtr<SourceStreamBackBufferInterface> back;
    QuellarPtr<BufferSizeInterface> size;
};

TEST_F(BackBufferTest, ReplaysWhatItSteppedBackOverWithoutReadingTheSource)
{
    const Bytes data = Pattern(100);
    SourceHandle source(data);
    Attach(source, 100);
    EXPECT_EQ(size->GetBufferSize(), 8192);
    EXPECT_EQ(back->GetRewindLimit(), 8192);
    back->SavePosition();
    EXPECT_EQ(ReadBytes(10), Bytes(data.begin(), data.begin() + 10));
    const int32_t readsBefore = source->reads.load();
    ASSERT_EQ(back->SeekBack(4), 0);
    EXPECT_EQ(ReadBytes(4), Bytes(data.begin() + 6, data.begin() + 10));
    EXPECT_EQ(source->reads.load(), readsBefore);
    // Ten bytes read, four stepped back and four read again give 10: the count follows the reading
    // point and does not add up all bytes delivered.
    EXPECT_EQ(back->BytesSinceSaved(), 10);
    EXPECT_EQ(back->SeekBack(0), 0);
    EXPECT_EQ(back->SeekBack(11), -1);
    EXPECT_EQ(back->GetPosition(), 10);

    // A read that wants more than the ring replays, then goes on with the source.
    ASSERT_EQ(back->SeekBack(3), 0);
    // The reader stands at 7 after stepping back. Bytes 7 to 9 come from the ring and 10 to 14
    // from the source, joined in one read.
    EXPECT_EQ(ReadBytes(8), Bytes(data.begin() + 7, data.begin() + 15));
}

TEST_F(BackBufferTest, KeepsTheLastRingfulOfOneLargeRead)
{
    const Bytes data = Pattern(20000);
    SourceHandle source(data);
    Attach(source, 8192);
    EXPECT_EQ(ReadBytes(20000), data);
    EXPECT_EQ(back->SeekBack(8193), -1);
    // GetPosition counts the bytes that can be stepped back over, not the offset in the stream:
    // 8192 after 20000 bytes read.
    EXPECT_EQ(back->GetPosition(), 8192);
    ASSERT_EQ(back->SeekBack(8192), 0);
    EXPECT_EQ(ReadBytes(8192), Bytes(data.end() - 8192, data.end()));
}

TEST_F(BackBufferTest, StepsBackAcrossTheStartOfAWrappedRing)
{
    const Bytes data = Pattern(30000);
    SourceHandle source(data);
    source->piece = 333;
    Attach(source, 8192);
    const Bytes read = ReadExactly(20000);
    ASSERT_EQ(read, Bytes(data.begin(), data.begin() + 20000));
    // Each pass reads back what it stepped over, so the next distance starts at 20000 again. In a
    // ring filled from its start, 20000 bytes end at offset 20000 - 2 * 8192 = 3616: going back
    // 100 stays in one run, 5000 and 8191 cross the start.
    for (int32_t distance : { 100, 5000, 8191 }) {
        ASSERT_EQ(back->SeekBack(distance), 0) << distance;
        EXPECT_EQ(ReadExactly(distance), Bytes(read.end() - distance, read.end())) << distance;
    }
}

TEST_F(BackBufferTest, SkipsThroughTheRingAndStillStepsBack)
{
    const Bytes data = Pattern(5000);
    SourceHandle source(data);
    Attach(source, 8192);
    int32_t count = 0;
    // A null buffer skips, yet the skipped bytes must still enter the ring, or the step back of
    // 1000 would have nothing to replay.
    ASSERT_EQ(back->Read(nullptr, 3000, &count), 0);
    EXPECT_EQ(count, 3000);
    ASSERT_EQ(back->SeekBack(1000), 0);
    EXPECT_EQ(ReadBytes(1000), Bytes(data.begin() + 2000, data.begin() + 3000));
    EXPECT_EQ(ReadBytes(10), Bytes(data.begin() + 3000, data.begin() + 3010));
}

TEST_F(BackBufferTest, WithoutARingPassesReadsThrough)
{
    SourceHandle source(Pattern(50));
    Attach(source, 0);
    EXPECT_EQ(size->GetBufferSize(), 0);
    EXPECT_EQ(ReadBytes(20).size(), 20u);
    EXPECT_EQ(back->SeekBack(1), -1);
    EXPECT_EQ(source->position, 20u);

    auto unattached = Create<SourceStreamBackBufferInterface>();
    char byte = 0;
    EXPECT_EQ(unattached->Read(&byte, 1, nullptr), -11);
}

// SourceStreamBuffer

class BlockBufferTest : public ServicesLibraryFixture {
protected:
    QuellarPtr<SourceStreamBufferInterface> Attach(SourceHandle& source)
    {
        auto block = Create<SourceStreamBufferInterface>();
        EXPECT_TRUE(block);
        EXPECT_EQ(block->SetSource(source.view()), 0);
        return block;
    }
};

TEST_F(BlockBufferTest, LoadsAlignedBlocksFromASeekableSource)
{
    const Bytes data = Pattern(100000);
    SourceHandle source(data);
    source->seekable = true;
    auto block = Attach(source);
    EXPECT_EQ(block->GetSourceKind(), 1);
    EXPECT_EQ(QueryAs<SeekableStreamInterface>(block)->GetSize(), 100000);
    EXPECT_EQ(QueryAs<SeekableStreamInterface>(block)->Seek(0), -24);

    int32_t available = 0;
    const uint8_t* pointer = nullptr;
    // Position 5000 lies in the 2048-byte block that starts at 2 * 2048 = 4096 and ends at 6144.
    // What is handed out runs to the block's end, 6144 - 5000 = 1144 bytes, not just the 10 asked
    // for.
    ASSERT_EQ(block->GetData(5000, 10, &available, &pointer), 0);
    EXPECT_EQ(source->lastReadPosition, 4096);
    EXPECT_EQ(source->lastReadSize, 2048);
    EXPECT_EQ(available, 1144);
    EXPECT_TRUE(std::equal(pointer, pointer + available, data.begin() + 5000));
    const uint8_t* blockStart = nullptr;
    ASSERT_EQ(block->GetData(4096, 1, &available, &blockStart), 0);
    EXPECT_EQ(available, 2048);
    EXPECT_EQ(pointer, blockStart + 904) << "the block loaded at 4096 answered";

    for (const auto& [position, size] : { std::pair<int64_t, int32_t> { -1, 10 }, { 0, 0 }, { 100000, 1 },
             { 200000, 1 } }) {
        EXPECT_EQ(block->GetData(position, size, &available, &pointer), -13) << position << " " << size;
    }
    EXPECT_EQ(block->GetData(0, 1, &available, nullptr), -13);
    EXPECT_EQ(block->SetBlockSize(4096), -11);
}

TEST_F(BlockBufferTest, AnyRequestSequenceOnASeekableSourceGivesTheSourceBytes)
{
    const Bytes data = Pattern(300000);
    SourceHandle source(data);
    source->seekable = true;
    source->piece = 5000;
    auto block = Attach(source);
    std::mt19937 random(7);
    for (int i = 0; i < 400; ++i) {
        const int64_t position = random() % data.size();
        // Every third request may ask for up to 200000 bytes, the others for up to 3000, to mix
        // long spans with short ones. The 1 is added because a size of 0 is refused.
        const int32_t size = 1 + static_cast<int32_t>(random() % (i % 3 == 0 ? 200000 : 3000));
        int32_t available = 0;
        const uint8_t* pointer = nullptr;
        ASSERT_EQ(block->GetData(position, size, &available, &pointer), 0) << position << " " << size;
        ASSERT_GT(available, 0);
        ASSERT_LE(position + available, static_cast<int64_t>(data.size()));
        ASSERT_TRUE(std::equal(pointer, pointer + available, data.begin() + position)) << position << " " << size;
    }
}

TEST_F(BlockBufferTest, SkipsAForwardOnlySourceAndRefusesToGoBack)
{
    const Bytes data = Pattern(140000);
    SourceHandle source(data);
    auto block = Attach(source);
    EXPECT_EQ(block->GetSourceKind(), 2);
    int32_t available = 0;
    const uint8_t* pointer = nullptr;
    ASSERT_EQ(block->GetData(0, 100, &available, &pointer), 0);
    EXPECT_TRUE(std::equal(pointer, pointer + 100, data.begin()));
    // These bytes end at 133000, and the block that covers them ends at 65 * 2048 = 133120, which
    // is where the later read goes on without a skip.
    ASSERT_EQ(block->GetData(131000, 2000, &available, &pointer), 0);
    EXPECT_GE(available, 2000);
    EXPECT_TRUE(std::equal(pointer, pointer + 2000, data.begin() + 131000));
    EXPECT_GT(source->skips, 0);
    EXPECT_EQ(block->GetData(0, 10, &available, &pointer), -24);

    const int32_t skips = source->skips;
    ASSERT_EQ(block->GetData(133120, 100, &available, &pointer), 0);
    EXPECT_TRUE(std::equal(pointer, pointer + 100, data.begin() + 133120));
    EXPECT_EQ(source->skips, skips) << "reading on from the block's end skips nothing";

    // Past the end of a source whose size is unknown there is nothing to point at.
    EXPECT_EQ(block->GetData(139990, 100, &available, &pointer), 0);
    EXPECT_EQ(available, 10);
    // The pointer still holds the address from the request before, so the null below shows that
    // the failing call clears it.
    EXPECT_EQ(block->GetData(150000, 100, &available, &pointer), -4);
    EXPECT_EQ(pointer, nullptr);
}

TEST_F(BlockBufferTest, ReportsItsStateWithoutASource)
{
    auto block = Create<SourceStreamBufferInterface>();
    int32_t available = 0;
    const uint8_t* pointer = nullptr;
    EXPECT_EQ(block->GetSourceKind(), 3);
    EXPECT_EQ(block->GetData(0, 1, &available, &pointer), -11);
    EXPECT_EQ(block->SetSource(nullptr), -13);
    EXPECT_EQ(block->SetBlockSize(0), -13);
    EXPECT_EQ(block->SetBlockSize(3000), 0);
    EXPECT_EQ(QueryAs<SeekableStreamInterface>(block)->GetSize(), -1);

    auto buffer = MakeBuffer(Pattern(10));
    ASSERT_EQ(block->SetSource(buffer.get()), 0);
    EXPECT_EQ(block->GetSourceKind(), 0) << "a data buffer reads at positions";
}

} // namespace
