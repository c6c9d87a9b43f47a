/*
 * Serves sequential, rewindable and positioned reads from one file. Reads go through pread at
 * position_, so the kernel's file offset plays no part and a reopened descriptor can carry on at
 * the same place. The stream methods take the lock and leave the work to ReadLocked, SeekLocked
 * and SizeLocked, which expect it to be held; ReadAt can thus seek and read without another caller
 * moving the position in between. Open has to succeed before the other operations do anything
 * useful.
 */
#include "platform/linux/fs/QuellarFileReader.h"

#include "platform/linux/fs/NativePath.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace quellar {

namespace {

constexpr int32_t kNoLimit = 0x7FFFFFFF;

// The failures after which the file is opened again: the descriptor went bad under the reader.
bool IsStaleDescriptor(int error)
{
    // errno has to be passed in before another system call can overwrite it.
    return error == EBADF || error == EIO || error == ESTALE;
}

// Reads until `size` bytes or the end; -1 when the first read fails.
int64_t ReadFully(int fd, void* buffer, size_t size, int64_t position)
{
    auto* bytes = static_cast<uint8_t*>(buffer);
    size_t total = 0;
    while (total < size) {
        const ssize_t got = pread(fd, bytes + total, size - total, static_cast<off_t>(position + total));
        if (got < 0) {
            // A signal interrupted the call before it moved any bytes, so the same request is
            // repeated.
            if (errno == EINTR)
                continue;
            // Bytes already read count as a success. The caller advances past them, so its next
            // read starts at the place that failed.
            return total > 0 ? static_cast<int64_t>(total) : -1;
        }
        if (got == 0)
            break;
        total += static_cast<size_t>(got);
    }
    return static_cast<int64_t>(total);
}

} // namespace

QuellarFileReader::QuellarFileReader()
    : QuellarFileReaderInterface(ownRefBlock())
    , StreamOriginInterface(ownRefBlock())
    , ClassInfoView(ownRefBlock())
    , seekable_(*this, ownRefBlock())
{
}

InterfaceView* QuellarFileReader::QueryInterface(InterfaceId id)
{
    switch (id) {
    case QuellarFileReaderInterface::kId:
    case ReadStreamInterface::kId:
    case RandomReadStreamInterface::kId:
    case RewindableStreamInterface::kId:
    case kAnyInterfaceId:
        return static_cast<QuellarFileReaderInterface*>(this);
    case SeekableStreamInterface::kId:
        // The seekable view is a member rather than a base, so its own address is handed out.
        return &seekable_;
    case StreamOriginInterface::kId:
        return static_cast<StreamOriginInterface*>(this);
    default:
        return AnswerClassInfo(id);
    }
}

bool QuellarFileReader::Reopen()
{
    // path_ is set by a successful Open alone, so a reader without a file has nothing to reopen.
    if (path_.empty())
        return false;
    // The bad descriptor goes first, so that the new one never shares its number with a
    // descriptor about to be closed. Unlike Open, the positions stay: the retried operation
    // continues where the failed one was.
    file_.Reset();
    file_ = host::FileDescriptor(open(path_.c_str(), O_RDONLY | O_CLOEXEC));
    return file_.valid();
}

ResultCode QuellarFileReader::Open(const QuellarUString* path)
{
    // Declared before the guard and so destroyed after it: the old text is released once the lock
    // is free.
    UStringPtr previousText;
    ObjectLock guard(lock());
    // Everything is reset before the new path is looked at. A null path therefore closes the
    // reader, and a failed Open leaves it closed instead of on the previous file.
    file_.Reset();
    path_.clear();
    previousText = std::move(pathText_);
    cachedSize_ = -1;
    sizeStamp_ = Stopwatch();
    savedPosition_ = 0;
    position_ = 0;
    if (!path)
        return Result::Ok;
    const std::optional<std::string> name = host::PlainPathOf(path);
    if (!name)
        return Result::Failed;
    host::FileDescriptor opened(open(name->c_str(), O_RDONLY | O_CLOEXEC));
    // A folder opens on this host but is no file to read, as on the device.
    struct stat info {};
    if (!opened.valid() || fstat(opened.get(), &info) != 0 || S_ISDIR(info.st_mode))
        return Result::Failed;
    // The members change only after every check has passed. path_ keeps the encoded name for
    // Reopen, pathText_ the text that GetOrigin hands out.
    file_ = std::move(opened);
    path_ = *name;
    pathText_ = UStringPtr(const_cast<QuellarUString*>(path));
    return Result::Ok;
}

ResultCode QuellarFileReader::Read(void* buffer, int32_t size, int32_t* count)
{
    if (count)
        *count = 0;
    ObjectLock guard(lock());
    return ReadLocked(buffer, size, count);
}

ResultCode QuellarFileReader::ReadLocked(void* buffer, int32_t size, int32_t* count)
{
    if (!file_.valid() || size < 0)
        return Result::Failed;
    // Skipping is a seek and stays within the file: at 90 of 100 bytes, a skip of 20 fails and the
    // position stays at 90. The count remains 0 in either case.
    if (!buffer)
        return SeekLocked(position_ + size);
    int64_t got = ReadFully(file_.get(), buffer, static_cast<size_t>(size), position_);
    // position_ has not moved yet, so the second attempt asks for the same bytes. It runs once; a
    // second failure goes to the caller.
    if (got < 0 && IsStaleDescriptor(errno) && Reopen())
        got = ReadFully(file_.get(), buffer, static_cast<size_t>(size), position_);
    if (got < 0)
        return Result::Failed;
    position_ += got;
    if (count)
        *count = static_cast<int32_t>(got);
    // A request for 0 bytes ends here as EndOfData too, since nothing was read.
    return got > 0 ? Result::Ok : Result::EndOfData;
}

int32_t QuellarFileReader::GetPosition()
{
    ObjectLock guard(lock());
    if (!file_.valid())
        return -1;
    // Larger positions are capped at 0x7FFFFFFF; StreamPosition returns the full 64-bit value.
    return position_ >= kNoLimit ? kNoLimit : static_cast<int32_t>(position_);
}

int32_t QuellarFileReader::GetRewindLimit()
{
    ObjectLock guard(lock());
    return file_.valid() ? kNoLimit : -1;
}

ResultCode QuellarFileReader::SeekBack(int32_t count)
{
    ObjectLock guard(lock());
    if (!file_.valid())
        return Result::NotConfigured;
    // Going back beyond the start is refused as a whole, not cut short: at position 10, a count of
    // 11 fails and moves nothing.
    if (count < 0 || count > position_)
        return Result::Failed;
    return SeekLocked(position_ - count);
}

ResultCode QuellarFileReader::SavePosition()
{
    ObjectLock guard(lock());
    if (!file_.valid())
        return Result::NotConfigured;
    savedPosition_ = position_;
    return Result::Ok;
}

int32_t QuellarFileReader::BytesSinceSaved()
{
    ObjectLock guard(lock());
    // Negative once the reader has gone back before the saved place: saved at 100 and now at 40
    // gives -60, reported as -1.
    const int64_t since = position_ - savedPosition_;
    if (!file_.valid() || since < 0 || since > kNoLimit)
        return -1;
    return static_cast<int32_t>(since);
}

ResultCode QuellarFileReader::ReadAt(void* buffer, int32_t size, int64_t position)
{
    if (!buffer)
        return Result::InvalidArgument;
    ObjectLock guard(lock());
    // This moves the stream's own position, and it is not restored: after a full read, the next
    // Read continues at position + size.
    ResultCode result = SeekLocked(position);
    // A size of 0 has to stop here, because ReadLocked would answer EndOfData for it.
    if (result < 0 || size == 0)
        return result;
    int32_t count = 0;
    result = ReadLocked(buffer, size, &count);
    // An end of data becomes Failed, the same answer as for a partial read below, so too few bytes
    // give one result.
    if (result < 0)
        return result == Result::EndOfData ? Result::Failed : result;
    return count == size ? Result::Ok : Result::Failed;
}

QuellarPtr<>& QuellarFileReader::GetOrigin(QuellarPtr<>& out)
{
    ObjectLock guard(lock());
    out = pathText_;
    return out;
}

int64_t QuellarFileReader::StreamSize()
{
    ObjectLock guard(lock());
    return SizeLocked();
}

int64_t QuellarFileReader::SizeLocked()
{
    if (!file_.valid())
        return -1;
    // -1 stands for an unknown size. A failed fstat stores it as well, so the next call asks the
    // system again instead of repeating the failure for the cache period.
    if (cachedSize_ >= 0 && !sizeStamp_.Expired(kSizeCacheTicks))
        return cachedSize_;
    struct stat info {};
    int status = fstat(file_.get(), &info);
    if (status != 0 && IsStaleDescriptor(errno) && Reopen())
        status = fstat(file_.get(), &info);
    cachedSize_ = status == 0 ? static_cast<int64_t>(info.st_size) : -1;
    sizeStamp_.Start();
    return cachedSize_;
}

ResultCode QuellarFileReader::StreamSeek(int64_t position)
{
    ObjectLock guard(lock());
    return SeekLocked(position);
}

ResultCode QuellarFileReader::SeekLocked(int64_t position)
{
    if (!file_.valid() || position < 0)
        return Result::Failed;
    // Seeks within the cached size cost no system call. With 100 cached, a seek to 150 drops the
    // cache and succeeds if the file now has 200 bytes. The end itself is a valid position. An
    // unknown size of -1 is below every accepted position, so it leads here too.
    if (position > cachedSize_) {
        // The file may have grown since the size was read.
        cachedSize_ = -1;
        if (position > SizeLocked())
            return Result::Failed;
    }
    position_ = position;
    return Result::Ok;
}

int64_t QuellarFileReader::StreamPosition()
{
    ObjectLock guard(lock());
    return file_.valid() ? position_ : -1;
}

} // namespace quellar
