#pragma once

#include "kernel/container/QuellarSmartArray.h"
#include "kernel/container/QuellarSmartCache.h"
#include "kernel/module/ModuleInterface.h"
#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "kernel/string/StringConstructorInterface.h"

#include <array>
#include <atomic>

namespace quellar {

// Interface 48: the module manager that hands out shared instances.
class ModuleHeapInterface : public ModuleInterface {
public:
    static constexpr InterfaceId kId = 48;

    // The manager behind the heap. The first call also makes the cache.
    virtual ResultCode SetInner(ModuleInterface* module) = 0;
    // Moves the shared instances made since the last flush into the cache.
    virtual ResultCode Flush() = 0;

protected:
    using ModuleInterface::ModuleInterface;
    ~ModuleHeapInterface() = default;
};

// Sits in front of the module join and turns every class that answers 21 into a shared
// instance: the first request for an (id, index) creates the object, later requests receive the
// same one from the cache.
class QuellarModuleManagerHeap final
    : public LockableObjectBase
    , public ModuleHeapInterface
    , public ClassInfoView<"QuellarModuleManagerHeap", ModuleHeapInterface::kId, 2> {
public:
    static constexpr int32_t kCacheLimit = 128;

    QuellarModuleManagerHeap()
        : ModuleHeapInterface(ownRefBlock())
        , ClassInfoView(ownRefBlock())
    {
    }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    int32_t GetClassCount() override;
    InterfaceId GetClassId(int32_t position) override;
    int32_t GetImplementationCount(InterfaceId id) override;
    QuellarPtr<>& CreateInstance(QuellarPtr<>& out, InterfaceId id, int32_t index) override;
    // Refreshes the inner manager and empties the cache: shared instances are made anew on the
    // next request, from whatever the modules now offer.
    ResultCode Refresh() override;
    ResultCode SetInner(ModuleInterface* module) override;
    ResultCode Flush() override;

private:
    QuellarPtr<ModuleInterface> inner();
    // The cached or pending object for (id, index), or null; under the lock.
    QuellarPtr<> FindShared(InterfaceId id, int32_t index);
    // Remembers a shared instance; under the lock.
    void Remember(const QuellarPtr<>& object, InterfaceId id, int32_t index);
    void FlushLocked();
    // Empties the cache and the pending list; under the lock.
    void ForgetSharedLocked();
    static size_t FilterBit(InterfaceId id, int32_t index);
    bool MayBeCached(InterfaceId id, int32_t index) const;

    QuellarPtr<ModuleInterface> inner_;
    // inner_ for creations, read without the lock; the manager it replaced stays alive in
    // retiredInner_ for one that read it just before. The inner manager is set at start-up.
    std::atomic<ModuleInterface*> innerView_{nullptr};
    QuellarPtr<ModuleInterface> retiredInner_;
    QuellarPtr<StringConstructorInterface> strings_;
    QuellarPtr<QuellarSmartCache> cache_;
    QuellarPtr<QuellarSmartArray> pending_;
    // The (id, index) probe for cache lookups, re-keyed under the lock.
    QuellarPtr<CacheItemInterface> searchKey_;
    // One bit per (id, index) hash, set under the lock for every pair remembered since the cache
    // was last emptied: a clear bit means neither the pending list nor the cache can hold the
    // pair, so the many requests for classes that are not shared skip the lock and both
    // searches. A request that races with the first one for a shared pair makes an instance of
    // its own, then finds the first under the lock and keeps that, as two misses at once would.
    static constexpr size_t kFilterBits = 4096;
    std::array<std::atomic<uint64_t>, kFilterBits / 64> mayBeCached_{};
};

} // namespace quellar
