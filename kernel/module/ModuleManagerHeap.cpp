/*
 * Hands out one shared object per (id, index) for classes that answer the shared-instance id, and
 * passes other creations straight to the inner manager. A request first tests a lock-free bit
 * filter, then searches the pending list and the cache under the lock, and only then has the inner
 * manager make an object. A new shared object is wrapped in an entry, put on the pending list and
 * flushed into the cache. SetInner must come first: until then there is no manager, and creations
 * yield null.
 */
#include "kernel/module/ModuleManagerHeap.h"

#include "kernel/services/Create.h"

#include <new>

namespace quellar {

// One shared instance in the module cache, keyed by (id, index).
class ModuleCacheEntry final
    : public LockableObjectBase
    , public CacheItemInterface {
public:
    ModuleCacheEntry(InterfaceId id, int32_t index)
        : CacheItemInterface(ownRefBlock())
        , id_(id)
        , index_(index)
    {
    }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        if (id == CacheItemInterface::kId || id == kAnyInterfaceId)
            return static_cast<CacheItemInterface*>(this);
        return nullptr;
    }

    // Whether the object is a sharing-kind-2 instance; the cache does not use the answer.
    int32_t OnStored() override
    {
        auto info = QueryAs<ClassInfoInterface>(object_.get());
        return info && info->GetSharingKind() == 2 ? 1 : 0;
    }
    int32_t GetWeight() override { return 1; }
    int32_t OnRemoved(int32_t) override { return 0; }

    // Meant for the search key alone. Changing the pair of an entry already stored would break the
    // order the cache's comparator relies on.
    void Rekey(InterfaceId id, int32_t index)
    {
        id_ = id;
        index_ = index;
    }
    void Hold(QuellarPtr<> object, QuellarPtr<QuellarString> className)
    {
        object_ = std::move(object);
        className_ = std::move(className);
    }
    bool Is(InterfaceId id, int32_t index) const { return id_ == id && index_ == index; }
    InterfaceId id() const { return id_; }
    int32_t index() const { return index_; }
    const QuellarPtr<>& object() const { return object_; }

private:
    InterfaceId id_;
    int32_t index_;
    QuellarPtr<QuellarString> className_;
    QuellarPtr<> object_;
};

namespace {

// Valid only for views of this file's entries: whatever answers CacheItemInterface is taken to be
// a ModuleCacheEntry. The cast goes through CacheItemInterface so that the pointer is adjusted
// from that base to the whole entry.
ModuleCacheEntry* AsEntry(InterfaceView* view)
{
    return view ? static_cast<ModuleCacheEntry*>(static_cast<CacheItemInterface*>(view->QueryInterface(CacheItemInterface::kId)))
                : nullptr;
}

// Orders cache entries by (id, index).
class ModuleEntryComparator final
    : public ObjectBase
    , public ComparatorInterface {
public:
    ModuleEntryComparator()
        : ComparatorInterface(ownRefBlock())
    {
    }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        if (id == ComparatorInterface::kId || id == kAnyInterfaceId)
            return static_cast<ComparatorInterface*>(this);
        return nullptr;
    }

    // Null or foreign items sort last and equal each other. Otherwise the id decides before the
    // index, so (52, 1) comes after (52, 0) and before (53, 0).
    int32_t Compare(InterfaceView* a, InterfaceView* b) override
    {
        ModuleCacheEntry* x = AsEntry(a);
        ModuleCacheEntry* y = AsEntry(b);
        if (!x || !y)
            return x ? -1 : (y ? 1 : 0);
        if (x->id() != y->id())
            return x->id() < y->id() ? -1 : 1;
        return x->index() < y->index() ? -1 : (x->index() > y->index() ? 1 : 0);
    }
};

} // namespace

InterfaceView* QuellarModuleManagerHeap::QueryInterface(InterfaceId id)
{
    if (id == ModuleHeapInterface::kId || id == ModuleInterface::kId || id == kAnyInterfaceId)
        return static_cast<ModuleHeapInterface*>(this);
    return AnswerClassInfo(id);
}

// Returns a counted reference, so the manager stays alive while the caller uses it after the lock
// is released.
QuellarPtr<ModuleInterface> QuellarModuleManagerHeap::inner()
{
    ObjectLock guard(lock());
    return inner_;
}

int32_t QuellarModuleManagerHeap::GetClassCount()
{
    QuellarPtr<ModuleInterface> module = inner();
    return module ? module->GetClassCount() : 0;
}

InterfaceId QuellarModuleManagerHeap::GetClassId(int32_t position)
{
    ObjectLock guard(lock());
    return inner_ ? inner_->GetClassId(position) : 0;
}

int32_t QuellarModuleManagerHeap::GetImplementationCount(InterfaceId id)
{
    QuellarPtr<ModuleInterface> module = inner();
    return module ? module->GetImplementationCount(id) : 0;
}

QuellarPtr<>& QuellarModuleManagerHeap::CreateInstance(QuellarPtr<>& out, InterfaceId id, int32_t index)
{
    out = nullptr;
    // Pairs with the release store in SetInner.
    ModuleInterface* module = innerView_.load(std::memory_order_acquire);
    if (!module)
        return out;
    // A clear bit skips the lock. A set bit proves nothing, since several pairs can share it, so
    // the search may still come back empty.
    if (MayBeCached(id, index)) {
        ObjectLock guard(lock());
        if (cache_ && (out = FindShared(id, index)))
            return out;
    }

    // Constructors may create further objects through the services, so the lock is not held
    // while the object is made.
    QuellarPtr<> made;
    // The index is passed on unchanged; the inner manager sorts out which module it belongs to.
    module->CreateInstance(made, id, index);
    // Only shared instances are cached, and only they can have been made twice meanwhile.
    if (!made || !made->QueryInterface(kSharedInstanceId)) {
        out = std::move(made);
        return out;
    }

    QuellarPtr<> unused; // a duplicate dies outside the lock
    {
        ObjectLock guard(lock());
        // Another thread may have made the same shared instance meanwhile: keep the first, so
        // there is never more than one.
        if (QuellarPtr<> cached = cache_ ? FindShared(id, index) : nullptr) {
            unused = std::move(made);
            out = std::move(cached);
        } else {
            if (cache_)
                Remember(made, id, index);
            out = std::move(made);
        }
    }
    return out;
}

// The shift binds before the exclusive-or, so the index lands in the upper half of the word. The
// top 12 bits of the 32-bit product give 0 to 4095: id 48 with index 0 yields 2726, which is bit
// 38 of word 42.
size_t QuellarModuleManagerHeap::FilterBit(InterfaceId id, int32_t index)
{
    const uint32_t mixed = (static_cast<uint32_t>(id) ^ static_cast<uint32_t>(index) << 16) * 0x9E3779B1u;
    static_assert(kFilterBits == size_t{1} << 12);
    return mixed >> 20;
}

bool QuellarModuleManagerHeap::MayBeCached(InterfaceId id, int32_t index) const
{
    const size_t bit = FilterBit(id, index);
    return (mayBeCached_[bit / 64].load(std::memory_order_acquire) >> (bit % 64) & 1) != 0;
}

// Callers check cache_ first. SetInner drops the cache if any part is missing, so a non-null
// cache_ implies that pending_, searchKey_ and strings_ exist too.
QuellarPtr<> QuellarModuleManagerHeap::FindShared(InterfaceId id, int32_t index)
{
    if (!MayBeCached(id, index))
        return nullptr;
    const int32_t pendingCount = pending_->Count();
    InterfaceView* const* pending = pending_->GetBuffer();
    for (int32_t i = 0; i < pendingCount; ++i) {
        ModuleCacheEntry* entry = AsEntry(pending[i]);
        if (entry && entry->Is(id, index))
            return entry->object();
    }
    // One key object serves every lookup, which saves an allocation per search but makes the lock
    // necessary.
    AsEntry(searchKey_.get())->Rekey(id, index);
    QuellarPtr<> found;
    cache_->Get(found, searchKey_.get());
    ModuleCacheEntry* entry = AsEntry(found.get());
    return entry ? entry->object() : QuellarPtr<>();
}

void QuellarModuleManagerHeap::Remember(const QuellarPtr<>& object, InterfaceId id, int32_t index)
{
    if (!object || !object->QueryInterface(kSharedInstanceId))
        return;
    QuellarPtr<QuellarString> className;
    if (auto info = QueryAs<ClassInfoInterface>(object))
        strings_->FromText8(className, info->GetClassName(), -1);
    QuellarPtr<ModuleCacheEntry> entry(new (std::nothrow) ModuleCacheEntry(id, index));
    if (!entry)
        return; // not cached: the next request makes the instance again
    entry->Hold(object, std::move(className));
    // Without this bit FindShared would report the pair as absent, and each request would make
    // another instance.
    const size_t bit = FilterBit(id, index);
    mayBeCached_[bit / 64].fetch_or(uint64_t{1} << (bit % 64), std::memory_order_release);
    pending_->Add(static_cast<CacheItemInterface*>(entry.get()));
    FlushLocked();
}

ResultCode QuellarModuleManagerHeap::Refresh()
{
    ObjectLock guard(lock());
    // The modules are refreshed before the shared objects are forgotten. Callers that still hold
    // an old instance keep it, and the next request makes a new one.
    if (inner_)
        inner_->Refresh();
    if (cache_)
        ForgetSharedLocked();
    return Result::Ok;
}

ResultCode QuellarModuleManagerHeap::SetInner(ModuleInterface* module)
{
    ObjectLock guard(lock());
    // Also true again after a failed set-up, so a later call retries building the parts.
    if (!cache_) {
        strings_ = Create<StringConstructorInterface>();
        cache_ = Create<QuellarSmartCache>();
        pending_ = Create<QuellarSmartArray>();
        searchKey_ = QuellarPtr<CacheItemInterface>(new (std::nothrow) ModuleCacheEntry(0, 0));
        QuellarPtr<ComparatorInterface> byEntry(new (std::nothrow) ModuleEntryComparator);
        if (cache_ && byEntry) {
            cache_->SetLimit(kCacheLimit);
            cache_->SetKeyComparator(byEntry.get());
        }
        if (!strings_ || !cache_ || !pending_ || !searchKey_ || !byEntry)
            cache_ = nullptr; // without its parts the heap passes every request through
    } else if (inner_.get() != module) {
        // The shared instances came from the old modules.
        ForgetSharedLocked();
    }
    // Setting the same manager twice must leave retiredInner_ alone. Only the last replaced
    // manager is retained; a further replacement releases the one before it.
    if (inner_.get() != module)
        retiredInner_ = std::exchange(inner_, QuellarPtr<ModuleInterface>(module));
    // Stored last with release order: a creation that reads the new pointer also sees the cache
    // set-up done before it.
    innerView_.store(module, std::memory_order_release);
    return Result::Ok;
}

ResultCode QuellarModuleManagerHeap::Flush()
{
    ObjectLock guard(lock());
    FlushLocked();
    return Result::Ok;
}

// Needs a non-null cache_. The filter is cleared only as a whole, together with both stores,
// because a single bit may stand for several pairs.
void QuellarModuleManagerHeap::ForgetSharedLocked()
{
    cache_->Clear();
    pending_->Clear();
    for (std::atomic<uint64_t>& word : mayBeCached_)
        word.store(0, std::memory_order_release);
}

void QuellarModuleManagerHeap::FlushLocked()
{
    if (!cache_)
        return;
    const int32_t count = pending_->Count();
    InterfaceView* const* pending = pending_->GetBuffer();
    // The entry is both key and value: the comparator reads its pair, and lookups take the object
    // from it. The list is cleared only after the loop, since the buffer belongs to it.
    for (int32_t i = 0; i < count; ++i)
        cache_->Set(pending[i], pending[i]);
    pending_->Clear();
}

} // namespace quellar
