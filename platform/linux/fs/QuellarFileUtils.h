#pragma once

#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "services/fs/FileStreamInterfaces.h"

namespace quellar {

// File helpers (217), a shared instance.
class QuellarFileUtils final
    : public ObjectBase
    , public QuellarFileUtilsInterface
    , public ClassInfoView<"QuellarFileUtils", QuellarFileUtilsInterface::kId, 1> {
public:
    QuellarFileUtils();

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    // Holds the file open with a shared flock. That lock is advisory: it keeps out writers that
    // ask for an exclusive lock, but unlike a share mode it cannot stop a plain write or delete.
    QuellarPtr<FileLockInterface>& OpenLock(QuellarPtr<FileLockInterface>& out, const QuellarUString* path) override;
};

} // namespace quellar
