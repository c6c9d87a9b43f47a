#pragma once

#include "kernel/container/QuellarSmartArray.h"
#include "kernel/container/QuellarSmartSortedList.h"
#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"

#include <atomic>

namespace quellar {

// Interface 40: deferred release. An owner that may lose an object's last reference on the wrong
// thread (a thread-owning object on its own worker, or an object inside one of its own operations)
// registers it, drops its own reference and unregisters it; the kernel's next collecting
// housekeeping pass then drops the collector's references on the kernel thread.
//
// The services object answers 40 too, with a view whose slots 3 and 4 forward to the collector and
// whose slot 5 is the housekeeping entry; this is the collector's own view.
class GarbageCollector : public InterfaceView {
public:
    static constexpr InterfaceId kId = 40;
    // Register's answer while the collector is disabled: nothing is held.
    static constexpr ResultCode kDisabled = 1;

    // 0 disables the collector and releases everything it holds; later registrations hold nothing.
    virtual ResultCode SetEnabled(int32_t enabled) = 0;
    // Adds one registration (one reference): 0, -13 for null, kDisabled while disabled.
    virtual ResultCode Register(InterfaceView* object) = 0;
    // Queues the object for the next Collect (one more reference, while enabled) and asks the
    // services for a collecting pass. Always 1.
    virtual ResultCode Unregister(InterfaceView* object) = 0;
    // Drops every registration and queued reference of each queued object. Objects die here,
    // outside the collector's lock.
    virtual ResultCode Collect() = 0;
    // Takes over the reference `object` holds and queues it for the next Collect, as one step
    // under the lock that Collect's walk takes: a Register followed by Unregister leaves a window
    // in which a concurrent Collect drops the registration (every registration of a queued object
    // goes), so the object dies before the Unregister touches it. 0 when taken (`object` is empty
    // then); kDisabled while disabled and Failed when the queue cannot grow, `object` unchanged.
    virtual ResultCode HandOver(QuellarPtr<>& object) = 0;

protected:
    using InterfaceView::InterfaceView;
    ~GarbageCollector() = default;
};

class GarbageCollectorObject final
    : public LockableObjectBase
    , public GarbageCollector
    , public ClassInfoView<"GarbageCollector", GarbageCollector::kId, 1> {
public:
    GarbageCollectorObject();

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    ResultCode SetEnabled(int32_t enabled) override;
    ResultCode Register(InterfaceView* object) override;
    ResultCode Unregister(InterfaceView* object) override;
    ResultCode Collect() override;
    ResultCode HandOver(QuellarPtr<>& object) override;

private:
    // One reference per registration; only identity matters, so the order is the list's default.
    QuellarPtr<QuellarSmartSortedList> registered_;
    QuellarPtr<QuellarSmartArray> pending_;
    // Read by Unregister without the lock.
    std::atomic<bool> enabled_{true};
};

} // namespace quellar
