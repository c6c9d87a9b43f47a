#include "services/url/GenericURL.h"

#include "kernel/services/Create.h"
#include "services/url/UrlText.h"

namespace quellar {

GenericURL::GenericURL()
    : URLInterface(ownRefBlock())
    , ClassInfoView(ownRefBlock())
{
}

InterfaceView* GenericURL::QueryInterface(InterfaceId id)
{
    if (id == URLInterface::kId || id == kAnyInterfaceId)
        return static_cast<URLInterface*>(this);
    return AnswerClassInfo(id);
}

ResultCode GenericURL::Parse(const QuellarUString* text)
{
    const std::u16string whole(TextOf(text));
    // The old state goes before the first check, so a failed parse never leaves an earlier URL's
    // path behind.
    scheme_ = nullptr;
    segments_ = nullptr;
    directory_ = false;
    absolute_ = false;
    if (whole.empty())
        return Result::InvalidArgument;
    const size_t marker = whole.find(u"://");
    if (marker == std::u16string::npos)
        return Result::NotOfThisKind;
    const std::u16string_view scheme(whole.data(), marker);
    // Stored before the test, so GetScheme still answers for a remote scheme that is refused here.
    scheme_ = MakeUString(scheme);
    if (scheme.empty() || IsRemoteScheme(scheme))
        return Result::NotOfThisKind;
    if (!CreateInstance(segments_))
        return Result::Failed;
    std::u16string_view rest(whole);
    rest.remove_prefix(marker + 3);
    if (rest.empty()) {
        directory_ = true;
        return Result::Ok;
    }
    // Read now because the loop below uses up the text.
    const char16_t last = rest.back();
    if (IsPathSeparator(rest.front())) {
        absolute_ = true;
        rest.remove_prefix(1);
    }
    // Separators are dropped, but :: stays with its element: /data/a.zip::img/b.png gives data,
    // a.zip::, img and b.png.
    while (true) {
        const size_t separator = rest.find_first_of(u"/\\");
        const size_t archive = rest.find(u"::");
        if (separator == std::u16string_view::npos && archive == std::u16string_view::npos)
            break;
        ResultCode added;
        // A missing separator is npos, the largest value, so a :: with no separator after it also
        // takes this branch.
        if (archive != std::u16string_view::npos && archive < separator) {
            added = AppendElement(rest.substr(0, archive + 2));
            rest.remove_prefix(archive + 2);
        } else {
            added = AppendElement(rest.substr(0, separator));
            rest.remove_prefix(separator + 1);
        }
        if (added < 0)
            return added;
    }
    const ResultCode added = AppendElement(rest);
    if (added < 0)
        return added;
    directory_ = IsPathSeparator(last) || last == u':';
    return Result::Ok;
}

ResultCode GenericURL::AppendElement(std::u16string_view element)
{
    // Doubled and trailing separators yield empty elements, which are dropped: a//b/ gives a and
    // b.
    if (element.empty())
        return Result::Ok;
    const UStringPtr string = MakeUString(element);
    return string ? segments_->Add(string.get()) : Result::Failed;
}

UStringPtr& GenericURL::Format(UStringPtr& out)
{
    UStringPtr path;
    GetPath(path);
    std::u16string text;
    if (scheme_) {
        text += TextOf(scheme_.get());
        text += u"://";
    }
    text += TextOf(path.get());
    out = MakeUString(text);
    return out;
}

UStringPtr& GenericURL::GetScheme(UStringPtr& out)
{
    out = scheme_;
    return out;
}

UStringPtr& GenericURL::GetFileName(UStringPtr& out)
{
    out = nullptr;
    if (segments_) {
        QuellarPtr<> last;
        out = QueryAs<QuellarUString>(segments_->GetLast(last));
    }
    return out;
}

// Puts / between elements, whichever separator was parsed, except after one containing ::, so
// a.zip:: and img join as a.zip::img. The result is null when there is nothing to show.
UStringPtr& GenericURL::GetPath(UStringPtr& out)
{
    out = nullptr;
    if (!segments_)
        return out;
    std::u16string text;
    bool afterArchive = false;
    const int32_t count = segments_->Count();
    for (int32_t i = 0; i < count; ++i) {
        QuellarPtr<> element;
        const std::u16string_view name = TextOf(QueryAs<QuellarUString>(segments_->GetAt(element, i)).get());
        if ((i == 0 && absolute_) || (i > 0 && !afterArchive))
            text += u'/';
        text += name;
        afterArchive = name.find(u"::") != std::u16string_view::npos;
    }
    if (directory_)
        text += u'/';
    if (!text.empty())
        out = MakeUString(text);
    return out;
}

QuellarPtr<QuellarSmartArray>& GenericURL::GetSegments(QuellarPtr<QuellarSmartArray>& out)
{
    // Hands out the URL's own list, so changes made through it show up here.
    out = segments_;
    return out;
}

ResultCode GenericURL::AppendDirectory(const QuellarUString* name)
{
    if (TextOf(name).empty())
        return Result::InvalidArgument;
    if (!directory_)
        return Result::Failed;
    // ToDirectory can set the flag while there is no list yet, so one is made here; AppendFile
    // refuses in that case.
    if (!segments_ && !CreateInstance(segments_))
        return Result::Failed;
    const ResultCode added = segments_->Add(const_cast<QuellarUString*>(name));
    return added < 0 ? added : Result::Ok;
}

ResultCode GenericURL::AppendFile(const QuellarUString* name)
{
    if (TextOf(name).empty())
        return Result::InvalidArgument;
    if (!segments_)
        return Result::NotConfigured;
    if (!directory_)
        return Result::Failed;
    const ResultCode added = segments_->Add(const_cast<QuellarUString*>(name));
    if (added < 0)
        return added;
    // Cleared only once the name is stored; further appends then fail until ToDirectory removes
    // the file.
    directory_ = false;
    return Result::Ok;
}

ResultCode GenericURL::ToDirectory()
{
    if (directory_)
        return Result::Failed;
    QuellarPtr<> removed;
    if (segments_)
        segments_->PopLast(removed);
    directory_ = true;
    return Result::Ok;
}

// The flag stays set, so calls can be repeated, and going up with no elements left still answers
// Ok.
ResultCode GenericURL::GoUp()
{
    if (!directory_)
        return Result::Failed;
    QuellarPtr<> removed;
    if (segments_)
        segments_->PopLast(removed);
    return Result::Ok;
}

} // namespace quellar
