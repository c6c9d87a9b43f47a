/*
 * Keeps the list of service locations and the path of opened locations below the root. The
 * constructor fills the service list once; OpenPath picks a service by type name and lets it
 * resolve the path text, while Push, Pop, PopHidden and SetPath edit the path directly. GetCurrent
 * reads the last path entry and falls back to the root itself, and GetCurrentSublocations lists
 * what lies beneath it. The path and the host are swapped under the lock, and replaced objects are
 * released after it.
 */
#include "tvclient/catalogue/ContentLocationRoot.h"

#include "kernel/services/Create.h"
#include "kernel/services/QuellarServices.h"
#include "services/url/UrlText.h"

namespace quellar {

namespace {

// The local entry holds the element while it is queried. The result is null when the element is no
// location, so callers check it.
QuellarPtr<ContentLocationInterface> LocationAt(QuellarSmartArray& list, int32_t index)
{
    QuellarPtr<> entry;
    return QueryAs<ContentLocationInterface>(list.GetAt(entry, index));
}

} // namespace

ContentLocationRoot::ContentLocationRoot()
    : LocationPathInterface(ownRefBlock())
    , ClassInfoView(ownRefBlock())
    , services_(Create<QuellarSmartArray>())
    , path_(Create<QuellarSmartArray>())
{
    if (!services_)
        return;
    // The factory is asked for index 0, 1, 2 and so on until it makes nothing. The indexes must
    // therefore be contiguous: if 2 fails, 3 is never tried.
    for (int32_t index = 0;; ++index) {
        const auto location = Create<ContentLocationInterface>(ContentLocationInterface::kId, index);
        if (!location)
            break;
        services_->Add(location.get());
    }
}

InterfaceView* ContentLocationRoot::QueryInterface(InterfaceId id)
{
    if (id == ContentLocationInterface::kId || id == kAnyInterfaceId)
        return mainView();
    if (id == LocationPathInterface::kId)
        return static_cast<LocationPathInterface*>(this);
    return AnswerClassInfo(id);
}

UStringPtr& ContentLocationRoot::GetPlayUrl(UStringPtr& out)
{
    return out = MakeUString(u"");
}

UStringPtr& ContentLocationRoot::GetId(UStringPtr& out)
{
    return out = MakeUString(u"root");
}

UStringPtr& ContentLocationRoot::GetName(UStringPtr& out)
{
    return out = MakeUString(u"MyPlaces");
}

QuellarPtr<ImageSurfaceInterface>& ContentLocationRoot::GetIcon(QuellarPtr<ImageSurfaceInterface>& out,
    LocationHostInterface* host)
{
    out = nullptr;
    // The stock picture belongs to the host, so without one the result stays null.
    return host ? host->GetStockImage(out, LocationHostInterface::kStockRootIcon, nullptr) : out;
}

// The pattern, the cache flag and the host play no part here. Hidden services are filtered into a
// new array on each call, so a change in IsHidden shows up at the next listing.
QuellarPtr<EnumeratorInterface>& ContentLocationRoot::GetSublocations(QuellarPtr<EnumeratorInterface>& out,
    QuellarUString*, uint8_t, LocationHostInterface*)
{
    out = nullptr;
    auto shown = Create<QuellarSmartArray>();
    if (!shown)
        return out;
    for (int32_t i = 0; i < services_->Count(); ++i) {
        const auto location = LocationAt(*services_, i);
        if (location && location->IsHidden() == 0)
            shown->Add(location.get());
    }
    return shown->GetEnumerator(out, 0);
}

// Hands out a separate reference, so that a caller can use the host without holding the lock even
// if SetHost replaces it meanwhile.
QuellarPtr<LocationHostInterface> ContentLocationRoot::host()
{
    ObjectLock guard(lock());
    return host_;
}

ResultCode ContentLocationRoot::SetHost(LocationHostInterface* host)
{
    // Declared before the guard, so it is destroyed after the guard: the old host is released once
    // the lock is free, and its destructor cannot run under the lock.
    QuellarPtr<LocationHostInterface> replaced(host);
    ObjectLock guard(lock());
    std::swap(host_, replaced);
    return 0;
}

ResultCode ContentLocationRoot::OpenPath(QuellarUString* path, QuellarUString* typeName)
{
    if (!path || !typeName)
        return Result::Failed;
    for (int32_t i = 0; i < services_->Count(); ++i) {
        const auto location = LocationAt(*services_, i);
        if (!location || TextOf(typeName) != std::u16string_view(location->GetTypeName()))
            continue;
        QuellarPtr<QuellarSmartArray> found;
        // The search may enumerate children and call the host, so it runs before the lock is
        // taken. A failure here leaves the old path in place.
        if (!location->FindPath(found, path, host().get()))
            return Result::Failed;
        ObjectLock guard(lock());
        std::swap(path_, found);
        return 0;
    }
    return Result::Failed;
}

// Builds a new array with the root in front, so edits by the caller do not reach the stored path.
// A stored path of service and folder comes back as root, service, folder.
QuellarPtr<QuellarSmartArray>& ContentLocationRoot::GetPath(QuellarPtr<QuellarSmartArray>& out)
{
    out = Create<QuellarSmartArray>();
    if (!out)
        return out;
    out->Add(mainView());
    ObjectLock guard(lock());
    for (int32_t i = 0; i < path_->Count(); ++i) {
        QuellarPtr<> entry;
        out->Add(path_->GetAt(entry, i).get());
    }
    return out;
}

ResultCode ContentLocationRoot::SetPath(QuellarSmartArray* path)
{
    QuellarPtr<QuellarSmartArray> replaced(path);
    // Refusing null keeps path_ valid for the methods that use it without a check.
    if (!replaced)
        return Result::InvalidArgument;
    ObjectLock guard(lock());
    std::swap(path_, replaced);
    return 0;
}

// The result is not null: an empty path, or a last entry that is no location, yields the root.
QuellarPtr<ContentLocationInterface>& ContentLocationRoot::GetCurrent(QuellarPtr<ContentLocationInterface>& out)
{
    out = nullptr;
    {
        ObjectLock guard(lock());
        const int32_t count = path_->Count();
        if (count > 0)
            out = LocationAt(*path_, count - 1);
    }
    if (!out)
        out = QuellarPtr<ContentLocationInterface>(mainView());
    return out;
}

QuellarPtr<EnumeratorInterface>& ContentLocationRoot::GetCurrentSublocations(QuellarPtr<EnumeratorInterface>& out,
    QuellarUString* pattern)
{
    out = nullptr;
    // Hidden entries at the end go first, otherwise the listing would be that of a location no
    // longer shown.
    PopHidden(0);
    QuellarPtr<ContentLocationInterface> current;
    GetCurrent(current);
    return current->GetSublocations(out, pattern, 1, host().get());
}

// Removes entries from the end until a visible one is last or only depth entries remain. For a
// path of one visible and two hidden entries, depth 0 leaves one entry and depth 2 leaves two.
ResultCode ContentLocationRoot::PopHidden(int32_t depth)
{
    QuellarPtr<QuellarSmartArray> removed = Create<QuellarSmartArray>();
    ObjectLock guard(lock());
    while (path_->Count() > depth) {
        const int32_t last = path_->Count() - 1;
        const auto location = LocationAt(*path_, last);
        if (location && location->IsHidden() == 0)
            break;
        // Released after the lock.
        if (removed)
            removed->Add(location.get());
        path_->RemoveAt(last);
    }
    return 0;
}

ResultCode ContentLocationRoot::Pop()
{
    // Takes over the entry's reference and, being declared before the guard, drops it after
    // unlocking.
    QuellarPtr<ContentLocationInterface> removed;
    ObjectLock guard(lock());
    const int32_t count = path_->Count();
    if (count == 0)
        return Result::Failed;
    removed = LocationAt(*path_, count - 1);
    path_->RemoveAt(count - 1);
    return 0;
}

ResultCode ContentLocationRoot::Push(ContentLocationInterface* location)
{
    if (!location)
        return Result::Failed;
    ObjectLock guard(lock());
    // Add reports failure with a negative number.
    return path_->Add(location) < 0 ? Result::Failed : 0;
}

} // namespace quellar
