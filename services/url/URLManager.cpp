/*
 * Finds the URL object that fits a text and passes the URL operations on to it. Parse asks the
 * registered implementations of URLInterface one after another and swaps the one that accepts the
 * text into current_, the only state kept here; the forwarding methods then call that object under
 * the lock. Parse has to succeed first: without a current URL the getters give null or 0 and the
 * editing calls give Failed. The folder name and folder path are worked out here from the current
 * URL's segments and path.
 */
#include "services/url/URLManager.h"

#include "kernel/services/Create.h"
#include "services/url/UrlText.h"

#include <utility>

namespace quellar {

URLManager::URLManager()
    : URLManagerInterface(ownRefBlock())
    , ClassInfoView(ownRefBlock())
{
}

InterfaceView* URLManager::QueryInterface(InterfaceId id)
{
    switch (id) {
    case URLManagerInterface::kId:
    case URLInterface::kId:
    case kAnyInterfaceId:
        return static_cast<URLManagerInterface*>(this);
    default:
        return AnswerClassInfo(id);
    }
}

ResultCode URLManager::Parse(const QuellarUString* text)
{
    // A null or empty text returns before the swap below, so the previous URL stays current.
    if (!text || text->length() == 0)
        return Result::Failed;
    // The implementations are tried outside the lock, so that the refused ones and the previous
    // URL die after it.
    QuellarServices* services = ProcessServices();
    const int32_t count = services ? services->GetImplementationCount(URLInterface::kId) : 0;
    QuellarPtr<URLInterface> chosen;
    ResultCode result = Result::Failed;
    for (int32_t index = 0; index < count; ++index) {
        QuellarPtr<> made;
        services->CreateInstance(made, URLInterface::kId, index);
        auto url = QueryAs<URLInterface>(made);
        if (!url)
            continue;
        result = url->Parse(text);
        if (result >= 0)
            chosen = std::move(url);
        // Only NotOfThisKind moves on to the next implementation; success and every other failure
        // end the search.
        if (result != Result::NotOfThisKind)
            break;
    }
    // The guard is declared after chosen and so is destroyed first: the old URL, swapped into
    // chosen, is let go with the lock already open. When no implementation took the text, chosen
    // is null and the swap leaves no current URL.
    ObjectLock guard(lock());
    std::swap(current_, chosen);
    return result;
}

template<class Operation>
UStringPtr& URLManager::ForwardText(UStringPtr& out, Operation operation)
{
    out = nullptr;
    ObjectLock guard(lock());
    if (current_)
        operation(*current_, out);
    return out;
}

template<class Operation>
ResultCode URLManager::ForwardResult(Operation operation)
{
    ObjectLock guard(lock());
    return current_ ? operation(*current_) : Result::Failed;
}

int32_t URLManager::GetSeparator()
{
    ObjectLock guard(lock());
    return current_ ? (current_->GetSeparator() & 0xFFFF) : 0;
}

UStringPtr& URLManager::Format(UStringPtr& out)
{
    return ForwardText(out, [](URLInterface& url, UStringPtr& text) { url.Format(text); });
}

UStringPtr& URLManager::GetScheme(UStringPtr& out)
{
    return ForwardText(out, [](URLInterface& url, UStringPtr& text) { url.GetScheme(text); });
}

UStringPtr& URLManager::GetFileName(UStringPtr& out)
{
    return ForwardText(out, [](URLInterface& url, UStringPtr& text) { url.GetFileName(text); });
}

UStringPtr& URLManager::GetPath(UStringPtr& out)
{
    return ForwardText(out, [](URLInterface& url, UStringPtr& text) { url.GetPath(text); });
}

QuellarPtr<QuellarSmartArray>& URLManager::GetSegments(QuellarPtr<QuellarSmartArray>& out)
{
    out = nullptr;
    ObjectLock guard(lock());
    if (current_)
        current_->GetSegments(out);
    return out;
}

int32_t URLManager::IsDirectory()
{
    ObjectLock guard(lock());
    return current_ ? current_->IsDirectory() : 0;
}

ResultCode URLManager::AppendDirectory(const QuellarUString* name)
{
    return ForwardResult([name](URLInterface& url) { return url.AppendDirectory(name); });
}

ResultCode URLManager::AppendFile(const QuellarUString* name)
{
    return ForwardResult([name](URLInterface& url) { return url.AppendFile(name); });
}

ResultCode URLManager::ToDirectory()
{
    return ForwardResult([](URLInterface& url) { return url.ToDirectory(); });
}

ResultCode URLManager::GoUp()
{
    return ForwardResult([](URLInterface& url) { return url.GoUp(); });
}

QuellarPtr<URLInterface>& URLManager::GetURLObject(QuellarPtr<URLInterface>& out)
{
    ObjectLock guard(lock());
    // The caller shares the object itself: edits made through it change the manager's URL and do
    // not take the manager's lock.
    out = current_;
    return out;
}

UStringPtr& URLManager::GetFolderName(UStringPtr& out)
{
    out = nullptr;
    ObjectLock guard(lock());
    if (!current_)
        return out;
    QuellarPtr<QuellarSmartArray> segments;
    current_->GetSegments(segments);
    const int32_t count = segments ? segments->Count() : 0;
    // In a file URL the last segment is the file: a, b, c.txt gives 3 - 2 = 1, which is b. The
    // folder a, b gives 2 - 1 = 1, also b. A lone file gives -1 and so null.
    const int32_t index = current_->IsDirectory() ? count - 1 : count - 2;
    if (index >= 0) {
        QuellarPtr<> element;
        out = QueryAs<QuellarUString>(segments->GetAt(element, index));
    }
    return out;
}

UStringPtr& URLManager::GetFolderPath(UStringPtr& out)
{
    out = nullptr;
    ObjectLock guard(lock());
    if (!current_ || current_->IsDirectory())
        return out;
    UStringPtr path;
    current_->GetPath(path);
    const std::u16string_view text = TextOf(path.get());
    // For "/a/b.txt" and "/" the cut is 2 and three characters are kept, "/a/". The view points
    // into path, which has to live until the copy is made.
    const size_t cut = text.rfind(static_cast<char16_t>(current_->GetSeparator() & 0xFFFF));
    if (cut != std::u16string_view::npos)
        out = MakeUString(text.substr(0, cut + 1));
    return out;
}

} // namespace quellar
