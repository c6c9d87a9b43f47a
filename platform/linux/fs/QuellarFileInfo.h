#pragma once

#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "services/fs/FileStreamInterfaces.h"

namespace quellar {

// The size and times of a file (215). Times are FILETIME values: 100 ns units since 1601-01-01.
// Every operation takes the lock.
class QuellarFileInfo final
    : public LockableObjectBase
    , public QuellarFileInfoInterface
    , public FileInfoRecordInterface
    , public ClassInfoView<"QuellarFileInfo", QuellarFileInfoInterface::kId> {
public:
    QuellarFileInfo();

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    // The creation time is the birth time where the file system keeps one, else the last write.
    ResultCode Load(const QuellarUString* path) override;
    // Without a record: 0, nothing written (no record factory exists). With a record answering
    // FileInfoValueInterface: its value goes into the field its key names (other keys change
    // nothing), the information counts as loaded, 0. -13 for a record without a keyed value.
    ResultCode Exchange(InterfaceView* record, InterfaceView* sink) override;

    uint64_t creationTime();
    uint64_t lastWriteTime();
    int64_t size();

    static constexpr ResultCode kUnreadable = -25;

private:
    uint64_t creationTime_ = 0;
    uint64_t lastWriteTime_ = 0;
    int64_t size_ = 0;
    bool loaded_ = false;
};

} // namespace quellar
