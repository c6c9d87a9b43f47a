/*
 * Splits a path text into elements and joins them again, keeping the root and folder properties as
 * flags beside the element array. Parse sets all of this, the append and removal methods edit the
 * end of the array, and Format rebuilds a text with forward slashes from the current state.
 * folder_ decides which edits are allowed: appending and GoUp need a folder, ToDirectory needs a
 * file. AppendElements and PopLastElement expect the caller to hold the lock.
 */
#include "platform/linux/fs/QuellarURLW32.h"

#include "kernel/services/Create.h"
#include "services/url/UrlText.h"

namespace quellar {

QuellarURLW32::QuellarURLW32()
    : URLInterface(ownRefBlock())
    , ClassInfoView(ownRefBlock())
{
}

InterfaceView* QuellarURLW32::QueryInterface(InterfaceId id)
{
    if (id == URLInterface::kId || id == kAnyInterfaceId)
        return static_cast<URLInterface*>(this);
    return AnswerClassInfo(id);
}

ResultCode QuellarURLW32::Parse(const QuellarUString* text)
{
    const std::u16string whole(TextOf(text));
    if (whole.empty())
        return Result::InvalidArgument;
    // Made before any member changes, so an empty text or a failed creation leaves the earlier
    // parse intact.
    QuellarPtr<QuellarSmartArray> elements;
    if (!CreateInstance(elements))
        return Result::Failed;
    // Takes the old array out and, declared ahead of the guard, releases it after the lock.
    QuellarPtr<QuellarSmartArray> previous;
    ObjectLock guard(lock());
    previous = std::move(elements_);
    elements_ = std::move(elements);
    // "\\srv\a" is a network path with the elements "srv" and "a", while "/a" is rooted. Two
    // separators alone are too short for a network path and count as rooted.
    network_ = whole.size() >= 3 && IsPathSeparator(whole[0]) && IsPathSeparator(whole[1]);
    rooted_ = !network_ && IsPathSeparator(whole[0]);
    std::u16string_view rest(whole);
    rest.remove_prefix(network_ ? 2 : rooted_ ? 1 : 0);
    const size_t archive = rest.find(u"::");
    // A closing separator marks a folder, and so does a first "::" that ends the text, as in
    // "a::".
    folder_ = IsPathSeparator(whole.back()) || (archive != std::u16string_view::npos && archive + 2 == rest.size());
    return AppendElements(rest);
}

ResultCode QuellarURLW32::AppendElements(std::u16string_view text)
{
    while (!text.empty()) {
        const size_t separator = text.find_first_of(u"/\\");
        const size_t archive = text.find(u"::");
        size_t length;
        size_t skip;
        // npos is the largest size_t, so a missing separator compares as later than any "::". The
        // "::" stays with its element while separators are dropped: "a::b/c" gives "a::", "b" and
        // "c".
        if (archive != std::u16string_view::npos && archive < separator) {
            length = archive + 2;
            skip = length;
        } else if (separator != std::u16string_view::npos) {
            length = separator;
            skip = separator + 1;
        } else {
            length = text.size();
            skip = length;
        }
        // Leading or doubled separators give a length of 0 and no element, so "a//b" has two.
        if (length > 0) {
            const UStringPtr element = MakeUString(text.substr(0, length));
            const ResultCode added = element ? elements_->Add(element.get()) : Result::Failed;
            if (added < 0)
                return added;
        }
        text.remove_prefix(skip);
    }
    return Result::Ok;
}

UStringPtr& QuellarURLW32::Format(UStringPtr& out)
{
    ObjectLock guard(lock());
    std::u16string text;
    if (elements_)
        text = network_ ? u"//" : rooted_ ? u"/" : u"";
    bool written = false;
    const int32_t count = elements_ ? elements_->Count() : 0;
    for (int32_t i = 0; i < count; ++i) {
        QuellarPtr<> element;
        // name is a view into the text, and the pointer from QueryAs is gone after this line;
        // element has to stay alive until name has been appended.
        const std::u16string_view name = TextOf(QueryAs<QuellarUString>(elements_->GetAt(element, i)).get());
        // No slash goes after the root prefix or after "::". The elements "srv" and "a" of a
        // network folder give "//srv/a/", the last slash coming from the folder flag below.
        if (!text.empty() && text.back() != u'/' && !text.ends_with(u"::"))
            text += u'/';
        text += name;
        written = true;
    }
    if (folder_ && (!rooted_ || written) && !text.ends_with(u"::") && !text.ends_with(u'/'))
        text += u'/';
    out = MakeUString(text);
    return out;
}

UStringPtr& QuellarURLW32::GetScheme(UStringPtr& out)
{
    // Null whatever was parsed: the state holds no scheme.
    out = nullptr;
    return out;
}

UStringPtr& QuellarURLW32::GetFileName(UStringPtr& out)
{
    out = nullptr;
    ObjectLock guard(lock());
    // A folder has no file name, so the result stays null for it.
    if (!folder_ && elements_) {
        QuellarPtr<> last;
        out = QueryAs<QuellarUString>(elements_->GetLast(last));
    }
    return out;
}

QuellarPtr<QuellarSmartArray>& QuellarURLW32::GetSegments(QuellarPtr<QuellarSmartArray>& out)
{
    ObjectLock guard(lock());
    // This is the array in use: later appends and removals act on it, whereas Parse swaps in a new
    // one.
    out = elements_;
    return out;
}

int32_t QuellarURLW32::IsDirectory()
{
    ObjectLock guard(lock());
    return folder_ ? 1 : 0;
}

bool QuellarURLW32::IsNetworkPath()
{
    ObjectLock guard(lock());
    return network_;
}

bool QuellarURLW32::IsRooted()
{
    ObjectLock guard(lock());
    return rooted_;
}

ResultCode QuellarURLW32::AppendDirectory(const QuellarUString* name)
{
    if (TextOf(name).empty())
        return Result::InvalidArgument;
    ObjectLock guard(lock());
    if (!folder_ || !elements_)
        return Result::Failed;
    // The name is split like a parsed text, so "a/b" adds two elements. folder_ stays set, and
    // more can be appended.
    return AppendElements(TextOf(name));
}

ResultCode QuellarURLW32::AppendFile(const QuellarUString* name)
{
    if (TextOf(name).empty())
        return Result::InvalidArgument;
    ObjectLock guard(lock());
    if (!folder_ || !elements_)
        return Result::Failed;
    // Added whole, without splitting: a separator inside the name stays part of the one element.
    const ResultCode added = elements_->Add(const_cast<QuellarUString*>(name));
    if (added < 0)
        return added;
    // Changed only after the element is in. From here on, appending fails until ToDirectory makes
    // this a folder again.
    folder_ = false;
    return Result::Ok;
}

ResultCode QuellarURLW32::PopLastElement(QuellarPtr<>& removed)
{
    // The removed element goes to the caller's pointer, which both callers declare ahead of their
    // guard.
    if (elements_)
        elements_->PopLast(removed);
    return removed ? Result::Ok : Result::NothingToRemove;
}

ResultCode QuellarURLW32::ToDirectory()
{
    QuellarPtr<> removed; // released after the lock
    ObjectLock guard(lock());
    if (folder_)
        return Result::Failed;
    // Dropping the file name leaves its folder: "a/b" becomes "a/".
    folder_ = true;
    return PopLastElement(removed);
}

ResultCode QuellarURLW32::GoUp()
{
    QuellarPtr<> removed;
    ObjectLock guard(lock());
    if (!folder_)
        return Result::Failed;
    // "a/b/" becomes "a/". The folder flag stays set, so the call can be repeated to climb
    // further.
    return PopLastElement(removed);
}

} // namespace quellar
