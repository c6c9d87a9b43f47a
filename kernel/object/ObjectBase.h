#pragma once

#include "kernel/lock/QuellarLock.h"
#include "kernel/object/InterfaceView.h"

namespace quellar {

class QuellarServices;

// The process-wide services object, published by the program entry before anything is built.
QuellarServices* ProcessServices();
void SetProcessServices(QuellarServices* services);

// The base embedded in every heap object ahead of its views: {vtable, RefBlock, services}.
// The views' RefBlock pointers point into it. A class derives from this first and from its
// views after, and overrides Destroy and QueryInterface once for all of them.
class ObjectBase {
public:
    virtual void Destroy();
    // The deleting destructor of the object model: destroys the most derived object.
    virtual ~ObjectBase() = default;

    ObjectBase(const ObjectBase&) = delete;
    ObjectBase& operator=(const ObjectBase&) = delete;

    RefBlock* ownRefBlock() { return &refBlock_; }
    int32_t referenceCount() const { return refBlock_.count.load(std::memory_order_acquire); }
    QuellarServices* services() const { return services_; }

protected:
    ObjectBase()
        : services_(ProcessServices())
    {
    }

private:
    RefBlock refBlock_;
    // A plain pointer: the services object outlives every object and its Destroy does nothing, so
    // counting references on it would only make every construction touch one shared cache line.
    QuellarServices* services_;
};

// Runs the object's destructor and frees it; nothing for null.
inline void DestroyObject(ObjectBase* base)
{
    delete base;
}

inline void ObjectBase::Destroy()
{
    DestroyObject(this);
}

// An ObjectBase with the recursive lock that the object's public operations take.
class LockableObjectBase : public ObjectBase {
public:
    QuellarLock& lock() { return lock_; }

protected:
    LockableObjectBase() = default;

private:
    QuellarLock lock_;
};

using ObjectLock = ScopedLock<QuellarLock>;

} // namespace quellar
