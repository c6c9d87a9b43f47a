#pragma once

#include "kernel/lock/QuellarLock.h"
#include "kernel/object/QuellarPtr.h"
#include "media/stage/MediaStageInterfaces.h"

#include <utility>

namespace quellar {

// Lets a held lock go for a scope and takes it again at the end; the holder must hold it once.
class ScopedUnlock {
public:
    explicit ScopedUnlock(QuellarLock& lock)
        : lock_(lock)
    {
        lock_.Unlock();
    }
    ~ScopedUnlock() { lock_.Lock(); }
    ScopedUnlock(const ScopedUnlock&) = delete;
    ScopedUnlock& operator=(const ScopedUnlock&) = delete;

private:
    QuellarLock& lock_;
};

// Stores `value` in `field` under `lock`; what the field held is released after the lock is let go.
template<class T>
void ReplaceLocked(QuellarLock& lock, T& field, T value)
{
    {
        ScopedLock<QuellarLock> guard(lock);
        std::swap(value, field);
    }
    value = T {};
}

// Hands a sample to `receiver` with `lock` let go for the call. The reference taken for the call
// is dropped before the lock is taken again: another thread may have let the receiver go meanwhile.
inline ResultCode ReceiveUnlocked(QuellarLock& lock, QuellarPtr<MediaReceiverInterface> receiver,
    const uint8_t* data, int32_t size, Ticks start, uint32_t flags)
{
    ScopedUnlock unlocked(lock);
    const ResultCode result = receiver->Receive(data, size, start, flags);
    receiver = nullptr;
    return result;
}

// Where a stage's output goes, and that object's view that lends buffers (null when it lends none).
class OutputPath {
public:
    MediaReceiverInterface* get() const { return path_.get(); }
    MediaReceiverInterface* operator->() const { return path_.get(); }
    explicit operator bool() const { return static_cast<bool>(path_); }
    const QuellarPtr<MediaReceiverInterface>& path() const { return path_; }

    // Takes `path` and hands the previous path and lender back through the arguments, so that the
    // caller can release them after unlocking.
    void Exchange(QuellarPtr<MediaReceiverInterface>& path, QuellarPtr<MediaReceiverExInterface>& lender)
    {
        lender = QueryAs<MediaReceiverExInterface>(path);
        std::swap(path, path_);
        std::swap(lender, lender_);
    }

    // Asks the path to lend a buffer: -1 without a path, -2 when it lends none.
    ResultCode Request(QuellarPtr<>& outBuffer, int32_t size, Ticks* start, uint32_t* flags) const
    {
        if (!lender_)
            return path_ ? NotImplementedStub() : Result::Failed;
        return lender_->Request4(outBuffer, size, start, flags);
    }

private:
    QuellarPtr<MediaReceiverInterface> path_;
    QuellarPtr<MediaReceiverExInterface> lender_;
};

} // namespace quellar
