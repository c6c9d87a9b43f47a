#pragma once

#include "kernel/compiler/DynamicCodeInterfaces.h"
#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"

#include <cstddef>

namespace quellar {

// One block of memory for generated code, mapped writable and later switched to executable and
// read-only. The block is never writable and executable at once.
class QuellarDynamicHostObject final
    : public LockableObjectBase
    , public QuellarDynamicHost
    , public ClassInfoView<"QuellarDynamicHost", QuellarDynamicHost::kId> {
public:
    QuellarDynamicHostObject();
    ~QuellarDynamicHostObject() override;

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    uintptr_t GetAddress() override;
    ResultCode Allocate(int32_t size) override;
    ResultCode Protect(const CodeSection* sections, int32_t count) override;

private:
    // Expects the object's lock to be held.
    void ReleaseBlock();

    void* block_ = nullptr;
    size_t size_ = 0;
};

} // namespace quellar
