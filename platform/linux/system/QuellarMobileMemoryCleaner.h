#pragma once

#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "services/platform/SystemInfoInterfaces.h"

namespace quellar {

// Frees nothing: other applications' windows are theirs, so this program never asks them to
// close to make room for itself.
class QuellarMobileMemoryCleaner final
    : public LockableObjectBase
    , public MemoryCleanerInterface
    , public ClassInfoView<"QuellarMobileMemoryCleaner", MemoryCleanerInterface::kId> {
public:
    QuellarMobileMemoryCleaner()
        : MemoryCleanerInterface(ownRefBlock())
        , ClassInfoView(ownRefBlock())
    {
    }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        if (id == MemoryCleanerInterface::kId || id == kAnyInterfaceId)
            return static_cast<MemoryCleanerInterface*>(this);
        return AnswerClassInfo(id);
    }

    ResultCode Clean(int32_t /*targetFreeBytes*/) override { return 0; }
};

} // namespace quellar
