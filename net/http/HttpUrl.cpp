/*
 * Resolves URI references by the RFC 3986 rules and reads network URLs through the framework's URL
 * service. The resolver is plain text work: Split cuts both texts into views, Merge and
 * RemoveDotSegments build the new path, and Recompose joins the chosen components. The views point
 * into the caller's texts, which must stay alive until the result is built. ParseHttpUrl and
 * DecodeUrlPath use none of this and hand their text to URL objects.
 */
#include "net/http/HttpUrl.h"

#include "kernel/services/Create.h"
#include "net/http/HttpText.h"
#include "services/url/URLManagerInterface.h"

#include <optional>

namespace quellar::http {

namespace {

// The five components of a URI reference, split as RFC 3986 appendix B does; a component that
// is absent differs from one that is present but empty.
struct UriComponents {
    std::optional<std::u16string_view> scheme;
    std::optional<std::u16string_view> authority;
    std::u16string_view path;
    std::optional<std::u16string_view> query;
    std::optional<std::u16string_view> fragment;
};

// RFC 3986 section 3.1: ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ).
bool IsScheme(std::u16string_view text)
{
    auto isAlpha = [](char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); };
    if (text.empty() || !isAlpha(text.front()))
        return false;
    for (const char16_t c : text) {
        if (!isAlpha(c) && !(c >= u'0' && c <= u'9') && c != u'+' && c != u'-' && c != u'.')
            return false;
    }
    return true;
}

UriComponents Split(std::u16string_view text)
{
    UriComponents out;
    if (const size_t hash = text.find(u'#'); hash != std::u16string_view::npos) {
        out.fragment = text.substr(hash + 1);
        text = text.substr(0, hash);
    }
    if (const size_t question = text.find(u'?'); question != std::u16string_view::npos) {
        out.query = text.substr(question + 1);
        text = text.substr(0, question);
    }
    // A scheme ends at the first ':' when no '/' comes before it; a text there that cannot be a
    // scheme is part of a relative path.
    if (const size_t colon = text.find_first_of(u":/"); colon != std::u16string_view::npos && text[colon] == u':'
        && IsScheme(text.substr(0, colon))) {
        out.scheme = text.substr(0, colon);
        text = text.substr(colon + 1);
    }
    if (text.starts_with(u"//")) {
        // Query and fragment are gone by now, so the next '/' or the end of the text closes the
        // authority. That '/' stays with the path.
        const size_t end = text.find(u'/', 2);
        out.authority = text.substr(2, end == std::u16string_view::npos ? std::u16string_view::npos : end - 2);
        text = end == std::u16string_view::npos ? std::u16string_view() : text.substr(end);
    }
    out.path = text;
    return out;
}

// RFC 3986 section 5.2.4.
std::u16string RemoveDotSegments(std::u16string_view input)
{
    // Segments move from input to output until input is empty. For /a/b/../c the output grows to
    // /a/b, falls back to /a at the dots and ends as /a/c.
    std::u16string output;
    auto dropLastSegment = [&output] {
        const size_t slash = output.rfind(u'/');
        // With no slash left the whole output goes, so surplus ".." segments stop at the root:
        // /../x gives /x.
        output.erase(slash == std::u16string::npos ? 0 : slash);
    };
    while (!input.empty()) {
        if (input.starts_with(u"../"))
            input.remove_prefix(3);
        else if (input.starts_with(u"./"))
            input.remove_prefix(2);
        else if (input.starts_with(u"/./"))
            input.remove_prefix(2);
        else if (input == u"/.")
            input = u"/";
        else if (input.starts_with(u"/../")) {
            // Three of the four characters go; the last slash starts the next segment.
            input.remove_prefix(3);
            dropLastSegment();
        } else if (input == u"/..") {
            input = u"/";
            dropLastSegment();
        } else if (input == u"." || input == u"..")
            input = {};
        else {
            // Searching from 1 keeps a leading slash with its segment. At least one character
            // moves, so the outer loop comes to an end.
            const size_t end = input.find(u'/', 1);
            const size_t length = end == std::u16string_view::npos ? input.size() : end;
            output += input.substr(0, length);
            input.remove_prefix(length);
        }
    }
    return output;
}

// RFC 3986 section 5.2.3.
std::u16string Merge(const UriComponents& base, std::u16string_view path)
{
    // A base with an authority but no path counts as the root: //a with b gives /b.
    if (base.authority && base.path.empty())
        return u"/" + std::u16string(path);
    // Keeps the base path up to its last slash: /x/y with z gives /x/z.
    const size_t slash = base.path.rfind(u'/');
    return std::u16string(slash == std::u16string_view::npos ? std::u16string_view() : base.path.substr(0, slash + 1))
        + std::u16string(path);
}

// RFC 3986 section 5.3.
std::u16string Recompose(std::optional<std::u16string_view> scheme, std::optional<std::u16string_view> authority,
    std::u16string_view path, std::optional<std::u16string_view> query, std::optional<std::u16string_view> fragment)
{
    std::u16string out;
    if (scheme)
        (out += *scheme) += u':';
    if (authority)
        (out += u"//") += *authority;
    out += path;
    // Tests presence, not length, so an empty query still writes its '?'.
    if (query)
        (out += u'?') += *query;
    if (fragment)
        (out += u'#') += *fragment;
    return out;
}

} // namespace

std::u16string ResolveReference(std::u16string_view base, std::u16string_view reference)
{
    const UriComponents from = Split(base);
    const UriComponents ref = Split(reference);
    if (ref.scheme)
        return Recompose(ref.scheme, ref.authority, RemoveDotSegments(ref.path), ref.query, ref.fragment);
    if (ref.authority)
        return Recompose(from.scheme, ref.authority, RemoveDotSegments(ref.path), ref.query, ref.fragment);
    // An empty path keeps the base's path untouched, and its query too unless the reference brings
    // one. The base's fragment is not carried over.
    if (ref.path.empty())
        return Recompose(from.scheme, from.authority, from.path, ref.query ? ref.query : from.query, ref.fragment);
    const std::u16string path = ref.path.front() == u'/' ? std::u16string(ref.path) : Merge(from, ref.path);
    return Recompose(from.scheme, from.authority, RemoveDotSegments(path), ref.query, ref.fragment);
}

ResultCode ParseHttpUrl(const char16_t* text, HttpUrlParts& out)
{
    // Cleared first, so no part of an earlier URL survives a failure.
    out = HttpUrlParts();
    const QuellarPtr<URLManagerInterface> manager = Create<URLManagerInterface>();
    const UStringPtr url = Make(View(text));
    if (!manager || !url || manager->Parse(url.get()) < 0)
        return Result::Failed;
    QuellarPtr<URLInterface> object;
    manager->GetURLObject(object);
    out.url = QueryAs<InetURLInterface>(object);
    if (!out.url)
        return Result::Failed;
    out.url->GetHost(out.host);
    if (View(out.host.get()).empty())
        return Result::Failed;
    // Handed on as it is; HttpSession turns a value below 1 into 80.
    out.port = out.url->GetPort();
    out.url->GetUser(out.user);
    out.url->GetPassword(out.password);
    out.url->GetPathAndQuery(out.target);
    // A request line needs a target, so an empty one becomes the root path.
    if (View(out.target.get()).empty())
        out.target = Make(u"/");
    return out.target ? Result::Ok : Result::Failed;
}

UStringPtr& DecodeUrlPath(UStringPtr& out, const char16_t* path)
{
    out = nullptr;
    QuellarServices* services = ProcessServices();
    if (!services)
        return out;
    // The URL object is made for its Decode alone and parses nothing.
    QuellarPtr<> made;
    services->CreateInstanceByName(made, URLInterface::kId, "InetURL");
    const QuellarPtr<InetURLInterface> url = QueryAs<InetURLInterface>(made);
    const UStringPtr text = Make(View(path));
    if (url && text)
        url->Decode(out, text.get());
    return out;
}

} // namespace quellar::http
