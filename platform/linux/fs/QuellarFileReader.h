#pragma once

#include "kernel/arith/Stopwatch.h"
#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "kernel/string/StringConstructorInterface.h"
#include "platform/linux/fs/FileDescriptor.h"
#include "services/fs/FileStreamInterfaces.h"

#include <string>

namespace quellar {

// A random-access read stream over a file (192). A descriptor that goes bad (EBADF, EIO, ESTALE)
// is reopened by the path and the operation tried once more, so a removed and reinserted card
// goes unnoticed. The size is cached for 5 s of the kernel clock. Every operation takes the lock.
class QuellarFileReader final
    : public LockableObjectBase
    , public QuellarFileReaderInterface
    , public StreamOriginInterface
    , public ClassInfoView<"QuellarFileReader", QuellarFileReaderInterface::kId> {
public:
    QuellarFileReader();

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    // 0 when at least one byte was read, -4 when none; a null buffer skips forward.
    ResultCode Read(void* buffer, int32_t size, int32_t* count) override;
    int32_t GetPosition() override;
    // 0x7FFFFFFF while open (unknown), -1 when closed.
    int32_t GetRewindLimit() override;
    ResultCode SeekBack(int32_t count) override;
    ResultCode SavePosition() override;
    int32_t BytesSinceSaved() override;
    // 0 only when exactly `size` bytes were read.
    ResultCode ReadAt(void* buffer, int32_t size, int64_t position) override;
    ResultCode Open(const QuellarUString* path) override;
    QuellarPtr<>& GetOrigin(QuellarPtr<>& out) override;

    // The 206 view.
    int64_t StreamSize();
    ResultCode StreamSeek(int64_t position);
    int64_t StreamPosition();

    static constexpr Ticks kSizeCacheTicks = 50'000'000;

    // The descriptor, for tests that make it go bad.
    int descriptor() { return file_.get(); }

private:
    ResultCode ReadLocked(void* buffer, int32_t size, int32_t* count);
    int64_t SizeLocked();
    ResultCode SeekLocked(int64_t position);
    bool Reopen();

    SeekableStreamAdapter<QuellarFileReader> seekable_;
    host::FileDescriptor file_;
    std::string path_;
    UStringPtr pathText_;
    int64_t savedPosition_ = 0;
    int64_t position_ = 0;
    int64_t cachedSize_ = -1;
    Stopwatch sizeStamp_;
};

} // namespace quellar
