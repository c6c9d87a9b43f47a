/*
 * Checks a page cache placed over a stream source: page loads and eviction, seeking and peeking,
 * refused input, and a worker that loads pages ahead of a forward reader. CountingSource makes its
 * bytes from their position with ByteAt, so a read can be compared with Expected wherever it
 * lands, and it logs reads and seeks that reach it. RecordingListener logs the page loads the
 * cache reports. The worker tests set the prefetch parameter to 1, attach a source, move the
 * fixture's clock and then read pages in order; what the worker does is awaited with Eventually,
 * as it runs on its own thread.
 */
#include "kernel/services/Create.h"
#include "kernel/thread/GarbageCollector.h"
#include "services/stream/QuellarSourceDocumentCache.h"
#include "services/stream/StreamAdapterInterfaces.h"
#include "tests/services/ServicesLibraryFixture.h"
#include "tests/support/Eventually.h"
#include "tests/support/VirtualSlot.h"

#include <atomic>
#include <map>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace quellar::testing {
namespace {

// The low byte of position * 131 runs through all 256 values, as 131 is odd, and position >> 9
// shifts the sequence every 512 bytes. The first byte of page 1 is 128 (65536 >> 9) where that of
// page 0 is 0, so a page served in place of its neighbour is noticed.
uint8_t ByteAt(int64_t position)
{
    return static_cast<uint8_t>(position * 131 + (position >> 9));
}

std::vector<uint8_t> Expected(int64_t position, int32_t size)
{
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    for (int32_t i = 0; i < size; ++i)
        bytes[static_cast<size_t>(i)] = ByteAt(position + i);
    return bytes;
}

// A seekable source that can only read forward, of a size that may grow. It records where each
// read began and how much it asked for.
class CountingSource final
    : public ObjectBase
    , public ReadStreamInterface
    , public SeekableStreamInterface {
public:
    explicit CountingSource(int64_t size, bool seekable = true)
        : ReadStreamInterface(ownRefBlock())
        , SeekableStreamInterface(ownRefBlock())
        , size_(size)
        , seekable_(seekable)
    {
    }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        if (id == ReadStreamInterface::kId || id == kAnyInterfaceId)
            return static_cast<ReadStreamInterface*>(this);
        if (id == SeekableStreamInterface::kId && seekable_)
            return static_cast<SeekableStreamInterface*>(this);
        return nullptr;
    }

    ResultCode Read(void* buffer, int32_t size, int32_t* count) override
    {
        std::lock_guard<std::mutex> guard(mutex_);
        *count = 0;
        // The start of the read decides, so one that begins below failFrom_ may run past it.
        // Neither failing nor stalled reads reach requests_, so Loads counts the reads that got as
        // far as asking for data.
        const int64_t failFrom = failFrom_.load();
        if (failFrom >= 0 && position_ >= failFrom)
            return Result::Failed;
        if (stalls_ > 0) {
            --stalls_;
            return Result::PartialRead;
        }
        requests_.emplace_back(position_, size);
        const int64_t n = std::min<int64_t>(size, size_.load() - position_);
        if (n <= 0)
            return Result::EndOfData;
        for (int64_t i = 0; i < n; ++i)
            static_cast<uint8_t*>(buffer)[i] = ByteAt(position_ + i);
        position_ += n;
        *count = static_cast<int32_t>(n);
        return Result::Ok;
    }

    int64_t GetSize() override { return size_.load(); }
    ResultCode Seek(int64_t position) override
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // Logged before the range check, so that Seeks shows refused positions too;
        // TheWorkerNeverAsksForPagesPastTheEnd depends on this.
        seeks_.push_back(position);
        if (position < 0 || position > size_.load())
            return Result::Failed;
        position_ = position;
        return Result::Ok;
    }
    int64_t GetPosition() override
    {
        std::lock_guard<std::mutex> guard(mutex_);
        return position_;
    }

    void Grow(int64_t size) { size_.store(size); }
    // Reads from `position` on fail (-1: none do).
    void FailFrom(int64_t position) { failFrom_.store(position); }
    // The next `reads` reads deliver nothing yet, as a network source does before its reply comes.
    void Stall(int reads)
    {
        std::lock_guard<std::mutex> guard(mutex_);
        stalls_ = reads;
    }
    std::vector<std::pair<int64_t, int32_t>> Requests()
    {
        std::lock_guard<std::mutex> guard(mutex_);
        return requests_;
    }
    std::vector<int64_t> Seeks()
    {
        std::lock_guard<std::mutex> guard(mutex_);
        return seeks_;
    }
    // How often a read began at each position.
    std::map<int64_t, int> Loads()
    {
        std::map<int64_t, int> loads;
        for (const auto& request : Requests())
            ++loads[request.first];
        return loads;
    }

private:
    // Guards the position, the stall count and both logs, which the test and the worker may use at
    // once. The size and the failure limit are atomic instead, as tests change them while reads
    // are running.
    std::mutex mutex_;
    std::atomic<int64_t> size_;
    std::atomic<int64_t> failFrom_{-1};
    bool seekable_;
    int stalls_ = 0;
    int64_t position_ = 0;
    std::vector<std::pair<int64_t, int32_t>> requests_;
    std::vector<int64_t> seeks_;
};

// Records the page shift and every page load; may drop a reference it was given when a load
// comes on another thread than the test's.
class RecordingListener final
    : public ObjectBase
    , public DocumentCacheListener {
public:
    RecordingListener()
        : DocumentCacheListener(ownRefBlock())
    {
    }
    ~RecordingListener() override
    {
        if (destroyed)
            destroyed->store(true);
    }
    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        return id == kAnyInterfaceId ? static_cast<DocumentCacheListener*>(this) : nullptr;
    }
    ResultCode OnPageShift(int32_t value) override
    {
        shift = value;
        return Result::Ok;
    }
    ResultCode OnListenerOperation3() override { return Result::NotImplemented; }
    ResultCode OnListenerOperation4() override { return Result::NotImplemented; }
    ResultCode OnPageLoaded(const uint8_t* data, int32_t pageIndex) override
    {
        // Declared outside the guarded block so that the reference is released after the mutex is
        // unlocked. It may be the last one to the cache, which then lets go of this listener, and
        // a mutex must not be destroyed while it is held.
        QuellarPtr<> dropped;
        {
            std::lock_guard<std::mutex> guard(mutex);
            loads.emplace_back(data, pageIndex);
            // Loads caused by the test's own reads arrive here too, on the test's thread, and must
            // leave the reference in place.
            if (std::this_thread::get_id() != testThread)
                dropped = std::move(heldOwner);
        }
        return Result::Ok;
    }

    std::mutex mutex;
    int32_t shift = -1;
    std::vector<std::pair<const uint8_t*, int32_t>> loads;
    QuellarPtr<> heldOwner;
    std::thread::id testThread = std::this_thread::get_id();
    std::atomic<bool>* destroyed = nullptr;
};

class SourceDocumentCacheTest : public ServicesLibraryFixture {
protected:
    void SetUp() override
    {
        ServicesLibraryFixture::SetUp();
        cache = Create<SourceDocumentCacheInterface>();
        ASSERT_TRUE(cache);
        seekable = QueryAs<SeekableStreamInterface>(cache);
        info = QueryAs<StreamInfoInterface>(cache);
        ASSERT_TRUE(seekable && info);
    }

    void TearDown() override
    {
        // The three pointers refer to one cache, which can die only when the last of them is
        // cleared. The sources go afterwards, since the worker may be reading from one until the
        // cache is gone.
        cache = nullptr;
        seekable = nullptr;
        info = nullptr;
        sources.clear();
        ServicesLibraryFixture::TearDown();
    }

    // The fixture keeps the source alive.
    CountingSource* Make(int64_t size, bool seekableSource = true)
    {
        auto* source = new CountingSource(size, seekableSource);
        sources.emplace_back(static_cast<ReadStreamInterface*>(source));
        return source;
    }

    CountingSource* Attach(int64_t size)
    {
        CountingSource* source = Make(size);
        EXPECT_EQ(cache->SetSource(static_cast<ReadStreamInterface*>(source)), 0);
        return source;
    }

    std::vector<uint8_t> ReadAt(int64_t position, int32_t size)
    {
        std::vector<uint8_t> out(static_cast<size_t>(size));
        EXPECT_EQ(cache->ReadAt(out.data(), size, position), 0) << position;
        return out;
    }

    QuellarPtr<SourceDocumentCacheInterface> cache;
    QuellarPtr<SeekableStreamInterface> seekable;
    QuellarPtr<StreamInfoInterface> info;
    std::vector<QuellarPtr<ReadStreamInterface>> sources;
};

TEST_F(SourceDocumentCacheTest, AnswersItsViewsInTheSlotOrder)
{
    for (InterfaceId id : {186, 188, 190, 195, 205, 189, 206, 283, 19})
        EXPECT_TRUE(cache->QueryInterface(id)) << id;
    EXPECT_EQ(info->GetKind(), StreamInfoInterface::kKindStored);
    // The numbers are positions in the virtual tables, so adding or moving a virtual method ahead
    // of a listed one fails here.
    ExpectSlots({
        Slot("Read", &SourceDocumentCacheInterface::Read, 2),
        Slot("BytesSinceSaved", &SourceDocumentCacheInterface::BytesSinceSaved, 7),
        Slot("ReadAt", &SourceDocumentCacheInterface::ReadAt, 8),
        Slot("ResetCache", &SourceDocumentCacheInterface::ResetCache, 9),
        Slot("SetReadHint", &SourceDocumentCacheInterface::SetReadHint, 13),
        Slot("SetSource", &SourceDocumentCacheInterface::SetSource, 14),
        Slot("SetListener", &SourceDocumentCacheInterface::SetListener, 15),
        Slot("OnPageShift", &DocumentCacheListener::OnPageShift, 2),
        Slot("OnPageLoaded", &DocumentCacheListener::OnPageLoaded, 5),
    });
}

TEST_F(SourceDocumentCacheTest, AReadAcrossAPageBoundaryTouchesBothPages)
{
    Attach(200'000);
    QuellarPtr<RecordingListener> listener(new RecordingListener);
    ASSERT_EQ(cache->SetListener(listener.get()), 0);
    EXPECT_EQ(listener->shift, 16);
    // Bytes 65500 to 65535, 36 of them, come from page 0 and the other 64 from page 1. The shift
    // of 16 reported above is the page size as a power of two: 1 << 16 = 65536.
    EXPECT_EQ(ReadAt(65'500, 100), Expected(65'500, 100));
    ASSERT_EQ(listener->loads.size(), 2u);
    EXPECT_EQ(listener->loads[0].second, 0);
    EXPECT_EQ(listener->loads[1].second, 1);
    EXPECT_EQ(cache->GetCachedBytes(), 2 * 65'536);
    EXPECT_EQ(ReadAt(65'530, 10), Expected(65'530, 10));
    EXPECT_EQ(listener->loads.size(), 2u) << "served from the cache";
}

TEST_F(SourceDocumentCacheTest, TheLastPageHoldsTheRestAndReadsStopAtTheEnd)
{
    auto source = Attach(70'000);
    EXPECT_EQ(ReadAt(65'536, 10), Expected(65'536, 10));
    // Page 1 holds 70000 - 65536 = 4464 bytes, and the source is asked for just that many, not for
    // a full page.
    EXPECT_EQ(source->Requests().back(), std::make_pair(int64_t{65'536}, 4'464));
    ASSERT_EQ(seekable->Seek(69'990), 0);
    std::vector<uint8_t> out(100);
    int32_t count = -1;
    EXPECT_EQ(cache->Read(out.data(), 100, &count), 0);
    EXPECT_EQ(count, 10);
    out.resize(10);
    EXPECT_EQ(out, Expected(69'990, 10));
    EXPECT_EQ(cache->Read(out.data(), 100, &count), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(info->IsEnd(0), 1);
    EXPECT_EQ(cache->ReadAt(out.data(), 11, 69'990), Result::Failed) << "beyond the size";
}

TEST_F(SourceDocumentCacheTest, ASourceThatHasNothingYetIsWaitedFor)
{
    auto source = Attach(70'000);
    source->Stall(3);
    EXPECT_EQ(ReadAt(100, 1'000), Expected(100, 1'000));
    std::vector<uint8_t> out(10);
    // The read above cached page 0, so the next one asks for page 1 and has to go to the source.
    // Three empty answers were retried, but a thousand are more than the cache waits through.
    source->Stall(1'000);
    EXPECT_EQ(cache->ReadAt(out.data(), 10, 65'536), Result::Failed) << "nothing for long hands the wait back";
    source->Stall(0);
    source->FailFrom(65'536);
    EXPECT_EQ(cache->ReadAt(out.data(), 10, 65'536), Result::Failed) << "a failure still ends the load";
}

TEST_F(SourceDocumentCacheTest, SeekPeekAndRewind)
{
    Attach(70'000);
    EXPECT_EQ(seekable->Seek(70'000), 0);
    EXPECT_EQ(seekable->Seek(70'001), Result::Failed);
    EXPECT_EQ(seekable->Seek(-1), Result::Failed);
    ASSERT_EQ(seekable->Seek(100), 0);
    int32_t count = 0;
    uint8_t* pointer = nullptr;
    // The 15 is an alignment mask: the pointer's low four bits must be 0, making it a multiple of
    // 16. A peek leaves the position at 100 and stays open until ReleasePeek, so a second Peek
    // before that is refused.
    ASSERT_EQ(info->Peek(10, &count, &pointer, 15), 0);
    EXPECT_EQ(count, 10);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(pointer) & 15, 0u);
    EXPECT_EQ(std::vector<uint8_t>(pointer, pointer + 10), Expected(100, 10));
    EXPECT_EQ(seekable->GetPosition(), 100);
    EXPECT_EQ(info->Peek(10, &count, &pointer, 0), Result::Failed);
    info->ReleasePeek();
    EXPECT_EQ(info->Peek(10, &count, &pointer, 0), 0);
    info->ReleasePeek();

    cache->SavePosition();
    int32_t skipped = 0;
    EXPECT_EQ(info->Skip(50, &skipped), 0);
    EXPECT_EQ(cache->BytesSinceSaved(), 50);
    // The position is 150, so going back 200 would land at -50, and going back -70000 at 70150,
    // past the size of 70000. Neither refusal moves it.
    EXPECT_EQ(cache->SeekBack(200), Result::Failed);
    // A negative distance would move past the end, where the available count turns negative.
    EXPECT_EQ(cache->SeekBack(-70'000), Result::Failed);
    EXPECT_EQ(cache->GetPosition(), 150);
    EXPECT_EQ(cache->SeekBack(20), 0);
    EXPECT_EQ(cache->GetPosition(), 130);
    EXPECT_EQ(info->GetAvailable(), 70'000 - 130);
}

TEST_F(SourceDocumentCacheTest, APageSizeWithoutAShiftReadsTheSameBytes)
{
    // Over a source that reads at positions too (QuellarMemoryBuffer answers 188).
    const std::vector<uint8_t> whole = Expected(0, 400'000);
    auto memory = Create<MemoryBufferInterface>();
    ASSERT_TRUE(memory);
    memory->SetBlock(whole.data(), static_cast<int32_t>(whole.size()));
    std::mt19937 random(3);
    for (int32_t pageSize : {65'536, 50'000}) {
        for (bool sequential : {false, true}) {
            ASSERT_EQ(cache->SetParameters(8, pageSize, 0, 1), 0);
            CountingSource* source = Make(400'000);
            cache->SetSource(sequential ? static_cast<InterfaceView*>(static_cast<ReadStreamInterface*>(source))
                                        : static_cast<InterfaceView*>(memory.get()));
            for (int i = 0; i < 40; ++i) {
                // The position is at most 389999 and the size at most 9999, so a read ends by
                // 399998 and stays inside the 400000 bytes. A size of 0 can occur and must
                // succeed.
                const int64_t position = random() % 390'000;
                const auto size = static_cast<int32_t>(random() % 10'000);
                EXPECT_EQ(ReadAt(position, size), Expected(position, size)) << pageSize << " " << position;
            }
        }
    }
    // The block and its memory buffer are locals that end before TearDown releases the cache, so
    // the cache is detached from them here.
    cache->SetSource(nullptr);
}

TEST_F(SourceDocumentCacheTest, ANewPageSizeNeverServesPagesOfTheOldOne)
{
    for (bool sequential : {false, true}) {
        const std::vector<uint8_t> whole = Expected(0, 4096);
        auto memory = Create<MemoryBufferInterface>();
        ASSERT_TRUE(memory);
        memory->SetBlock(whole.data(), static_cast<int32_t>(whole.size()));
        ASSERT_EQ(cache->SetParameters(8, 128, 0, 1), 0);
        cache->SetSource(sequential ? static_cast<InterfaceView*>(static_cast<ReadStreamInterface*>(Make(4096)))
                                    : static_cast<InterfaceView*>(memory.get()));
        ASSERT_EQ(ReadAt(128, 128), Expected(128, 128)) << "page 1 of 128 bytes cached";
        // No ResetCache: page 1 of 64 bytes holds 64..127, not what the cached page 1 holds.
        ASSERT_EQ(cache->SetParameters(8, 64, 0, 1), 0);
        // Serving the old page 1 would give ByteAt(128) = 128 as the first byte, where ByteAt(64)
        // = 192 is due.
        EXPECT_EQ(ReadAt(64, 64), Expected(64, 64)) << sequential;
        EXPECT_EQ(ReadAt(100, 200), Expected(100, 200)) << sequential;
        cache->SetSource(nullptr);
    }
}

TEST_F(SourceDocumentCacheTest, EvictedPagesAreReused)
{
    Attach(12 * 65'536);
    QuellarPtr<RecordingListener> listener(new RecordingListener);
    ASSERT_EQ(cache->SetListener(listener.get()), 0);
    for (int page = 0; page <= 9; ++page)
        ReadAt(int64_t{page} * 65'536, 1);
    // Ten pages were read with a capacity of 8, and nine stay counted. Page 0's memory is kept for
    // reuse, so page 10 is loaded at the same address. Every page is loaded once and in order up
    // to there, so loads[n] belongs to page n.
    EXPECT_EQ(cache->GetCachedBytes(), 9 * 65'536) << "page 0 went to the free pages";
    ReadAt(10 * 65'536, 1);
    ASSERT_EQ(listener->loads.size(), 11u);
    EXPECT_EQ(listener->loads[10].first, listener->loads[0].first) << "page 10 in page 0's memory";
    EXPECT_EQ(ReadAt(0, 100), Expected(0, 100)) << "page 0 loaded again";
}

TEST_F(SourceDocumentCacheTest, TheListenerNeedsAPowerOfTwoPageSize)
{
    QuellarPtr<RecordingListener> listener(new RecordingListener);
    ASSERT_EQ(cache->SetParameters(8, 50'000, 0, 1), 0);
    // A size of 50000 has no shift to report, so the listener is refused without a call to
    // OnPageShift and keeps its -1. With 4096 the shift is 12, as 1 << 12 = 4096.
    EXPECT_EQ(cache->SetListener(listener.get()), Result::Failed);
    EXPECT_EQ(listener->shift, -1);
    ASSERT_EQ(cache->SetParameters(8, 4'096, 0, 1), 0);
    EXPECT_EQ(cache->SetListener(listener.get()), 0);
    EXPECT_EQ(listener->shift, 12);
}

TEST_F(SourceDocumentCacheTest, BadInputIsRefused)
{
    CountingSource* unseekable = Make(1'000, false);
    EXPECT_EQ(cache->SetSource(static_cast<ReadStreamInterface*>(unseekable)), 0);
    std::vector<uint8_t> out(10);
    int32_t count = -1;
    EXPECT_EQ(cache->Read(out.data(), 10, &count), Result::Failed);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(cache->ReadAt(out.data(), 10, 0), Result::Failed);
    EXPECT_EQ(seekable->GetSize(), 0);

    Attach(1'000);
    EXPECT_EQ(cache->Read(out.data(), -1, &count), Result::Failed);
    EXPECT_EQ(cache->ReadAt(out.data(), 10, -1), Result::Failed);
    EXPECT_EQ(cache->ReadAt(out.data(), -10, 10), Result::Failed);
    EXPECT_EQ(info->Peek(-1, &count, nullptr, 0), Result::Failed);
    uint8_t* pointer = nullptr;
    EXPECT_EQ(info->Peek(10, &count, &pointer, -2), Result::InvalidArgument);
    EXPECT_EQ(info->Peek(10, &count, &pointer, 0x7FFFFFFF), Result::InvalidArgument);

    struct Case {
        int32_t capacity;
        int32_t pageSize;
        int32_t alignment;
    };
    for (const Case& c : {Case {-1, 4'096, 1}, Case {8, 0, 1}, Case {8, -4'096, 1}, Case {8, 4'096, -1},
             Case {8, 4'096, 31}}) {
        // One value is bad in each case. The prefetch of 1 passed along is acceptable by itself,
        // so finding 0 afterwards shows that a refused call stores none of its values.
        EXPECT_EQ(cache->SetParameters(c.capacity, c.pageSize, 1, c.alignment), Result::InvalidArgument);
        int32_t capacity = 0;
        int32_t pageSize = 0;
        int32_t prefetch = -1;
        int32_t alignment = 0;
        cache->GetParameters(&capacity, &pageSize, &prefetch, &alignment);
        EXPECT_EQ(capacity, 8);
        EXPECT_EQ(pageSize, 65'536);
        EXPECT_EQ(prefetch, 0);
        EXPECT_EQ(alignment, 1);
    }
    EXPECT_EQ(ReadAt(0, 1'000), Expected(0, 1'000));
}

TEST_F(SourceDocumentCacheTest, TheWorkerLoadsThePagesAheadOfAForwardReader)
{
    ASSERT_EQ(cache->SetParameters(8, 65'536, 1, 1), 0);
    auto source = Attach(20 * 65'536);
    clock.Advance(5'001);
    for (int page = 0; page <= 3; ++page)
        ReadAt(int64_t{page} * 65'536, 10);
    // Reading pages 0 to 3 makes a run of 4 that ends at page 3, so the worker goes on with as
    // many pages again, 4 to 7. The reader never asked for these, so their loads can only be the
    // worker's.
    ASSERT_TRUE(Eventually([&] {
        const auto loads = source->Loads();
        return loads.count(4 * 65'536) && loads.count(5 * 65'536) && loads.count(6 * 65'536) && loads.count(7 * 65'536);
    }));
    for (const auto& load : source->Loads())
        EXPECT_LT(load.first, 8 * 65'536) << "last 3, run 4: pages up to 7";
}

// Near the end the pages ahead run past it: those are never asked of the source (over HTTP, a
// range past the end).
TEST_F(SourceDocumentCacheTest, TheWorkerNeverAsksForPagesPastTheEnd)
{
    ASSERT_EQ(cache->SetParameters(8, 65'536, 1, 1), 0);
    // Eight full pages and a page 8 of 100 bytes. Page 9 would start at 9 * 65536 = 589824, past
    // the size of 524388.
    const int64_t size = 8 * 65'536 + 100;
    auto source = Attach(size);
    clock.Advance(5'001);
    for (int page = 0; page <= 5; ++page)
        ReadAt(int64_t{page} * 65'536, 10);
    // Last 5, run 6: the pass loads pages 6 to 8 and would go on to 9.
    ASSERT_TRUE(Eventually([&] { return source->Loads().count(8 * 65'536) > 0; }));
    EXPECT_EQ(ReadAt(8 * 65'536 + 90, 10), Expected(8 * 65'536 + 90, 10));
    // Letting the cache go waits for the worker's pass to end.
    cache = nullptr;
    seekable = nullptr;
    info = nullptr;
    // Seeks are checked rather than Loads: the source refuses a seek past its end, so no read
    // would be logged at that position.
    for (const int64_t position : source->Seeks())
        EXPECT_LT(position, size);
}

TEST_F(SourceDocumentCacheTest, NoWorkerBeforeFiveSeconds)
{
    ASSERT_EQ(cache->SetParameters(8, 65'536, 1, 1), 0);
    auto source = Attach(20 * 65'536);
    clock.Advance(5'000);
    for (int page = 0; page <= 3; ++page)
        ReadAt(int64_t{page} * 65'536, 10);
    // At exactly 5000 the worker is not yet due, so the 4 loads are the reader's own.
    EXPECT_EQ(source->Loads().size(), 4u);
}

// The last reference dropped on the worker itself, from a listener: the worker goes to the
// collector instead of joining itself.
TEST_F(SourceDocumentCacheTest, TheLastReleaseOnTheWorkerHandsItToTheCollector)
{
    std::atomic<bool> listenerGone{false};
    {
        ASSERT_EQ(cache->SetParameters(8, 65'536, 1, 1), 0);
        auto source = Attach(20 * 65'536);
        // The worker cannot load ahead until the test has let go.
        source->FailFrom(4 * 65'536);
        QuellarPtr<RecordingListener> listener(new RecordingListener);
        listener->destroyed = &listenerGone;
        ASSERT_EQ(cache->SetListener(listener.get()), 0);
        clock.Advance(5'001);
        for (int page = 0; page <= 3; ++page)
            ReadAt(int64_t{page} * 65'536, 10);
        {
            std::lock_guard<std::mutex> guard(listener->mutex);
            // From here the listener keeps the cache alive and the cache keeps the listener. The
            // cycle ends when a page load on the worker reaches OnPageLoaded, which moves
            // heldOwner out. The lock is needed because that call comes from another thread.
            listener->heldOwner = QuellarPtr<>(static_cast<SourceDocumentCacheInterface*>(cache.get()));
        }
        cache = nullptr;
        seekable = nullptr;
        info = nullptr;
        // Page 4 can load from here on. Lifting the limit before the test's pointers were cleared
        // could let the worker drop heldOwner first, and the last release would then fall on the
        // test's thread.
        source->FailFrom(-1);
    }
    // Once the block has ended, the cache holds the last reference to the listener, so the
    // listener's end shows that the cache is gone.
    ASSERT_TRUE(Eventually([&] { return listenerGone.load(); })) << "the cache died on its worker";
    // A thread cannot join itself, so the worker that was handed over is collected from the test's
    // thread.
    services().Collector()->Collect();
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// Sanitizer builds run much slower, so they make fewer reads.
constexpr int kStressReads = 1'500;
#else
constexpr int kStressReads = 6'000;
#endif

TEST_F(SourceDocumentCacheTest, StressThreeReadersAndTheWorkerOverAGrowingSource)
{
    ASSERT_EQ(cache->SetParameters(8, 4'096, 1, 1), 0);
    auto source = Attach(64 * 4'096);
    clock.Advance(6'000);
    std::atomic<bool> stop{false};
    std::thread growing([&] {
        int64_t size = 64 * 4'096;
        while (!stop.load()) {
            // Pacing only: the size keeps growing for as long as the test runs.
            size += 1'000;
            source->Grow(size);
            clock.Advance(1);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    std::atomic<int> failures{0};
    std::atomic<int> reads{0};
    std::atomic<bool> readersStop{false};
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r) {
        readers.emplace_back([&, r] {
            std::mt19937 random(static_cast<uint32_t>(r + 10));
            std::vector<uint8_t> out(3 * 4'096);
            int64_t position = 0;
            while (!readersStop.load()) {
                ++reads;
                const int64_t size = seekable->GetSize();
                const auto n = static_cast<int32_t>(random() % out.size());
                // A read normally goes on where the last one ended, which gives the worker a
                // forward run. About one in 50 jumps, as does a read that would pass the size. The
                // max keeps the modulo from dividing by 0. The size was taken before the read, and
                // as the source only grows the range stays valid.
                if (random() % 50 == 0 || position + n > size)
                    position = static_cast<int64_t>(random() % static_cast<uint64_t>(std::max<int64_t>(size - n, 1)));
                if (cache->ReadAt(out.data(), n, position) != 0) {
                    ++failures;
                    continue;
                }
                for (int32_t k = 0; k < n; ++k) {
                    if (out[static_cast<size_t>(k)] != ByteAt(position + k)) {
                        ++failures;
                        break;
                    }
                }
                position += n;
            }
        });
    }
    // Two size updates by the worker, so that readers also read pages the source grew by.
    int64_t grown = 0;
    // EXPECT and not ASSERT, here and below: returning early would destroy std::thread objects
    // that are still joinable, which ends the process. The first larger size is kept in grown, and
    // the second wait needs one beyond it.
    EXPECT_TRUE(Eventually([&] { return (grown = seekable->GetSize()) > 64 * 4'096; }));
    EXPECT_TRUE(Eventually([&] { return seekable->GetSize() > grown && reads.load() >= 3 * kStressReads; }));
    // The readers are stopped and joined first, so that the source keeps growing until their last
    // read is done.
    readersStop = true;
    for (std::thread& reader : readers)
        reader.join();
    stop = true;
    growing.join();
    EXPECT_EQ(failures.load(), 0);
}

} // namespace
} // namespace quellar::testing
