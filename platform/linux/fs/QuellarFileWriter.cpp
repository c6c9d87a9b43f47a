/*
 * Writes to one file through a descriptor whose kernel offset serves as the stream's position; the
 * object keeps no position or buffer of its own. Open puts that offset at the end, and Seek,
 * SetLength and WriteAt move it, which changes where the next Write lands. The lock keeps each
 * seek together with the write that depends on it. Until Open succeeds, writing, seeking and
 * resizing report a failure.
 */
#include "platform/linux/fs/QuellarFileWriter.h"

#include "platform/linux/fs/NativePath.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace quellar {

namespace {

// Writes all bytes; false on a failure or a device that takes no more.
bool WriteFully(int fd, const void* data, size_t size)
{
    const auto* bytes = static_cast<const uint8_t*>(data);
    size_t total = 0;
    while (total < size) {
        // write may take part of the data: if 4 of 10 bytes go through, the next round offers the
        // remaining 6.
        const ssize_t put = write(fd, bytes + total, size - total);
        if (put < 0 && errno == EINTR)
            continue;
        // 0 counts as a failure, since repeating a write that makes no progress could loop
        // forever.
        if (put <= 0)
            return false;
        total += static_cast<size_t>(put);
    }
    return true;
}

} // namespace

QuellarFileWriter::QuellarFileWriter()
    : QuellarFileWriterInterface(ownRefBlock())
    , SeekableStreamInterface(ownRefBlock())
    , StreamOriginInterface(ownRefBlock())
    , ClassInfoView(ownRefBlock())
    , OutputStreamInterface(ownRefBlock())
    , FlushInterface(ownRefBlock())
{
}

InterfaceView* QuellarFileWriter::QueryInterface(InterfaceId id)
{
    switch (id) {
    case QuellarFileWriterInterface::kId:
    case WriteStreamInterface::kId:
    case RandomWriteStreamInterface::kId:
    case kAnyInterfaceId:
        return static_cast<QuellarFileWriterInterface*>(this);
    case SeekableStreamInterface::kId:
        return static_cast<SeekableStreamInterface*>(this);
    case StreamOriginInterface::kId:
        return static_cast<StreamOriginInterface*>(this);
    case OutputStreamInterface::kId:
        return static_cast<OutputStreamInterface*>(this);
    case FlushInterface::kId:
        return static_cast<FlushInterface*>(this);
    default:
        return AnswerClassInfo(id);
    }
}

ResultCode QuellarFileWriter::Open(const QuellarUString* path, int32_t flags)
{
    // Outlives the guard below, so the old text is released outside the lock.
    UStringPtr previousText;
    ObjectLock guard(lock());
    // The old file is closed first, so a null path or a failed Open leaves the writer closed.
    file_.Reset();
    previousText = std::move(pathText_);
    if (!path)
        return Result::Ok;
    const std::optional<std::string> name = host::PlainPathOf(path);
    if (!name)
        return Result::Failed;
    int mode = O_WRONLY | O_CLOEXEC;
    // kCreateNew makes the file or empties an existing one, and wins when both flags are set.
    // kTruncate alone needs an existing file. With neither, old content is kept and a missing file
    // is made.
    if (flags & kCreateNew)
        mode |= O_CREAT | O_TRUNC;
    else if (flags & kTruncate)
        mode |= O_TRUNC;
    else
        mode |= O_CREAT;
    // Write-through asks for the data on the device, not every metadata change (O_SYNC).
    if (flags & kWriteThrough)
        mode |= O_DSYNC;
    host::FileDescriptor opened(open(name->c_str(), mode, 0600));
    // Appending comes from this one seek and not from O_APPEND, under which Linux would send later
    // writes to the end whatever Seek or WriteAt had set. The seek also refuses targets without a
    // position, such as pipes.
    if (!opened.valid() || lseek(opened.get(), 0, SEEK_END) < 0)
        return Result::Failed;
    file_ = std::move(opened);
    pathText_ = UStringPtr(const_cast<QuellarUString*>(path));
    return Result::Ok;
}

ResultCode QuellarFileWriter::Write(const void* data, int32_t size)
{
    ObjectLock guard(lock());
    // An empty write is a failure here, while WriteAt accepts a size of 0.
    if (!file_.valid() || !data || size <= 0)
        return Result::Failed;
    return WriteFully(file_.get(), data, static_cast<size_t>(size)) ? Result::Ok : Result::Failed;
}

ResultCode QuellarFileWriter::SetLength(int64_t length)
{
    ObjectLock guard(lock());
    if (!file_.valid() || length < 0)
        return Result::Refused;
    // ftruncate leaves the offset alone, so it is moved to the new end. After cutting 100 bytes to
    // 40, the next Write lands at 40; from 100 it would leave a gap of 60 zero bytes. A longer
    // length extends the file with zeros.
    if (ftruncate(file_.get(), static_cast<off_t>(length)) != 0 || lseek(file_.get(), length, SEEK_SET) < 0)
        return Result::Refused;
    return Result::Ok;
}

ResultCode QuellarFileWriter::WriteAt(const void* data, int32_t size, int64_t position)
{
    ObjectLock guard(lock());
    if (!file_.valid() || !data || size < 0)
        return Result::Failed;
    if (size == 0)
        return Result::Ok;
    // A position past the end is allowed, and the gap reads as zeros. The offset is not put back
    // afterwards, so a following Write continues behind this data.
    if (position < 0 || lseek(file_.get(), static_cast<off_t>(position), SEEK_SET) < 0)
        return Result::Failed;
    // Failed stands for a bad argument or seek, Refused for a write that did not complete, in
    // which case part of the data may be in the file.
    return WriteFully(file_.get(), data, static_cast<size_t>(size)) ? Result::Ok : Result::Refused;
}

int64_t QuellarFileWriter::GetSize()
{
    ObjectLock guard(lock());
    struct stat info {};
    // Asked from the system on each call, so changes made through other descriptors show up.
    if (!file_.valid() || fstat(file_.get(), &info) != 0)
        return -1;
    return info.st_size;
}

ResultCode QuellarFileWriter::Seek(int64_t position)
{
    ObjectLock guard(lock());
    // Unlike the reader, the writer may seek past the end; the file grows when something is
    // written there.
    if (!file_.valid() || position < 0 || lseek(file_.get(), static_cast<off_t>(position), SEEK_SET) < 0)
        return Result::Failed;
    return Result::Ok;
}

int64_t QuellarFileWriter::GetPosition()
{
    ObjectLock guard(lock());
    if (!file_.valid())
        return -1;
    // Moving by 0 from the current place returns the offset without changing it.
    return lseek(file_.get(), 0, SEEK_CUR);
}

QuellarPtr<>& QuellarFileWriter::GetOrigin(QuellarPtr<>& out)
{
    ObjectLock guard(lock());
    out = pathText_;
    return out;
}

ResultCode QuellarFileWriter::Flush()
{
    ObjectLock guard(lock());
    // Written data is already with the kernel; fsync waits until it has been passed on to the
    // storage device.
    if (file_.valid())
        fsync(file_.get());
    return Result::Ok;
}

} // namespace quellar
