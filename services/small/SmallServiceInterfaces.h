#pragma once

#include "kernel/geometry/Guid.h"
#include "kernel/object/QuellarPtr.h"
#include "kernel/string/QuellarString.h"

#include <cstddef>
#include <cstdint>

namespace quellar {

// Interface 771: what a notificator calls. Listeners are held with a reference while subscribed
// and never queried for this id.
class NotificationListener : public InterfaceView {
public:
    static constexpr InterfaceId kId = 771;

    // The result is ignored.
    virtual ResultCode OnNotification(int32_t code, uint32_t param) = 0;

protected:
    using InterfaceView::InterfaceView;
    ~NotificationListener() = default;
};

// Interface 770: a process-wide broadcaster of notification codes (a shared instance). Listeners
// run on the caller of Notify, without the notificator's lock; a change made inside a listener
// takes effect from the next Notify.
class NotificatorInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 770;

    virtual ResultCode Notify(int32_t code, uint32_t param) = 0;
    // No duplicate check: a listener subscribed twice is called twice.
    virtual ResultCode Subscribe(int32_t code, NotificationListener* listener) = 0;
    // Removes every subscription of the listener to the code.
    virtual ResultCode Unsubscribe(int32_t code, NotificationListener* listener) = 0;

protected:
    using InterfaceView::InterfaceView;
    ~NotificatorInterface() = default;
};

// Interface 986: a process-wide store of objects under text keys (a shared instance).
class ObjectStorageInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 986;

    // The object stored under a key of the same text, or null.
    virtual QuellarPtr<>& Get(QuellarPtr<>& out, const QuellarUString* key) = 0;
    // Replaces an entry of the same key text; -13 for a null key.
    virtual ResultCode Put(InterfaceView* value, const QuellarUString* key) = 0;
    // -15 when no entry has the key; -13 for a null key.
    virtual ResultCode Remove(const QuellarUString* key) = 0;
    // The next key of this storage: its count of keys so far in base 62 ("1" ... "Z", "10" ...).
    virtual QuellarPtr<QuellarUString>& NewKey(QuellarPtr<QuellarUString>& out) = 0;

protected:
    using InterfaceView::InterfaceView;
    ~ObjectStorageInterface() = default;
};

// What a delegate runs on its thread: a plain one-word interface, held without a reference while
// set.
class DelegateTarget {
public:
    // Fills `out` with the result (or leaves it null).
    virtual QuellarPtr<>& Call(QuellarPtr<>& out, InterfaceView* argument) = 0;

protected:
    ~DelegateTarget() = default;
};

// Interface 471: runs one call at a time on a thread of its own ("SimpleDelegate") while the caller
// waits.
class SimpleDelegateInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 471;

    // The target must stay alive while it is set; null allowed.
    virtual ResultCode SetTarget(DelegateTarget* target) = 0;
    // The target's result; null without a target, and null (with a log line) when called from the
    // delegate's own thread, which would wait for itself.
    virtual QuellarPtr<>& Invoke(QuellarPtr<>& out, InterfaceView* argument) = 0;

protected:
    using InterfaceView::InterfaceView;
    ~SimpleDelegateInterface() = default;
};

// Interface 34 (QuellarCOMEmul, a shared instance): task memory in the manner of COM, from the
// services' allocator. Every media type record and format block comes from it.
class TaskMemoryInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 34;

    // 0 for every GUID; nothing calls it.
    virtual ResultCode CheckGuid(Guid guid) = 0;
    virtual void* Alloc(size_t size) = 0;
    virtual int32_t Free(void* block) = 0;

protected:
    using InterfaceView::InterfaceView;
    ~TaskMemoryInterface() = default;
};

} // namespace quellar
