#pragma once

#include "kernel/object/ObjectBase.h"

namespace quellar {

// Interface 14: a lock as a shared object.
class LockInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 14;

    virtual void Lock() = 0;
    virtual void Unlock() = 0;

protected:
    using InterfaceView::InterfaceView;
    ~LockInterface() = default;
};

// One QuellarLock wrapped as an object, for code that needs a lock of its own. It answers 14 and 1
// and has no class-information view.
class ServicesLock final
    : public LockableObjectBase
    , public LockInterface {
public:
    ServicesLock()
        : LockInterface(ownRefBlock())
    {
    }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        if (id == LockInterface::kId || id == 1)
            return static_cast<LockInterface*>(this);
        return nullptr;
    }

    void Lock() override { lock().Lock(); }
    void Unlock() override { lock().Unlock(); }
};

} // namespace quellar
