/*
 * Holds a file's size and two times, filled either from the file system or piecewise from keyed
 * records. Load replaces all three values together, while Exchange sets one 32-bit half per call,
 * so a full set takes six records. Both set the loaded flag, which decides what the next
 * successful Load returns.
 */
#include "platform/linux/fs/QuellarFileInfo.h"

#include "platform/linux/fs/NativePath.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace quellar {

namespace {

// 1970-01-01 in 100 ns units since 1601-01-01.
constexpr uint64_t kUnixEpochAsFileTime = 116'444'736'000'000'000ull;

uint64_t ToFileTime(const statx_timestamp& stamp)
{
    // One second after the Unix epoch gives 116'444'736'010'000'000. A negative tv_sec wraps in
    // the unsigned arithmetic and still lands before the epoch value by the right amount.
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
    // statx reports in stx_mask which fields it filled. The write time is required, the birth time
    // is optional. The call runs before the lock is taken, so a slow file system does not hold up
    // the getters.
    const bool read = name
        && statx(AT_FDCWD, name->c_str(), 0, STATX_BTIME | STATX_MTIME | STATX_SIZE, &info) == 0
        && (info.stx_mask & STATX_MTIME) != 0;
    ObjectLock guard(lock());
    if (!read) {
        // The old values stay in place; the cleared flag makes the next successful load return 0
        // again.
        loaded_ = false;
        return kUnreadable;
    }
    lastWriteTime_ = ToFileTime(info.stx_mtime);
    creationTime_ = (info.stx_mask & STATX_BTIME) != 0 ? ToFileTime(info.stx_btime) : lastWriteTime_;
    size_ = static_cast<int64_t>(info.stx_size);
    const bool before = loaded_;
    loaded_ = true;
    // 1 tells the caller that earlier information was replaced, 0 that there was none.
    return before ? 1 : 0;
}

namespace {

// Replaces one half and keeps the other: 0x1'0000'0002 with high set and value 5 becomes
// 0x5'0000'0002. The detour through uint64_t keeps the masks and shift free of sign effects for
// the signed size.
template<class Word>
void SetHalf(Word& field, bool high, uint32_t value)
{
    auto bits = static_cast<uint64_t>(field);
    bits = high ? (bits & 0xFFFF'FFFFull) | uint64_t { value } << 32 : (bits & ~0xFFFF'FFFFull) | value;
    field = static_cast<Word>(bits);
}

} // namespace

ResultCode QuellarFileInfo::Exchange(InterfaceView* record, InterfaceView*)
{
    // Writing needs the record factory (899), which no class of this program provides: nothing
    // is handed to the sink.
    if (!record)
        return Result::Ok;
    const auto value = QueryAs<FileInfoValueInterface>(record);
    if (!value)
        return Result::InvalidArgument;
    const int32_t key = value->GetKey();
    const uint32_t word = value->GetValue();
    ObjectLock guard(lock());
    loaded_ = true;
    // Even keys carry the high half and odd keys the low one: key 0 with 1 and key 1 with 0 make a
    // size of 0x1'0000'0000.
    switch (key) {
    case 0:
    case 1:
        SetHalf(size_, key == 0, word);
        break;
    case 2:
    case 3:
        SetHalf(creationTime_, key == 2, word);
        break;
    case 4:
    case 5:
        SetHalf(lastWriteTime_, key == 4, word);
        break;
    default:
        break;
    }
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
