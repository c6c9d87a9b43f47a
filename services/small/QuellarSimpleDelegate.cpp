/*
 * Runs a target on a worker thread while the caller waits. Invoke stores the argument, raises the
 * work signal and waits; OnThread calls the target, stores the result and raises the done signal.
 * The object's lock admits one Invoke at a time, while stateLock_ guards the fields both threads
 * touch.
 */
#include "services/small/QuellarSimpleDelegate.h"

#include "kernel/log/KernelLog.h"
#include "kernel/services/Create.h"
#include "os/Primitives.h"

#include <new>

namespace quellar {

QuellarSimpleDelegate::QuellarSimpleDelegate()
    : SimpleDelegateInterface(ownRefBlock())
    , ClassInfoView(ownRefBlock())
    , work_(new (std::nothrow) PlatformSignal)
    , done_(new (std::nothrow) PlatformSignal)
{
    QuellarPtr<SimpleThreadOnThread> thread = Create<SimpleThreadOnThread>();
    // With anything missing thread_ stays null, which Invoke takes as its sign to return null.
    if (!thread || !work_ || !done_)
        return;
    ScopedLock<QuellarLock> guard(stateLock_);
    thread_ = std::move(thread);
    thread_->Start(this, "SimpleDelegate");
}

QuellarSimpleDelegate::~QuellarSimpleDelegate()
{
    {
        ScopedLock<QuellarLock> guard(stateLock_);
        // Set before the signal: the worker it wakes finds no pending call, returns kAgain and
        // stops at the check of its next run.
        stopping_ = true;
        if (work_)
            work_->Set();
    }
    // Waits for the worker to end.
    thread_ = nullptr;
}

InterfaceView* QuellarSimpleDelegate::QueryInterface(InterfaceId id)
{
    if (id == SimpleDelegateInterface::kId || id == kAnyInterfaceId)
        return static_cast<SimpleDelegateInterface*>(this);
    return AnswerClassInfo(id);
}

ResultCode QuellarSimpleDelegate::SetTarget(DelegateTarget* target)
{
    ObjectLock guard(lock());
    target_ = target;
    return Result::Ok;
}

QuellarPtr<>& QuellarSimpleDelegate::Invoke(QuellarPtr<>& out, InterfaceView* argument)
{
    out = nullptr;
    // The worker would wait for itself; the object's lock is held by the call it is running.
    if (workerId_.load(std::memory_order_relaxed) == os::CurrentThreadId()) {
        LogLine(u"QuellarSimpleDelegate: a target called Invoke on its own delegate; refused");
        return out;
    }
    ObjectLock guard(lock());
    if (!target_ || !thread_)
        return out;
    {
        ScopedLock<QuellarLock> state(stateLock_);
        argument_ = QuellarPtr<>(argument);
        pending_ = true;
        work_->Set();
    }
    done_->Wait(-1);
    // Declared outside the block, so the argument's reference is dropped when stateLock_ is free
    // again.
    QuellarPtr<> argumentDone;
    {
        ScopedLock<QuellarLock> state(stateLock_);
        out = std::move(result_);
        argumentDone = std::move(argument_);
    }
    return out;
}

int32_t QuellarSimpleDelegate::OnThread(SimpleThreadOnThread*, int32_t phase)
{
    workerId_.store(os::CurrentThreadId(), std::memory_order_relaxed);
    {
        ScopedLock<QuellarLock> state(stateLock_);
        if (stopping_ || phase == kPhaseFinal)
            return kStop;
    }
    work_->Wait(-1);
    QuellarPtr<> argument;
    {
        ScopedLock<QuellarLock> state(stateLock_);
        if (!pending_)
            return kAgain;
        argument = argument_;
    }
    // Invoke holds the object's lock until the done signal, so the target stays as it was set.
    QuellarPtr<> result;
    target_->Call(result, argument.get());
    // The worker lets its reference go before the done signal, so the one Invoke takes back from
    // argument_ outlasts it.
    argument = nullptr;
    {
        ScopedLock<QuellarLock> state(stateLock_);
        result_ = std::move(result);
        pending_ = false;
    }
    done_->Set();
    return kAgain;
}

} // namespace quellar
