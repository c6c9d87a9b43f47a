#pragma once

#include "kernel/fs/FileOpenInterface.h"
#include "kernel/fs/FileSystemDriverInterface.h"
#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "platform/linux/fs/ResourceTable.h"

namespace quellar {

// The driver of "resource://" (90/1): the resources built into the program, read as files. The
// table is one constant, so the driver has no state.
class ResourceFS final
    : public ObjectBase
    , public FileSystemDriverInterface
    , public FileOpenInterface
    , public ClassInfoView<"ResourceFS", FileSystemDriverInterface::kId, 1> {
public:
    ResourceFS();

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    ResultCode Accepts(const QuellarUString* url) override;
    // A new data buffer with the resource's bytes; null when it is not found.
    QuellarPtr<ReadStreamInterface>& Open(QuellarPtr<ReadStreamInterface>& out, const QuellarUString* url,
        int32_t mode) override;

    // Open's look-up on any table.
    static QuellarPtr<ReadStreamInterface>& OpenIn(QuellarPtr<ReadStreamInterface>& out,
        std::span<const host::ResourceFile> table, const QuellarUString* url);
};

} // namespace quellar
