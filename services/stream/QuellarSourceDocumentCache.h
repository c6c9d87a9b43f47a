#pragma once

#include "kernel/clock/ReferenceClock.h"
#include "kernel/container/QuellarSmartArray.h"
#include "kernel/container/QuellarSmartCache.h"
#include "kernel/lock/ServicesLock.h"
#include "kernel/memory/QuellarMemBlock.h"
#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "kernel/stream/StreamInterfaces.h"
#include "kernel/thread/PlatformSignal.h"
#include "kernel/thread/SimpleThreadOnThread.h"
#include "kernel/thread/ThreadClient.h"

#include <atomic>
#include <thread>

namespace quellar {

// What a QuellarSourceDocumentCache tells its listener: the page shift when the listener is set,
// and every page it loads. The two operations between them belong to the listener's owner and are
// declared so that OnPageLoaded keeps its slot (5).
class DocumentCacheListener : public InterfaceView {
public:
    virtual ResultCode OnPageShift(int32_t shift) = 0;
    // A listener operation the cache never calls.
    virtual ResultCode OnListenerOperation3() = 0;
    // A listener operation the cache never calls.
    virtual ResultCode OnListenerOperation4() = 0;
    // Called on the reader's or the prefetch worker's thread, with the page's bytes.
    virtual ResultCode OnPageLoaded(const uint8_t* data, int32_t pageIndex) = 0;

protected:
    using InterfaceView::InterfaceView;
    ~DocumentCacheListener() = default;
};

// Interface 195: a random-access stream over a seekable source that keeps recently read pages.
class SourceDocumentCacheInterface : public RandomReadStreamInterface {
public:
    static constexpr InterfaceId kId = 195;

    // A new, empty page cache taking the current parameters; the free pages are dropped.
    virtual ResultCode ResetCache() = 0;
    // Pages kept, page size, prefetch flag and prefetch alignment (groups of 2^alignment pages);
    // the cache takes them at the next ResetCache. -13 for a negative page count, a page size
    // below 1 or an alignment outside 0 to 30, and nothing changes.
    virtual ResultCode SetParameters(int32_t capacity, int32_t pageSize, int32_t prefetch, int32_t alignment) = 0;
    // Each out pointer may be null.
    virtual ResultCode GetParameters(int32_t* capacity, int32_t* pageSize, int32_t* prefetch, int32_t* alignment) = 0;
    virtual int32_t GetCachedBytes() = 0;
    // Marks the last page of the range as the last page read; nothing is loaded.
    virtual ResultCode SetReadHint(int64_t position, int32_t size) = 0;
    // A stream answering 206, or null to detach; any other stream leaves the cache without one.
    virtual ResultCode SetSource(InterfaceView* stream) = 0;
    // -1 unless the page size is a power of two.
    virtual ResultCode SetListener(DocumentCacheListener* listener) = 0;

protected:
    using RandomReadStreamInterface::RandomReadStreamInterface;
    ~SourceDocumentCacheInterface() = default;
};

class DocumentPage;

// Serves every read from pages of the source, loaded on demand and kept in a QuellarSmartCache;
// evicted pages are kept for reuse. With prefetch on, the "DocumentCache" worker re-reads the size
// of a growing source and loads the pages ahead of a reader moving forward page by page.
// Readers hold the object's lock for a whole read; the worker loads without it.
class QuellarSourceDocumentCache final
    : public LockableObjectBase
    , public SourceDocumentCacheInterface
    , public StreamInfoInterface
    , public ClassInfoView<"QuellarSourceDocumentCache", SourceDocumentCacheInterface::kId>
    , public StreamOriginInterface
    , private ThreadClient {
public:
    static constexpr int32_t kDefaultCapacity = 8;
    static constexpr int32_t kDefaultPageSize = 65'536;

    QuellarSourceDocumentCache();
    ~QuellarSourceDocumentCache() override;

    // On the worker (a listener dropped the last reference during a load) destruction waits for
    // the end of the worker's pass; anywhere else it happens at once and joins the worker first.
    void Destroy() override;
    InterfaceView* QueryInterface(InterfaceId id) override;

    ResultCode Read(void* buffer, int32_t size, int32_t* count) override;
    int32_t GetPosition() override;
    int32_t GetRewindLimit() override { return 0x7FFFFFFF; }
    ResultCode SeekBack(int32_t count) override;
    ResultCode SavePosition() override;
    int32_t BytesSinceSaved() override;
    ResultCode ReadAt(void* buffer, int32_t size, int64_t position) override;
    ResultCode ResetCache() override;
    ResultCode SetParameters(int32_t capacity, int32_t pageSize, int32_t prefetch, int32_t alignment) override;
    ResultCode GetParameters(int32_t* capacity, int32_t* pageSize, int32_t* prefetch, int32_t* alignment) override;
    int32_t GetCachedBytes() override;
    ResultCode SetReadHint(int64_t position, int32_t size) override;
    ResultCode SetSource(InterfaceView* stream) override;
    ResultCode SetListener(DocumentCacheListener* listener) override;

    int32_t GetKind() override;
    ResultCode Skip(int32_t count, int32_t* skipped) override { return Read(nullptr, count, skipped); }
    int32_t GetAvailable() override;
    int32_t IsEnd(int32_t count) override;
    ResultCode Peek(int32_t size, int32_t* count, uint8_t** pointer, int32_t alignMask) override;
    ResultCode ReleasePeek() override;
    int64_t GetPosition64() override;

    QuellarPtr<>& GetOrigin(QuellarPtr<>& out) override;

    // The 206 view.
    int64_t StreamSize();
    ResultCode StreamSeek(int64_t position);
    int64_t StreamPosition();

private:
    // What a page lookup needs, copied under the lock by the worker.
    struct Source {
        QuellarPtr<> stream;
        QuellarPtr<ReadStreamInterface> reader;
        QuellarPtr<RandomReadStreamInterface> randomReader;
        QuellarPtr<SeekableStreamInterface> seeker;
        QuellarPtr<DocumentCacheListener> listener;
        QuellarPtr<QuellarSmartCache> pages;
        QuellarPtr<QuellarSmartArray> freePages;
        int64_t size = 0;
        int32_t pageSize = kDefaultPageSize;
    };

    int32_t OnThread(SimpleThreadOnThread* thread, int32_t phase) override;
    // Reads the source's size again and loads the pages ahead of a forward-moving reader.
    void RunWorkerPass();
    void PrefetchAhead(const Source& source, int32_t capacity, int32_t lastPage, int32_t alignment);

    ResultCode ReadAtLocked(void* buffer, int32_t size, int64_t position);
    ResultCode ReadLocked(void* buffer, int32_t size, int32_t* count);
    // The page `index` with at least `minimum` valid bytes, loaded when missing.
    QuellarPtr<DocumentPage> LookupPage(const Source& source, DocumentPage& probe, int32_t index, int32_t minimum);
    QuellarPtr<DocumentPage> TakeFreePage(const Source& source);
    bool LoadBytes(const Source& source, uint8_t* destination, int32_t bytes, int64_t position, int32_t index);
    void StartWorkerLocked();
    // Makes the new page cache and free pages; the old ones go to `oldPages` and `oldFree`, to be
    // dropped after the lock.
    void ResetCacheLocked(QuellarPtr<QuellarSmartCache>& oldPages, QuellarPtr<QuellarSmartArray>& oldFree);
    Source SourceLocked();

    SeekableStreamAdapter<QuellarSourceDocumentCache> seekable_;
    int32_t capacity_ = kDefaultCapacity;
    int32_t pageSize_ = kDefaultPageSize;
    int32_t pageShift_ = 16;
    bool prefetch_ = false;
    int32_t alignment_ = 1;

    QuellarPtr<> source_;
    QuellarPtr<ReadStreamInterface> reader_;
    QuellarPtr<RandomReadStreamInterface> randomReader_;
    QuellarPtr<SeekableStreamInterface> seeker_;
    int64_t size_ = 0;
    int64_t position_ = 0;
    int64_t savedPosition_ = 0;
    int32_t lastPageRead_ = 0;
    int32_t kind_ = kKindStored;
    QuellarPtr<QuellarSmartCache> pages_;
    QuellarPtr<QuellarSmartArray> freePages_;
    QuellarPtr<ComparatorInterface> comparator_;
    QuellarPtr<DocumentPage> readerProbe_;
    QuellarPtr<DocumentPage> workerProbe_;
    QuellarPtr<ReferenceClockInterface> clock_;
    int64_t lastSizeCheck_ = 0;
    QuellarPtr<PlatformSignalInterface> signal_;
    QuellarPtr<LockInterface> loadLock_;
    QuellarPtr<SimpleThreadOnThread> worker_;
    QuellarMemBlock peekBlock_;
    bool peekOutstanding_ = false;
    // Used by the worker alone.
    QuellarMemBlock workerFlags_;
    QuellarPtr<DocumentCacheListener> listener_;
    std::atomic<std::thread::id> workerThread_{};
    // Set by Destroy on the worker; read there after the pass.
    bool destroyAfterPass_ = false;
};

} // namespace quellar
