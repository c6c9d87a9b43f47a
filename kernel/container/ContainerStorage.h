#pragma once

#include "kernel/container/ContainerInterfaces.h"
#include "kernel/memory/QuellarMemBlock.h"
#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"

#include <atomic>
#include <climits>
#include <new>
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

// A part a container builds for itself, made without the class table: null when memory ran out.
template<class Object, class View>
QuellarPtr<View> MakeComplete()
{
    auto* made = new (std::nothrow) Object;
    if (made && !made->IsComplete()) {
        made->Destroy();
        return nullptr;
    }
    return QuellarPtr<View>(made);
}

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

// What an operation of a container takes out of its storage while it holds the container's lock:
// element references, and a storage the container let go of. They are dropped when this goes,
// after the lock, since a destructor they run may call back into the container. Declared ahead of
// the lock guard.
class ContainerLeftovers {
public:
    ContainerLeftovers() = default;
    ~ContainerLeftovers()
    {
        auto* const* views = reinterpret_cast<InterfaceView* const*>(views_.data());
        for (int32_t i = 0; i < taken_; ++i)
            ReleaseElement(views[i]);
    }
    ContainerLeftovers(const ContainerLeftovers&) = delete;
    ContainerLeftovers& operator=(const ContainerLeftovers&) = delete;

    // Room for n more references, so that the takes that follow cannot fail. False when no
    // memory was returned.
    bool Reserve(int32_t n)
    {
        const int64_t bytes = (int64_t{taken_} + n) * static_cast<int64_t>(sizeof(InterfaceView*));
        if (bytes > INT32_MAX)
            return false;
        return bytes <= views_.size() || views_.Resize(static_cast<int32_t>(bytes));
    }
    // Takes over one reference (null allowed); room must have been reserved.
    void Take(InterfaceView* element) { reinterpret_cast<InterfaceView**>(views_.data())[taken_++] = element; }
    // Reserves and takes n references. False (nothing taken) when no memory was returned.
    bool TakeSlots(InterfaceView* const* slots, int32_t n)
    {
        if (n <= 0)
            return true;
        if (!Reserve(n))
            return false;
        for (int32_t i = 0; i < n; ++i)
            Take(slots[i]);
        return true;
    }
    // One object per operation, typically the storage let go of by a copy.
    void TakeObject(QuellarPtr<> object)
    {
        if (object_ && Reserve(1))
            Take(object_.leak());
        object_ = std::move(object);
    }

private:
    QuellarMemBlock views_;
    int32_t taken_ = 0;
    QuellarPtr<> object_;
};

} // namespace quellar
