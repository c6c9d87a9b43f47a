#pragma once

#include "kernel/object/ObjectBase.h"
#include "os/OsEvent.h"

namespace quellar {

// Interface 29: an auto-reset event, initially not set.
class PlatformSignalInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 29;
    static constexpr int32_t kSignalled = 3;
    static constexpr int32_t kTimedOut = 0;

    // Sleeps the calling thread without looking at the event.
    virtual void Sleep(int32_t ms) = 0;
    // Waits up to `ms` (negative: no limit): kSignalled, or kTimedOut.
    virtual int32_t Wait(int32_t ms) = 0;
    virtual void Set() = 0;

protected:
    using InterfaceView::InterfaceView;
    ~PlatformSignalInterface() = default;
};

class PlatformSignal final
    : public LockableObjectBase
    , public PlatformSignalInterface {
public:
    PlatformSignal()
        : PlatformSignalInterface(ownRefBlock())
    {
    }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        if (id == PlatformSignalInterface::kId || id == 1)
            return static_cast<PlatformSignalInterface*>(this);
        return nullptr;
    }

    void Sleep(int32_t ms) override { os::SleepMs(ms); }
    int32_t Wait(int32_t ms) override { return event_.Wait(ms); }
    void Set() override { event_.Set(); }

private:
    os::OsEvent event_;
};

} // namespace quellar
