#pragma once

#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "services/small/SmallServiceInterfaces.h"

namespace quellar {

// Task memory for media code, straight from the services' allocator: the media type utilities
// allocate their records and format blocks through it.
class QuellarCOMEmul final
    : public LockableObjectBase
    , public TaskMemoryInterface
    , public ClassInfoView<"QuellarCOMEmul", TaskMemoryInterface::kId, 1> {
public:
    QuellarCOMEmul()
        : TaskMemoryInterface(ownRefBlock())
        , ClassInfoView(ownRefBlock())
    {
    }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    ResultCode CheckGuid(Guid) override { return Result::Ok; }
    void* Alloc(size_t size) override;
    int32_t Free(void* block) override;
};

} // namespace quellar
