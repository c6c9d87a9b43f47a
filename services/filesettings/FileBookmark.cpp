/*
 * Implements a bookmark whose getters, setters and cloning all go through one lock. Getters take a
 * new reference to the stored object while they hold it, so a setter on another thread cannot
 * release that object halfway. Clone reads all fields in one locked step, so a clone cannot mix
 * values from before and after a single setter call.
 */
#include "services/filesettings/FileBookmark.h"

#include "kernel/container/ContainerInterfaces.h"

#include <new>
#include <utility>

namespace quellar {

FileBookmark::FileBookmark()
    : FileBookmarkInterface(ownRefBlock())
    , MediaStateInterface(ownRefBlock())
    , ClassInfoView(ownRefBlock())
{
}

// The object has several interface bases, so each id needs the cast to its own base. The
// FileBookmarkInterface view also answers for cloning and for the any-interface id.
InterfaceView* FileBookmark::QueryInterface(InterfaceId id)
{
    if (id == FileBookmarkInterface::kId || id == CloneableInterface::kId || id == kAnyInterfaceId)
        return static_cast<FileBookmarkInterface*>(this);
    if (id == MediaStateInterface::kId)
        return static_cast<MediaStateInterface*>(this);
    return AnswerClassInfo(id);
}

QuellarPtr<>& FileBookmark::Clone(QuellarPtr<>& out, int32_t)
{
    out = nullptr;
    auto* copy = new (std::nothrow) FileBookmark;
    if (!copy)
        return out;
    // Owns the copy until `out` takes its own reference. No other thread can know the copy yet, so
    // only the source is locked.
    const QuellarPtr<FileBookmarkInterface> held(copy);
    {
        ObjectLock guard(lock());
        copy->state_ = state_;
        copy->icon_ = icon_;
        copy->comments_ = comments_;
        copy->start_ = start_;
        copy->total_ = total_;
        copy->extraTag_ = extraTag_;
    }
    out = QuellarPtr<>(held.get());
    return out;
}

QuellarPtr<PictureJob>& FileBookmark::GetIcon(QuellarPtr<PictureJob>& out)
{
    ObjectLock guard(lock());
    return out = icon_;
}

UStringPtr& FileBookmark::GetComments(UStringPtr& out)
{
    ObjectLock guard(lock());
    return out = comments_;
}

int64_t FileBookmark::GetStart()
{
    ObjectLock guard(lock());
    return start_;
}

int64_t FileBookmark::GetTotal()
{
    ObjectLock guard(lock());
    return total_;
}

QuellarPtr<XMLTagInterface>& FileBookmark::GetExtraTag(QuellarPtr<XMLTagInterface>& out)
{
    ObjectLock guard(lock());
    return out = extraTag_;
}

// The replaced object is released after the lock is dropped.
ResultCode FileBookmark::SetIcon(PictureJob* picture)
{
    // Declared before the guard and therefore destroyed after it, which is what lets the
    // swapped-out picture go with the lock already free. SetComments and SetExtraTag depend on the
    // same order.
    QuellarPtr<PictureJob> value(picture);
    ObjectLock guard(lock());
    std::swap(icon_, value);
    return Result::Ok;
}

ResultCode FileBookmark::SetComments(QuellarUString* text)
{
    UStringPtr value(text);
    ObjectLock guard(lock());
    std::swap(comments_, value);
    return Result::Ok;
}

ResultCode FileBookmark::SetStart(int64_t value)
{
    ObjectLock guard(lock());
    start_ = value;
    return Result::Ok;
}

ResultCode FileBookmark::SetTotal(int64_t value)
{
    ObjectLock guard(lock());
    total_ = value;
    return Result::Ok;
}

ResultCode FileBookmark::SetExtraTag(XMLTagInterface* element)
{
    QuellarPtr<XMLTagInterface> value(element);
    ObjectLock guard(lock());
    std::swap(extraTag_, value);
    return Result::Ok;
}

ResultCode FileBookmark::SetState(int32_t state)
{
    ObjectLock guard(lock());
    state_ = state;
    return Result::Ok;
}

int32_t FileBookmark::GetState()
{
    ObjectLock guard(lock());
    return state_;
}

} // namespace quellar
