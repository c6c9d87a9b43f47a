#pragma once

#include "kernel/log/FlushInterface.h"
#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "kernel/string/StringConstructorInterface.h"
#include "platform/linux/fs/FileDescriptor.h"
#include "services/fs/FileStreamInterfaces.h"

namespace quellar {

// A write stream over a file (203) that appends by default. New files are made readable by their
// owner only (0600): the program's files can hold session cookies and other secrets. Every
// operation takes the lock.
class QuellarFileWriter final
    : public LockableObjectBase
    , public QuellarFileWriterInterface
    , public SeekableStreamInterface
    , public StreamOriginInterface
    , public ClassInfoView<"QuellarFileWriter", QuellarFileWriterInterface::kId>
    , public OutputStreamInterface
    , public FlushInterface {
public:
    QuellarFileWriter();

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    // Also the output view's Write: 0 when all bytes were written, else -1.
    ResultCode Write(const void* data, int32_t size) override;
    // Truncate: -6 when closed, negative or refused.
    ResultCode SetLength(int64_t length) override;
    ResultCode WriteAt(const void* data, int32_t size, int64_t position) override;
    ResultCode Open(const QuellarUString* path, int32_t flags) override;

    int64_t GetSize() override;
    ResultCode Seek(int64_t position) override;
    int64_t GetPosition() override;
    QuellarPtr<>& GetOrigin(QuellarPtr<>& out) override;
    // Always 0.
    ResultCode Flush() override;

    // The descriptor, for tests that read the open flags.
    int descriptor() { return file_.get(); }

private:
    host::FileDescriptor file_;
    UStringPtr pathText_;
};

} // namespace quellar
