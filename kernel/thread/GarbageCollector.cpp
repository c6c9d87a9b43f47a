#include "kernel/thread/GarbageCollector.h"

#include "kernel/services/Create.h"

namespace quellar {

GarbageCollectorObject::GarbageCollectorObject()
    : GarbageCollector(ownRefBlock())
    , ClassInfoView(ownRefBlock())
    , registered_(Create<QuellarSmartSortedList>())
    , pending_(Create<QuellarSmartArray>())
{
}

InterfaceView* GarbageCollectorObject::QueryInterface(InterfaceId id)
{
    if (id == GarbageCollector::kId || id == kAnyInterfaceId)
        return static_cast<GarbageCollector*>(this);
    return AnswerClassInfo(id);
}

ResultCode GarbageCollectorObject::SetEnabled(int32_t enabled)
{
    ObjectLock guard(lock());
    // The flag goes first: a destructor run by the emptying below that registers or unregisters
    // again finds the collector disabled instead of refilling it.
    enabled_.store(enabled != 0, std::memory_order_release);
    if (!enabled) {
        if (registered_)
            registered_->Clear();
        if (pending_)
            pending_->Clear();
    }
    return Result::Ok;
}

ResultCode GarbageCollectorObject::Register(InterfaceView* object)
{
    ObjectLock guard(lock());
    if (!enabled_.load(std::memory_order_acquire))
        return kDisabled;
    if (!registered_)
        return Result::Failed;
    return registered_->Add(object);
}

ResultCode GarbageCollectorObject::Unregister(InterfaceView* object)
{
    if (enabled_.load(std::memory_order_acquire) && pending_)
        pending_->Add(object);
    if (QuellarServices* owner = services())
        owner->RequestCollect();
    return 1;
}

ResultCode GarbageCollectorObject::Collect()
{
    QuellarPtr<EnumeratorInterface> queued;
    {
        ObjectLock guard(lock());
        if (!pending_ || pending_->Count() == 0)
            return Result::Ok;
        // The walk holds the queue as it is now: every queued object stays alive until the walk
        // is released below, after both containers have let go of them, so nothing dies under
        // the lock. The removals stay under it so that no HandOver interleaves with them.
        pending_->GetEnumerator(queued, 0);
        if (!queued)
            return Result::Ok;
        while (queued->MoveNext()) {
            InterfaceView* object = nullptr;
            queued->Current(object);
            if (registered_)
                registered_->Remove(object);
            pending_->RemoveAll(object, nullptr);
        }
    }
    queued = nullptr;
    return Result::Ok;
}

ResultCode GarbageCollectorObject::HandOver(QuellarPtr<>& object)
{
    if (!object)
        return Result::Ok;
    {
        ObjectLock guard(lock());
        if (!enabled_.load(std::memory_order_acquire))
            return kDisabled;
        if (!pending_ || pending_->Add(object.get()) != Result::Ok)
            return Result::Failed;
        // Never the last reference: the queue holds one, and only Collect's walk or SetEnabled,
        // both under this lock, let it go.
        object = nullptr;
    }
    if (QuellarServices* owner = services())
        owner->RequestCollect();
    return Result::Ok;
}

} // namespace quellar
