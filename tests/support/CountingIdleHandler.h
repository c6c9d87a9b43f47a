#pragma once

#include "kernel/object/ObjectBase.h"
#include "kernel/thread/IdleHandler.h"
#include "os/Primitives.h"

#include <atomic>
#include <cstdint>
#include <functional>

namespace quellar::testing {

// An idle handler that counts its calls and notes the thread of the last one; `action` runs
// inside the call.
class CountingIdleHandler final
    : public ObjectBase
    , public IdleHandlerInterface {
public:
    CountingIdleHandler()
        : IdleHandlerInterface(ownRefBlock())
    {
    }
    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        return id == kAnyInterfaceId ? static_cast<IdleHandlerInterface*>(this) : nullptr;
    }
    int32_t OnIdle() override
    {
        lastThread = os::CurrentThreadId();
        if (action)
            action(this);
        ++calls;
        return 0;
    }

    std::atomic<int> calls{0};
    std::atomic<int32_t> lastThread{0};
    std::function<void(CountingIdleHandler*)> action;
};

} // namespace quellar::testing
