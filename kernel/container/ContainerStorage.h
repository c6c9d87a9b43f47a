#pragma once

#include "kernel/container/ContainerInterfaces.h"
#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"

#include <atomic>
#include <utility>

namespace quellar {

// The view of a storage shared by reference count: the container, its shallow clones and its
// enumerators each hold it, and a container whose storage has another holder copies it before a
// change. The third operation makes that copy, every element referenced once more.
template<class Self>
class CloneableStorage : public InternalObjectInterface {
public:
    virtual QuellarPtr<Self>& Clone(QuellarPtr<Self>& out) = 0;

protected:
    using InternalObjectInterface::InternalObjectInterface;
    ~CloneableStorage() = default;
};

// A storage answers only 9 and 1, with its one view.
inline InterfaceView* AnswerStorageView(InternalObjectInterface* view, InterfaceId id)
{
    return (id == InternalObjectInterface::kId || id == kAnyInterfaceId) ? view : nullptr;
}

// The number of holders of a storage shared by holders: only containers and enumerators that work
// on it count, temporary pointers do not. Another thread reads it to decide whether it may change
// the storage in place, hence acquire and release.
class ShareCount {
public:
    int32_t shares() const { return shares_.load(std::memory_order_acquire); }
    void AddShare() { shares_.fetch_add(1, std::memory_order_relaxed); }
    void DropShare() { shares_.fetch_sub(1, std::memory_order_acq_rel); }

private:
    std::atomic<int32_t> shares_{0};
};

// Binds a container or an enumerator to a storage shared by holders, counting it as one share.
template<class Storage>
class StorageHolder {
public:
    StorageHolder() = default;
    explicit StorageHolder(QuellarPtr<Storage> storage) { Bind(std::move(storage)); }
    ~StorageHolder() { Bind(nullptr); }
    StorageHolder(const StorageHolder&) = delete;
    StorageHolder& operator=(const StorageHolder&) = delete;

    void Bind(QuellarPtr<Storage> storage)
    {
        if (storage)
            storage->AddShare();
        if (storage_)
            storage_->DropShare();
        storage_ = std::move(storage);
    }

    // Binds to `storage` and hands back the pointer to the storage let go of, so that the caller
    // can release it after unlocking (another holder may let go at the same moment).
    [[nodiscard]] QuellarPtr<Storage> Exchange(QuellarPtr<Storage> storage)
    {
        QuellarPtr<Storage> old = storage_;
        Bind(std::move(storage));
        return old;
    }

    const QuellarPtr<Storage>& ptr() const { return storage_; }
    Storage* get() const { return storage_.get(); }
    Storage* operator->() const { return storage_.get(); }

private:
    QuellarPtr<Storage> storage_;
};

// Holds a lock in its cheap form for a scope. The holder must not take the lock again inside.
class ScopedFastLock {
public:
    explicit ScopedFastLock(QuellarLock& lock)
        : lock_(lock)
    {
        lock_.LockFast();
    }
    ~ScopedFastLock() { lock_.Unlock(); }
    ScopedFastLock(const ScopedFastLock&) = delete;
    ScopedFastLock& operator=(const ScopedFastLock&) = delete;

private:
    QuellarLock& lock_;
};

// Holds a reference on an element while it is stored: TakeReference on store, DropReference on
// release; null allowed.
inline void RetainElement(InterfaceView* element)
{
    if (element)
        TakeReference(element);
}

inline void ReleaseElement(InterfaceView* element)
{
    if (element)
        DropReference(element);
}

} // namespace quellar
