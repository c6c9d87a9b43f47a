/*
 * Opens a file, takes a shared flock on it and returns an object that keeps the lock for as long
 * as it lives. OpenLock moves the descriptor into that object, so dropping the last reference is
 * what unlocks the file. Failures are told by a null result alone, without a reason.
 */
#include "platform/linux/fs/QuellarFileUtils.h"

#include "platform/linux/fs/FileDescriptor.h"
#include "platform/linux/fs/NativePath.h"

#include <fcntl.h>
#include <new>
#include <sys/file.h>

namespace quellar {

namespace {

// The descriptor with its shared lock; closing it releases the lock.
class FileLock final
    : public ObjectBase
    , public FileLockInterface {
public:
    explicit FileLock(host::FileDescriptor file)
        : FileLockInterface(ownRefBlock())
        , file_(std::move(file))
    {
    }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        return id == FileLockInterface::kId || id == kAnyInterfaceId ? this : nullptr;
    }

private:
    host::FileDescriptor file_;
};

} // namespace

QuellarFileUtils::QuellarFileUtils()
    : QuellarFileUtilsInterface(ownRefBlock())
    , ClassInfoView(ownRefBlock())
{
}

InterfaceView* QuellarFileUtils::QueryInterface(InterfaceId id)
{
    if (id == QuellarFileUtilsInterface::kId || id == kAnyInterfaceId)
        return static_cast<QuellarFileUtilsInterface*>(this);
    return AnswerClassInfo(id);
}

QuellarPtr<FileLockInterface>& QuellarFileUtils::OpenLock(QuellarPtr<FileLockInterface>& out,
    const QuellarUString* path)
{
    // Cleared first, so that the early returns below hand back null and not the caller's old lock.
    out = nullptr;
    const std::optional<std::string> name = host::PlainPathOf(path);
    if (!name)
        return out;
    host::FileDescriptor file(open(name->c_str(), O_RDONLY | O_CLOEXEC));
    // LOCK_NB makes the call fail at once, instead of waiting, while someone else holds an
    // exclusive lock.
    if (!file.valid() || flock(file.get(), LOCK_SH | LOCK_NB) != 0)
        return out;
    // A failed allocation gives null as well, not an exception.
    out = QuellarPtr<FileLockInterface>(new (std::nothrow) FileLock(std::move(file)));
    return out;
}

} // namespace quellar
