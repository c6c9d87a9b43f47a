#pragma once

#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "services/small/SmallServiceInterfaces.h"

namespace quellar {

// Task memory for media code, straight from the services' allocator.
class QuellarCOMEmul final
    : public LockableObjectBase
    , public COMEmulInterface
    , public ClassInfoView<"QuellarCOMEmul", COMEmulInterface::kId, 1> {
public:
    QuellarCOMEmul()
        : COMEmulInterface(ownRefBlock())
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
