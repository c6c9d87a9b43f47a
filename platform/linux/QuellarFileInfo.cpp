/*
 * Takes a snapshot of a file's size and times, with the times converted to 100 ns counts since
 * 1601. Load fills the snapshot and the getters return the stored fields without checking that a
 * load succeeded, so callers must look at Load's result first. The object's lock guards the
 * fields.
 */
#include "platform/linux/QuellarFileInfo.h"

#include "platform/linux/NativePath.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace quellar {

namespace {

// 1970-01-01 in 100 ns units since 1601-01-01.
constexpr uint64_t kUnixEpochAsFileTime = 116'444'736'000'000'000ull;

uint64_t ToFileTime(const statx_timestamp& stamp)
{
    // One second and 250 ns past 1970 gives the epoch constant plus 10'000'000 plus 2, as the
    // remainder below 100 ns is cut off. A negative `tv_sec` wraps in the unsigned cast, and the
    // addition wraps it back to a time before 1970.
    return kUnixEpochAsFileTime + static_cast<uint64_t>(stamp.tv_sec) * 10'000'000ull + stamp.tv_nsec / 100;
}

} // namespace

QuellarFileInfo::QuellarFileInfo()
    : QuellarFileInfoInterface(ownRefBlock())
    , FileInfoRecordInterface(ownRefBlock())
    , ClassInfoView(ownRefBlock())
{
}

InterfaceView* QuellarFileInfo::QueryInterface(InterfaceId id)
{
    switch (id) {
    case QuellarFileInfoInterface::kId:
    case kAnyInterfaceId:
        return static_cast<QuellarFileInfoInterface*>(this);
    case FileInfoRecordInterface::kId:
        return static_cast<FileInfoRecordInterface*>(this);
    default:
        return AnswerClassInfo(id);
    }
}

ResultCode QuellarFileInfo::Load(const QuellarUString* path)
{
    const std::optional<std::string> name = host::PlainPathOf(path);
    struct statx info {};
    const bool read = name
        && statx(AT_FDCWD, name->c_str(), 0, STATX_BTIME | STATX_MTIME | STATX_SIZE, &info) == 0
        && (info.stx_mask & STATX_MTIME) != 0;
    // Taken after the file has been queried, so a slow disk does not hold up the getters.
    ObjectLock guard(lock());
    if (!read) {
        // The old times and size stay in place; only the flag is reset, so the next successful
        // load reports 0 again.
        loaded_ = false;
        return kUnreadable;
    }
    lastWriteTime_ = ToFileTime(info.stx_mtime);
    // Not every file system records a creation time; the last write time then stands in for it.
    creationTime_ = (info.stx_mask & STATX_BTIME) != 0 ? ToFileTime(info.stx_btime) : lastWriteTime_;
    size_ = static_cast<int64_t>(info.stx_size);
    const bool before = loaded_;
    loaded_ = true;
    // 0 for a first load, 1 when it replaced an earlier good one. Both count as success.
    return before ? 1 : 0;
}

ResultCode QuellarFileInfo::Exchange(InterfaceView* record, InterfaceView*)
{
    // Reading a record needs the per-file record interface, which is not built yet.
    if (record)
        return NotImplementedStub();
    // Writing needs the record factory (899), which no class of this program provides: nothing
    // is handed to the sink.
    return Result::Ok;
}

uint64_t QuellarFileInfo::creationTime()
{
    ObjectLock guard(lock());
    return creationTime_;
}

uint64_t QuellarFileInfo::lastWriteTime()
{
    ObjectLock guard(lock());
    return lastWriteTime_;
}

int64_t QuellarFileInfo::size()
{
    ObjectLock guard(lock());
    return size_;
}

} // namespace quellar
