#include "services/stream/QuellarSourceDocumentCache.h"

#include "kernel/services/Create.h"
#include "kernel/thread/ReleaseLater.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

namespace quellar {

namespace {

constexpr int32_t kLargestShift = 30;
constexpr int64_t kPrefetchDelay = 50'000'000;
constexpr int32_t kWorkerWaitMs = 250;
constexpr int32_t kRetryMs = 10;
// How long a load waits for a source that answers "fewer bytes" with none: a quarter of a second,
// enough for the reply to a new range to arrive; then the load fails and its caller, which keeps
// its own clock and can be cancelled, decides whether to ask again.
constexpr int32_t kEmptyAnswersWaited = 25;
constexpr int64_t kLargestPeekBlock = int64_t{1} << 30;

int32_t ShiftOf(int32_t pageSize)
{
    if (pageSize < 1 || !std::has_single_bit(static_cast<uint32_t>(pageSize)))
        return -1;
    const int32_t shift = std::countr_zero(static_cast<uint32_t>(pageSize));
    return shift <= kLargestShift ? shift : -1;
}

} // namespace

// One page of the source: its bytes, its index, and the data pointer and valid count it was
// cached with. Written only while one holder owns it; read-only once it is in a page cache.
class DocumentPage final
    : public ObjectBase
    , public InterfaceView {
public:
    DocumentPage()
        : InterfaceView(ownRefBlock())
    {
    }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        return id == kAnyInterfaceId ? static_cast<InterfaceView*>(this) : nullptr;
    }

    static DocumentPage& From(InterfaceView* view) { return *static_cast<DocumentPage*>(view); }

    QuellarMemBlock bytes;
    int32_t index = 0;
    const uint8_t* data = nullptr;
    int32_t valid = 0;
};

namespace {

// Orders the pages of one cache by index; only DocumentPages are ever compared.
class PageComparator final
    : public ObjectBase
    , public ComparatorInterface {
public:
    PageComparator()
        : ComparatorInterface(ownRefBlock())
    {
    }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        return id == ComparatorInterface::kId || id == kAnyInterfaceId ? static_cast<ComparatorInterface*>(this)
                                                                          : nullptr;
    }

    int32_t Compare(InterfaceView* a, InterfaceView* b) override
    {
        if (!a || !b)
            return a == b ? 0 : (a ? 1 : -1);
        const int32_t left = DocumentPage::From(a).index;
        const int32_t right = DocumentPage::From(b).index;
        return left == right ? 0 : (left < right ? -1 : 1);
    }
};

} // namespace

QuellarSourceDocumentCache::QuellarSourceDocumentCache()
    : SourceDocumentCacheInterface(ownRefBlock())
    , StreamInfoInterface(ownRefBlock())
    , ClassInfoView(ownRefBlock())
    , StreamOriginInterface(ownRefBlock())
    , seekable_(*this, ownRefBlock())
    , comparator_(new (std::nothrow) PageComparator)
    , readerProbe_(new (std::nothrow) DocumentPage)
    , workerProbe_(new (std::nothrow) DocumentPage)
    , clock_(Create<ReferenceClockInterface>())
    , signal_(Create<PlatformSignalInterface>())
    , loadLock_(Create<LockInterface>())
{
    QuellarPtr<QuellarSmartCache> oldPages;
    QuellarPtr<QuellarSmartArray> oldFree;
    ResetCacheLocked(oldPages, oldFree);
}

void QuellarSourceDocumentCache::Destroy()
{
    if (workerThread_.load() == std::this_thread::get_id()) {
        destroyAfterPass_ = true;
        return;
    }
    DestroyObject(this);
}

QuellarSourceDocumentCache::~QuellarSourceDocumentCache()
{
    // The worker reads the members below: it goes first. Elsewhere than on the worker, releasing
    // it waits for its current pass, during which every member is still alive. The pass reads
    // `worker_` under the lock and would start a new worker on finding none: it finds prefetching off.
    QuellarPtr<SimpleThreadOnThread> worker;
    {
        ObjectLock guard(lock());
        prefetch_ = false;
        worker = std::move(worker_);
    }
    if (!worker)
        return;
    if (workerThread_.load() == std::this_thread::get_id()) {
        // The last reference went on the worker itself (a listener let go during a load) and the
        // pass has ended: the thread must not join itself. It gets no more calls into this
        // object, and the collector drops it on the kernel thread.
        worker->Start(nullptr, "DocumentCache");
        ReleaseLater(std::move(worker));
        // Without a collector the thread object defers its own destruction when dropped here.
        return;
    }
    if (signal_)
        signal_->Set();
    worker = nullptr;
}

InterfaceView* QuellarSourceDocumentCache::QueryInterface(InterfaceId id)
{
    switch (id) {
    case SourceDocumentCacheInterface::kId:
    case ReadStreamInterface::kId:
    case RandomReadStreamInterface::kId:
    case RewindableStreamInterface::kId:
    case kAnyInterfaceId:
        return static_cast<SourceDocumentCacheInterface*>(this);
    case SeekableStreamInterface::kId:
        return &seekable_;
    case StreamInfoInterface::kId:
    case StreamInfoInterface::kDataId:
        return static_cast<StreamInfoInterface*>(this);
    case StreamOriginInterface::kId:
        return static_cast<StreamOriginInterface*>(this);
    default:
        return AnswerClassInfo(id);
    }
}

// ---- Reading

ResultCode QuellarSourceDocumentCache::Read(void* buffer, int32_t size, int32_t* count)
{
    if (count)
        *count = 0;
    ObjectLock guard(lock());
    return ReadLocked(buffer, size, count);
}

ResultCode QuellarSourceDocumentCache::ReadLocked(void* buffer, int32_t size, int32_t* count)
{
    if (size < 0 || !source_)
        return Result::Failed;
    if (position_ + size > size_)
        size = static_cast<int32_t>(std::max<int64_t>(size_ - position_, -1));
    if (ReadAtLocked(buffer, size, position_) < 0)
        return Result::Failed;
    position_ += size;
    if (count)
        *count = size;
    return Result::Ok;
}

ResultCode QuellarSourceDocumentCache::ReadAt(void* buffer, int32_t size, int64_t position)
{
    ObjectLock guard(lock());
    return ReadAtLocked(buffer, size, position);
}

ResultCode QuellarSourceDocumentCache::ReadAtLocked(void* buffer, int32_t size, int64_t position)
{
    if (position < 0 || size < 0 || !source_ || position + size > size_)
        return Result::Failed;
    const Source source = SourceLocked();
    int64_t page = pageShift_ >= 0 ? position >> pageShift_ : position / pageSize_;
    int32_t offset = static_cast<int32_t>(position - page * pageSize_);
    auto* out = static_cast<uint8_t*>(buffer);
    int32_t remaining = size;
    while (remaining > 0) {
        const int32_t n = std::min(remaining, pageSize_ - offset);
        // Page indexes are int32: a source beyond them cannot be paged.
        if (page > 0x7FFFFFFF)
            return Result::Failed;
        if (out) {
            const QuellarPtr<DocumentPage> found
                = LookupPage(source, *readerProbe_, static_cast<int32_t>(page), offset + n);
            if (!found)
                return Result::Failed;
            std::memcpy(out, found->data + offset, static_cast<size_t>(n));
            out += n;
        }
        lastPageRead_ = static_cast<int32_t>(page);
        offset = 0;
        ++page;
        remaining -= n;
    }
    return Result::Ok;
}

QuellarSourceDocumentCache::Source QuellarSourceDocumentCache::SourceLocked()
{
    Source source;
    source.stream = source_;
    source.reader = reader_;
    source.randomReader = randomReader_;
    source.seeker = seeker_;
    source.listener = listener_;
    source.pages = pages_;
    source.freePages = freePages_;
    source.size = size_;
    source.pageSize = pageSize_;
    return source;
}

QuellarPtr<DocumentPage> QuellarSourceDocumentCache::TakeFreePage(const Source& source)
{
    if (source.freePages) {
        QuellarPtr<> last;
        source.freePages->PopLast(last);
        // A reader may still be copying from an evicted page, or an enumeration of the cache may
        // still show it: only a page nobody else holds is written again.
        if (last && last->refBlock()->count.load(std::memory_order_acquire) == 1)
            return QuellarPtr<DocumentPage>::Adopt(&DocumentPage::From(last.leak()));
    }
    return QuellarPtr<DocumentPage>(new (std::nothrow) DocumentPage);
}

QuellarPtr<DocumentPage> QuellarSourceDocumentCache::LookupPage(const Source& source, DocumentPage& probe,
    int32_t index, int32_t minimum)
{
    if (!source.pages)
        return {};
    probe.index = index;
    QuellarPtr<> found;
    source.pages->Get(found, &probe);
    if (found && DocumentPage::From(found.get()).valid >= minimum)
        return QuellarPtr<DocumentPage>::Adopt(&DocumentPage::From(found.leak()));

    {
        ObjectLock guard(lock());
        if (prefetch_ && !worker_ && clock_ && clock_->GetTime() > kPrefetchDelay)
            StartWorkerLocked();
    }

    const int64_t start = int64_t{index} * source.pageSize;
    // Nothing of the source lies there: a network source would be asked for a range past its end.
    if (start >= source.size)
        return {};
    QuellarPtr<DocumentPage> page = TakeFreePage(source);
    if (!page || !page->bytes.Resize(source.pageSize))
        return {};
    page->index = index;
    int32_t valid = source.pageSize;
    if (!LoadBytes(source, page->bytes.data(), valid, start, index)) {
        const int64_t remaining = source.size - start;
        if (remaining >= 1 && remaining < source.pageSize)
            valid = static_cast<int32_t>(remaining);
        else
            valid = static_cast<int32_t>(std::max<int64_t>(minimum, std::min<int64_t>(remaining, source.pageSize)));
        // A page past the end of the source would hold nothing: it is not cached.
        if (valid < 1 || !LoadBytes(source, page->bytes.data(), valid, start, index))
            return {};
    }
    page->data = page->bytes.data();
    page->valid = valid;
    if (source.pages->Set(page.get(), page.get()) < 0)
        return {};
    return page;
}

bool QuellarSourceDocumentCache::LoadBytes(const Source& source, uint8_t* destination, int32_t bytes,
    int64_t position, int32_t index)
{
    bool loaded = false;
    if (source.randomReader) {
        loaded = source.randomReader->ReadAt(destination, bytes, position) >= 0;
    } else if (source.reader && source.seeker && loadLock_) {
        loadLock_->Lock();
        bool positioned = source.seeker->GetPosition() == position || source.seeker->Seek(position) >= 0;
        int32_t got = 0;
        int32_t emptyAnswers = 0;
        while (positioned && got < bytes) {
            int32_t count = 0;
            const ResultCode result = source.reader->Read(destination + got, bytes - got, &count);
            count = std::clamp(count, 0, bytes - got);
            got += count;
            // "Fewer bytes than asked" with none yet is what a network source answers before the
            // reply to a new range arrives.
            const bool nothingYet = result == Result::PartialRead && count == 0 && ++emptyAnswers <= kEmptyAnswersWaited;
            if (nothingYet || (result == Result::NotReady && count == 0)) {
                if (ProcessServices())
                    ProcessServices()->Sleep(kRetryMs);
                continue;
            }
            if (count > 0)
                emptyAnswers = 0;
            // A source that delivers nothing without asking to be retried has no more bytes:
            // reading on would never end.
            if (result < 0 && result != Result::NotReady)
                break;
            if (count == 0 && result != Result::NotReady)
                break;
        }
        positioned = positioned && got == bytes;
        loadLock_->Unlock();
        loaded = positioned;
    }
    if (loaded && source.listener)
        source.listener->OnPageLoaded(destination, index);
    return loaded;
}

// ---- Parameters and source

void QuellarSourceDocumentCache::ResetCacheLocked(QuellarPtr<QuellarSmartCache>& oldPages,
    QuellarPtr<QuellarSmartArray>& oldFree)
{
    QuellarPtr<QuellarSmartCache> pages = Create<QuellarSmartCache>();
    QuellarPtr<QuellarSmartArray> freePages = Create<QuellarSmartArray>();
    if (pages) {
        pages->SetKeyComparator(comparator_.get());
        pages->SetLimit(capacity_);
        pages->SetPolicy(QuellarSmartCache::kPolicyOldest);
        pages->SetEvictionSink(freePages.get());
    }
    oldPages = std::exchange(pages_, std::move(pages));
    oldFree = std::exchange(freePages_, std::move(freePages));
}

ResultCode QuellarSourceDocumentCache::ResetCache()
{
    QuellarPtr<QuellarSmartCache> oldPages;
    QuellarPtr<QuellarSmartArray> oldFree;
    ObjectLock guard(lock());
    ResetCacheLocked(oldPages, oldFree);
    return Result::Ok;
}

ResultCode QuellarSourceDocumentCache::SetParameters(int32_t capacity, int32_t pageSize, int32_t prefetch,
    int32_t alignment)
{
    if (capacity < 0 || pageSize < 1 || alignment < 0 || alignment > kLargestShift)
        return Result::InvalidArgument;
    QuellarPtr<QuellarSmartCache> oldPages;
    QuellarPtr<QuellarSmartArray> oldFree;
    ObjectLock guard(lock());
    // Reads take the new page size at once, and a cached page of the old size carries the same
    // index as a page of the new size that holds other bytes: those pages must go now, not at
    // the next ResetCache.
    const bool newPageSize = pageSize != pageSize_;
    capacity_ = capacity;
    pageSize_ = pageSize;
    pageShift_ = ShiftOf(pageSize);
    prefetch_ = (prefetch & 0xFF) != 0;
    alignment_ = alignment;
    if (newPageSize)
        ResetCacheLocked(oldPages, oldFree);
    return Result::Ok;
}

ResultCode QuellarSourceDocumentCache::GetParameters(int32_t* capacity, int32_t* pageSize, int32_t* prefetch,
    int32_t* alignment)
{
    ObjectLock guard(lock());
    if (capacity)
        *capacity = capacity_;
    if (pageSize)
        *pageSize = pageSize_;
    if (prefetch)
        *prefetch = prefetch_ ? 1 : 0;
    if (alignment)
        *alignment = alignment_;
    return Result::Ok;
}

int32_t QuellarSourceDocumentCache::GetCachedBytes()
{
    ObjectLock guard(lock());
    const int64_t bytes = pages_ ? int64_t{pages_->Count()} * pageSize_ : 0;
    return static_cast<int32_t>(std::min<int64_t>(bytes, 0x7FFFFFFF));
}

ResultCode QuellarSourceDocumentCache::SetReadHint(int64_t position, int32_t size)
{
    return ReadAt(nullptr, size, position);
}

ResultCode QuellarSourceDocumentCache::SetSource(InterfaceView* stream)
{
    QuellarPtr<> held(stream);
    QuellarPtr<SeekableStreamInterface> seeker = QueryAs<SeekableStreamInterface>(stream);
    QuellarPtr<ReadStreamInterface> reader;
    QuellarPtr<RandomReadStreamInterface> randomReader;
    int32_t kind = kKindStored;
    if (seeker) {
        reader = QueryAs<ReadStreamInterface>(stream);
        randomReader = QueryAs<RandomReadStreamInterface>(stream);
        if (QuellarPtr<StreamInfoInterface> info = QueryAs<StreamInfoInterface>(stream))
            kind = info->GetKind();
    } else {
        held = nullptr;
    }
    QuellarPtr<QuellarSmartCache> oldPages;
    QuellarPtr<QuellarSmartArray> oldFree;
    ObjectLock guard(lock());
    std::swap(source_, held);
    std::swap(seeker_, seeker);
    std::swap(reader_, reader);
    std::swap(randomReader_, randomReader);
    size_ = seeker_ ? seeker_->GetSize() : 0;
    position_ = 0;
    savedPosition_ = 0;
    kind_ = kind;
    if (clock_)
        clock_->SetTime(0);
    lastSizeCheck_ = 0;
    ResetCacheLocked(oldPages, oldFree);
    return Result::Ok;
}

ResultCode QuellarSourceDocumentCache::SetListener(DocumentCacheListener* listener)
{
    QuellarPtr<DocumentCacheListener> held(listener);
    QuellarPtr<QuellarSmartCache> oldPages;
    QuellarPtr<QuellarSmartArray> oldFree;
    ObjectLock guard(lock());
    if (pageShift_ < 0)
        return Result::Failed;
    std::swap(listener_, held);
    if (listener_)
        listener_->OnPageShift(pageShift_);
    ResetCacheLocked(oldPages, oldFree);
    return Result::Ok;
}

// ---- Rewinding and positions

int32_t QuellarSourceDocumentCache::GetPosition()
{
    ObjectLock guard(lock());
    return static_cast<int32_t>(std::min<int64_t>(position_, 0x7FFFFFFF));
}

ResultCode QuellarSourceDocumentCache::SeekBack(int32_t count)
{
    ObjectLock guard(lock());
    if (count < 0 || position_ < count)
        return Result::Failed;
    position_ -= count;
    return Result::Ok;
}

ResultCode QuellarSourceDocumentCache::SavePosition()
{
    ObjectLock guard(lock());
    savedPosition_ = position_;
    return Result::Ok;
}

int32_t QuellarSourceDocumentCache::BytesSinceSaved()
{
    ObjectLock guard(lock());
    const int64_t distance = position_ - savedPosition_;
    return distance < 0 || distance > 0x7FFFFFFF ? -1 : static_cast<int32_t>(distance);
}

int64_t QuellarSourceDocumentCache::StreamSize()
{
    ObjectLock guard(lock());
    return source_ ? size_ : 0;
}

ResultCode QuellarSourceDocumentCache::StreamSeek(int64_t position)
{
    ObjectLock guard(lock());
    if (position < 0 || position > size_)
        return Result::Failed;
    position_ = position;
    return Result::Ok;
}

int64_t QuellarSourceDocumentCache::StreamPosition()
{
    ObjectLock guard(lock());
    return position_;
}

// ---- Stream information

int32_t QuellarSourceDocumentCache::GetKind()
{
    ObjectLock guard(lock());
    return kind_;
}

int32_t QuellarSourceDocumentCache::GetAvailable()
{
    ObjectLock guard(lock());
    return static_cast<int32_t>(std::min<int64_t>(size_ - position_, 0x7FFFFFFF));
}

int32_t QuellarSourceDocumentCache::IsEnd(int32_t count)
{
    ObjectLock guard(lock());
    return position_ + count >= size_ ? 1 : 0;
}

ResultCode QuellarSourceDocumentCache::Peek(int32_t size, int32_t* count, uint8_t** pointer, int32_t alignMask)
{
    if (count)
        *count = 0;
    if (pointer)
        *pointer = nullptr;
    ObjectLock guard(lock());
    if (peekOutstanding_)
        return Result::Failed;
    if (size < 0)
        return Result::Failed;
    if (alignMask < 0 || int64_t{size} + 2 * (int64_t{alignMask} + 1) > kLargestPeekBlock)
        return Result::InvalidArgument;
    if (!peekBlock_.Resize(size + 2 * (alignMask + 1)))
        return Result::Failed;
    const uintptr_t unit = std::bit_ceil(static_cast<uintptr_t>(alignMask) + 1);
    const uintptr_t base = reinterpret_cast<uintptr_t>(peekBlock_.data());
    uint8_t* at = peekBlock_.data() + (((base + unit - 1) & ~(unit - 1)) - base);
    const int64_t position = position_;
    int32_t got = 0;
    const ResultCode result = ReadLocked(at, size, &got);
    position_ = position;
    if (result < 0) {
        peekBlock_.Free();
        return result;
    }
    peekOutstanding_ = true;
    if (count)
        *count = got;
    if (pointer)
        *pointer = at;
    return result;
}

ResultCode QuellarSourceDocumentCache::ReleasePeek()
{
    ObjectLock guard(lock());
    peekBlock_.Free();
    peekOutstanding_ = false;
    return Result::Ok;
}

int64_t QuellarSourceDocumentCache::GetPosition64()
{
    ObjectLock guard(lock());
    return position_;
}

QuellarPtr<>& QuellarSourceDocumentCache::GetOrigin(QuellarPtr<>& out)
{
    out = nullptr;
    QuellarPtr<> source;
    {
        ObjectLock guard(lock());
        source = source_;
    }
    if (QuellarPtr<StreamOriginInterface> origin = QueryAs<StreamOriginInterface>(source))
        origin->GetOrigin(out);
    return out;
}

// ---- The prefetch worker

void QuellarSourceDocumentCache::StartWorkerLocked()
{
    worker_ = Create<SimpleThreadOnThread>();
    if (worker_)
        worker_->Start(this, "DocumentCache");
}

int32_t QuellarSourceDocumentCache::OnThread(SimpleThreadOnThread*, int32_t phase)
{
    workerThread_.store(std::this_thread::get_id());
    if (phase == kPhaseFinal)
        return kStop;
    RunWorkerPass();
    if (destroyAfterPass_) {
        DestroyObject(this);
        return kStop;
    }
    return kSleep;
}

void QuellarSourceDocumentCache::RunWorkerPass()
{
    Source source;
    int32_t capacity;
    int32_t lastPage;
    int32_t alignment;
    bool prefetch;
    int64_t sizeCheck;
    {
        ObjectLock guard(lock());
        source = SourceLocked();
        capacity = capacity_;
        lastPage = lastPageRead_;
        alignment = alignment_;
        prefetch = prefetch_;
        sizeCheck = lastSizeCheck_;
    }
    if (!source.stream) {
        workerFlags_.Free();
        return;
    }
    const int64_t now = clock_ ? clock_->GetTime() : 0;
    if (now != sizeCheck) {
        source.size = source.seeker->GetSize();
        sizeCheck = now;
    }
    if (prefetch && capacity > 0 && workerFlags_.Resize(capacity))
        PrefetchAhead(source, capacity, lastPage, alignment);
    if (signal_)
        signal_->Wait(kWorkerWaitMs);
    ObjectLock guard(lock());
    if (source_ == source.stream) {
        size_ = source.size;
        lastSizeCheck_ = sizeCheck;
    }
}

void QuellarSourceDocumentCache::PrefetchAhead(const Source& source, int32_t capacity, int32_t lastPage,
    int32_t alignment)
{
    // Which of the `capacity` pages up to the last one read are cached: a reader moving forward
    // page by page leaves a run of them.
    std::memset(workerFlags_.data(), 0, static_cast<size_t>(capacity));
    QuellarPtr<EnumeratorInterface> values;
    if (source.pages)
        source.pages->EnumerateValues(values, 1);
    while (values && values->MoveNext()) {
        InterfaceView* value = nullptr;
        values->Current(value);
        if (!value)
            continue;
        const int64_t distance = int64_t{lastPage} - DocumentPage::From(value).index;
        if (distance >= 0 && distance < capacity)
            workerFlags_.data()[distance] = 1;
    }
    values = nullptr;
    int32_t run = 0;
    while (run < capacity && workerFlags_.data()[run])
        ++run;
    const int32_t n = std::min(capacity / 2, run);
    if (n <= 2)
        return;
    const int64_t group = int64_t{1} << alignment;
    const int64_t first = int64_t{lastPage} / group * group;
    const int64_t end = (int64_t{lastPage} + n + group - 1) / group * group;
    for (int64_t index = first; index < end && index <= 0x7FFFFFFF; ++index)
        LookupPage(source, *workerProbe_, static_cast<int32_t>(index), 0);
}

} // namespace quellar
