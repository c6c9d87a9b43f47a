#pragma once

#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "kernel/thread/PlatformSignal.h"
#include "kernel/thread/SimpleThreadOnThread.h"
#include "services/small/SmallServiceInterfaces.h"

#include <atomic>

namespace quellar {

// One call at a time on the delegate's own thread: Invoke hands the argument over through the
// work signal and waits on the done signal for the result.
class QuellarSimpleDelegate final
    : public LockableObjectBase
    , public SimpleDelegateInterface
    , public ClassInfoView<"QuellarSimpleDelegate", SimpleDelegateInterface::kId>
    , private ThreadClient {
public:
    QuellarSimpleDelegate();
    ~QuellarSimpleDelegate() override;

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    ResultCode SetTarget(DelegateTarget* target) override;
    QuellarPtr<>& Invoke(QuellarPtr<>& out, InterfaceView* argument) override;

private:
    int32_t OnThread(SimpleThreadOnThread* thread, int32_t phase) override;

    // Guarded by the object's lock, which Invoke holds while the worker runs the target.
    DelegateTarget* target_ = nullptr;
    QuellarPtr<SimpleThreadOnThread> thread_;
    // Guards the hand-over below.
    QuellarLock stateLock_;
    bool pending_ = false;
    bool stopping_ = false;
    QuellarPtr<> argument_;
    QuellarPtr<> result_;
    const QuellarPtr<PlatformSignalInterface> work_;
    const QuellarPtr<PlatformSignalInterface> done_;
    // The worker's system thread id, to refuse a call from the target into its own delegate.
    std::atomic<int32_t> workerId_ { 0 };
};

} // namespace quellar
