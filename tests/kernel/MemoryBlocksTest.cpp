#include "kernel/memory/ChunkPool.h"
#include "kernel/memory/CowArray.h"
#include "kernel/memory/QuellarMemBlock.h"
#include "tests/support/ServicesFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

using namespace quellar;

namespace {

class QuellarMemBlockTest : public quellar::testing::ServicesFixture { };
class CowArrayTest : public quellar::testing::ServicesFixture { };
class ChunkPoolTest : public quellar::testing::ServicesFixture { };

constexpr int32_t kMiB = 1'048'576;

std::string Text(const QuellarMemBlock& block)
{
    return std::string(reinterpret_cast<const char*>(block.data()), static_cast<size_t>(block.size()));
}

uint16_t* Elements16(CowArray* array)
{
    return reinterpret_cast<uint16_t*>(array->elements());
}

// Appends 1 .. length from the start the way a text builder does: each element with the 0
// terminator after it, the length kept in step (copies move only length + 1 elements).
void Fill16(CowArray*& array, int32_t length)
{
    for (int32_t i = 0; i < length; ++i) {
        ASSERT_TRUE(CowArray::MakeUnique(array, i + 1, 2));
        Elements16(array)[i] = static_cast<uint16_t>(i + 1);
        Elements16(array)[i + 1] = 0;
        array->length = i + 1;
    }
}

// The same contents written straight into a buffer known to hold them.
void Write16(CowArray* array, int32_t length)
{
    for (int32_t i = 0; i <= length; ++i)
        Elements16(array)[i] = static_cast<uint16_t>(i < length ? i + 1 : 0);
    array->length = length;
}

void ExpectFilled16(CowArray* array, int32_t length)
{
    ASSERT_EQ(array->length, length);
    for (int32_t i = 0; i <= length; ++i)
        ASSERT_EQ(Elements16(array)[i], i < length ? i + 1 : 0) << "element " << i;
}

} // namespace

TEST_F(QuellarMemBlockTest, ExactFirstBlockSwitchesToPowersOfTwoOnItsFirstGrowth)
{
    QuellarMemBlock block;
    ASSERT_TRUE(block.Init(0, QuellarMemBlock::kExactFirst));
    EXPECT_EQ(block.capacity(), 16);

    ASSERT_TRUE(block.Resize(17));
    std::memset(block.data(), 0x5A, 17);
    EXPECT_EQ(block.capacity(), 33);
    EXPECT_EQ(block.flags(), QuellarMemBlock::kPowerOfTwo);

    ASSERT_TRUE(block.Resize(40));
    EXPECT_EQ(block.capacity(), 64);
    EXPECT_EQ(std::count(block.data(), block.data() + 17, 0x5A), 17) << "contents survive growth";

    ASSERT_TRUE(block.Resize(10));
    EXPECT_EQ(block.capacity(), 64);
    EXPECT_EQ(block.size(), 10);
}

TEST_F(QuellarMemBlockTest, ShrinkRules)
{
    struct Case {
        uint32_t flags;
        int32_t capacity;
        int32_t newSize;
        int32_t expectedCapacity;
    };
    const Case cases[] = {
        {4, 4'096, 1'500, 4'096},       // at least a quarter: stays
        {4, 4'096, 1'000, 1'024},
        {6, kMiB, 0, kMiB},             // flag 2 keeps up to 2 MB
        {6, 4 * kMiB, 0, 16},
        {0, 116, 100, 116},             // within 16 bytes of slack
        {0, 2'016, 1'000, 1'016},
        {2, 2'016, 1'000, 2'016},
        {0, 1'024, 0, 1'024},           // up to 1 KB never shrinks
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "flags " << c.flags << ", capacity " << c.capacity << " -> size "
                                          << c.newSize);
        QuellarMemBlock block;
        ASSERT_TRUE(block.Init(c.capacity - 16, c.flags));
        ASSERT_EQ(block.capacity(), c.capacity);
        block.data()[0] = 0x77;
        const uint8_t* before = block.data();
        ASSERT_TRUE(block.Resize(c.newSize));
        EXPECT_EQ(block.capacity(), c.expectedCapacity);
        EXPECT_EQ(block.size(), c.newSize);
        if (c.expectedCapacity == c.capacity) {
            EXPECT_EQ(block.data(), before);
        } else if (c.newSize > 0) {
            EXPECT_EQ(block.data()[0], 0x77);
        }
    }
}

// A size that is negative or whose allocation no int32 capacity can describe fails and leaves
// the block as it was, rather than wrapping into a small allocation that is then overrun.
TEST_F(QuellarMemBlockTest, SizesBeyondAnInt32CapacityFail)
{
    struct Case {
        const char* name;
        uint32_t flags;
        int32_t size;
    };
    const Case cases[] = {
        {"negative, power of two", QuellarMemBlock::kPowerOfTwo, -16},
        {"negative, exact", 0, -1},
        {"no room for the slack", 0, INT32_MAX - 15},
        {"largest int32", QuellarMemBlock::kPowerOfTwo, INT32_MAX},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QuellarMemBlock block;
        ASSERT_TRUE(block.Init(16, c.flags));
        std::memset(block.data(), 0x33, 16);
        const int32_t capacity = block.capacity();
        EXPECT_FALSE(block.Resize(c.size));
        EXPECT_EQ(block.size(), 16);
        EXPECT_EQ(block.capacity(), capacity);
        EXPECT_FALSE(block.Append("x", c.size > 0 ? c.size : INT32_MAX - 8));
        EXPECT_FALSE(block.Insert(0, INT32_MAX, "x"));
        EXPECT_EQ(block.size(), 16);
        EXPECT_EQ(std::count(block.data(), block.data() + 16, 0x33), 16);
        QuellarMemBlock other;
        EXPECT_FALSE(other.Init(c.size, c.flags));
        EXPECT_EQ(other.data(), nullptr);
        EXPECT_FALSE(other.Assign("x", c.size));
    }
    // The same bound for copy-on-write arrays.
    CowArray* array = CowArray::Create(nullptr, 4, 2);
    ASSERT_NE(array, nullptr);
    EXPECT_EQ(CowArray::Reserve(array, INT32_MAX, 4), nullptr);
    EXPECT_EQ(array->length, 0);
    CowArray::Reserve(array, 0, 2);
}

TEST_F(QuellarMemBlockTest, InitZeroFillsAndInitCopyCopies)
{
    QuellarMemBlock zeroed;
    ASSERT_TRUE(zeroed.Init(5, 3));
    EXPECT_EQ(zeroed.flags(), 3u);
    EXPECT_EQ(zeroed.size(), 5);
    EXPECT_EQ(std::count(zeroed.data(), zeroed.data() + zeroed.capacity(), 0), 21);

    QuellarMemBlock copied;
    ASSERT_TRUE(copied.InitCopy("abcdef", 6));
    EXPECT_EQ(copied.flags(), QuellarMemBlock::kExactFirst);
    EXPECT_EQ(copied.capacity(), 22);
    EXPECT_EQ(Text(copied), "abcdef");
}

TEST_F(QuellarMemBlockTest, AppendInsertErase)
{
    QuellarMemBlock block;
    ASSERT_TRUE(block.Init(0, QuellarMemBlock::kExactFirst));
    ASSERT_TRUE(block.Append("hello", 5));
    ASSERT_TRUE(block.Insert(0, 3, "abc"));
    ASSERT_TRUE(block.Insert(3, 1, "-"));
    EXPECT_EQ(Text(block), "abc-hello");

    // Beyond the capacity: the first growth is still exact, then the block counts in powers of two.
    const std::string tail(100, 'z');
    ASSERT_TRUE(block.Append(tail.data(), 100));
    EXPECT_EQ(Text(block), "abc-hello" + tail);
    EXPECT_EQ(block.capacity(), 125);
    EXPECT_EQ(block.flags(), QuellarMemBlock::kPowerOfTwo);

    block.Erase(1, 3);
    EXPECT_EQ(Text(block).substr(0, 6), "ahello");
    block.Erase(0, block.size());
    EXPECT_EQ(block.size(), 0);
}

// Assign once freed the block before copying, so copying from the block's own bytes read freed
// memory.
TEST_F(QuellarMemBlockTest, AssignFromItsOwnData)
{
    QuellarMemBlock block;
    ASSERT_TRUE(block.InitCopy("0123456789", 10));
    block.Resize(1'000);
    ASSERT_TRUE(block.Assign(block.data() + 2, 5));
    EXPECT_EQ(Text(block), "23456");
    EXPECT_EQ(block.capacity(), 21);
    EXPECT_EQ(block.flags(), QuellarMemBlock::kPowerOfTwo) << "flags unchanged by Assign";
}

TEST_F(CowArrayTest, CallerBufferUntilOutgrown)
{
    alignas(8) uint8_t buffer[120];
    CowArray* array = CowArray::Create(buffer, 60, 2);
    ASSERT_EQ(static_cast<void*>(array), static_cast<void*>(buffer));
    EXPECT_EQ(CowArray::Capacity(array), 104);
    EXPECT_EQ(array->isStatic, 1);
    EXPECT_EQ(array->shareCount, 1);

    Fill16(array, 50); // the terminator is element 50
    ASSERT_TRUE(CowArray::MakeUnique(array, 51, 2));
    EXPECT_EQ(static_cast<void*>(array), static_cast<void*>(buffer));

    uint8_t snapshot[120];
    std::memcpy(snapshot, buffer, sizeof buffer);
    ASSERT_TRUE(CowArray::MakeUnique(array, 52, 2));
    ASSERT_NE(static_cast<void*>(array), static_cast<void*>(buffer));
    EXPECT_EQ(CowArray::Capacity(array), 112); // a 128-byte heap buffer
    EXPECT_EQ(array->isStatic, 0);
    EXPECT_EQ(array->shareCount, 1);
    ExpectFilled16(array, 50);
    EXPECT_EQ(std::memcmp(snapshot, buffer, sizeof buffer), 0) << "the caller's buffer is left as it was";

    EXPECT_EQ(CowArray::Reserve(array, 0, 2), nullptr);
}

TEST_F(CowArrayTest, WritingASharedArrayLeavesTheOtherSharer)
{
    CowArray* first = CowArray::Create(nullptr, 8, 2);
    Fill16(first, 6);
    CowArray* second = CowArray::Share(first);
    EXPECT_EQ(first->shareCount, 2);

    ASSERT_TRUE(CowArray::MakeUnique(second, 2, 2));
    ASSERT_NE(second, first);
    Elements16(second)[2] = 999;

    EXPECT_EQ(first->shareCount, 1);
    ExpectFilled16(first, 6);
    EXPECT_EQ(second->length, 6);
    EXPECT_EQ(Elements16(second)[2], 999);
    EXPECT_EQ(Elements16(second)[6], 0) << "the terminator is copied too";

    CowArray::Reserve(first, 0, 2);
    CowArray::Reserve(second, 0, 2);
}

TEST_F(CowArrayTest, EmptyArrayAndHeapGrowth)
{
    EXPECT_EQ(CowArray::Capacity(nullptr), 0);
    CowArray* array = nullptr;
    ASSERT_TRUE(CowArray::MakeUnique(array, 5, 2)); // room for index + element size elements
    ASSERT_NE(array, nullptr);
    EXPECT_EQ(CowArray::Capacity(array), 16);
    EXPECT_EQ(array->length, 0);

    Fill16(array, 7);
    EXPECT_EQ(CowArray::Capacity(array), 16);
    Fill16(array, 40); // grows through powers of two: 82 + 16 bytes need 128
    EXPECT_EQ(CowArray::Capacity(array), 112);
    ExpectFilled16(array, 40);
    CowArray::Reserve(array, 0, 2);
}

// Writing an early element of a long array once shrank the buffer to fit only that element and
// then copied every element into it.
TEST_F(CowArrayTest, ShrinkingKeepsEveryElement)
{
    CowArray* array = CowArray::Create(nullptr, 1'000, 2);
    ASSERT_EQ(CowArray::Capacity(array), 2'032);
    Write16(array, 100);

    ASSERT_TRUE(CowArray::MakeUnique(array, 0, 2));
    EXPECT_EQ(CowArray::Capacity(array), 240); // 101 elements and the header in 256 bytes
    ExpectFilled16(array, 100);

    Write16(array, 3); // the owner drops the tail
    ASSERT_TRUE(CowArray::MakeUnique(array, 0, 2));
    EXPECT_EQ(CowArray::Capacity(array), 16);
    ExpectFilled16(array, 3);
    CowArray::Reserve(array, 0, 2);
}

TEST_F(ChunkPoolTest, StrideIsTheBlockWordPlusTheRoundedPayload)
{
    struct Case {
        int32_t payload;
        int32_t stride;
    };
    for (const Case c : {Case {0, 16}, Case {1, 16}, Case {8, 16}, Case {9, 24}, Case {40, 48}}) {
        ChunkPool pool(c.payload, 1);
        EXPECT_EQ(pool.stride(), c.stride) << "payload " << c.payload;
    }
}

TEST_F(ChunkPoolTest, BlocksDoubleAndEmptyOnesAreReleasedLazily)
{
    ChunkPool pool(40, 10);
    EXPECT_EQ(pool.chunkCount(0), 16);

    std::vector<void*> chunks;
    const auto allocate = [&](int32_t count) {
        for (int32_t i = 0; i < count; ++i) {
            void* payload = pool.Alloc();
            ASSERT_NE(payload, nullptr);
            std::memset(payload, 0xC3, 40);
            chunks.push_back(payload);
        }
    };
    allocate(16);
    EXPECT_EQ(pool.blockCount(), 1);
    allocate(1);
    ASSERT_EQ(pool.blockCount(), 2);
    EXPECT_EQ(pool.chunkCount(1), 32);
    allocate(31);
    EXPECT_EQ(pool.blockCount(), 2);
    allocate(1);
    ASSERT_EQ(pool.blockCount(), 3);
    EXPECT_EQ(pool.chunkCount(2), 64);
    allocate(63);
    EXPECT_EQ(std::set<void*>(chunks.begin(), chunks.end()).size(), 112u);
    EXPECT_EQ(pool.usedCount(0), 16);
    EXPECT_EQ(pool.usedCount(1), 32);
    EXPECT_EQ(pool.usedCount(2), 64);

    // Chunks come in address order: 0-15 are the first block's, 16-47 the second's, 48-111 the third's.
    for (int32_t i = 16; i < 48; ++i)
        pool.Free(chunks[i]);
    EXPECT_TRUE(pool.compactionPending());
    EXPECT_EQ(pool.blockCount(), 3) << "the first block to empty stays";

    for (int32_t i = 48; i < 111; ++i)
        pool.Free(chunks[i]);
    EXPECT_EQ(pool.blockCount(), 3);
    pool.Free(chunks[111]);
    ASSERT_EQ(pool.blockCount(), 2) << "the second block goes when the third empties";
    EXPECT_EQ(pool.chunkCount(1), 64);
    EXPECT_FALSE(pool.compactionPending());

    // Only live chunks are left on the free list: the third block serves the next 64, then a block
    // of twice its size is added.
    chunks.resize(16);
    allocate(64);
    EXPECT_EQ(pool.blockCount(), 2);
    EXPECT_EQ(pool.usedCount(1), 64);
    allocate(1);
    ASSERT_EQ(pool.blockCount(), 3);
    EXPECT_EQ(pool.chunkCount(2), 128);

    pool.Free(nullptr);
    EXPECT_EQ(pool.usedCount(2), 1);
}

TEST_F(ChunkPoolTest, TheFirstBlockIsNeverReleased)
{
    ChunkPool pool(8, 16);
    std::vector<void*> chunks;
    for (int32_t i = 0; i < 48; ++i)
        chunks.push_back(pool.Alloc());
    ASSERT_EQ(pool.blockCount(), 2);

    for (void* chunk : chunks) // the first block empties (pending), then the second (compaction)
        pool.Free(chunk);
    EXPECT_EQ(pool.blockCount(), 2);
    EXPECT_EQ(pool.usedCount(0), 0);

    for (int32_t i = 0; i < 48; ++i)
        std::memset(pool.Alloc(), 0x11, 8);
    EXPECT_EQ(pool.blockCount(), 2);
}
