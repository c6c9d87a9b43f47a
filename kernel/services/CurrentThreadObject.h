#pragma once

#include "kernel/object/ObjectBase.h"
#include "kernel/thread/PlatformThread.h"
#include "os/Primitives.h"

namespace quellar {

// The priority of whichever thread calls it (id 16 when no thread object is at hand).
class CurrentThreadObject final
    : public ObjectBase
    , public ThreadPriorityInterface {
public:
    CurrentThreadObject()
        : ThreadPriorityInterface(ownRefBlock())
    {
    }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        if (id == ThreadPriorityInterface::kId || id == kAnyInterfaceId)
            return static_cast<ThreadPriorityInterface*>(this);
        return nullptr;
    }

    int32_t SetPriority(int32_t level) override { return os::SetCurrentThreadPriority(level); }
    int32_t GetPriority() override { return os::GetCurrentThreadPriority(); }
};

} // namespace quellar
