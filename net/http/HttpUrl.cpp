#include "net/http/HttpUrl.h"

#include "net/http/HttpText.h"

#include <string_view>

namespace quellar::http {

// The framework's URL service is not part of this library yet: until it is, the few parts the
// HTTP classes need are read here, and no decoder of request paths exists (Parse then removes
// every '%', its documented fallback).

ResultCode ParseHttpUrl(const char16_t* text, HttpUrlParts& out)
{
    out = HttpUrlParts();
    const std::u16string_view url = View(text);
    const size_t schemeEnd = url.find(u"://");
    if (schemeEnd == std::u16string_view::npos || schemeEnd == 0)
        return Result::Failed;
    const size_t authorityStart = schemeEnd + 3;
    size_t authorityEnd = url.find_first_of(u"/?", authorityStart);
    if (authorityEnd == std::u16string_view::npos)
        authorityEnd = url.size();
    std::u16string_view authority = url.substr(authorityStart, authorityEnd - authorityStart);
    if (const size_t at = authority.rfind(u'@'); at != std::u16string_view::npos) {
        const std::u16string_view credentials = authority.substr(0, at);
        const size_t colon = credentials.find(u':');
        out.user = Make(credentials.substr(0, colon));
        if (colon != std::u16string_view::npos)
            out.password = Make(credentials.substr(colon + 1));
        authority.remove_prefix(at + 1);
    }
    std::u16string_view host = authority;
    if (const size_t colon = authority.rfind(u':'); colon != std::u16string_view::npos) {
        host = authority.substr(0, colon);
        const std::u16string_view digits = authority.substr(colon + 1);
        if (!digits.empty()) {
            int32_t port = 0;
            for (const char16_t unit : digits) {
                if (unit < u'0' || unit > u'9' || port > 65535)
                    return Result::Failed;
                port = port * 10 + (unit - u'0');
            }
            if (port > 65535)
                return Result::Failed;
            out.port = port;
        }
    }
    if (host.empty())
        return Result::Failed;
    out.host = Make(host);
    std::u16string_view target = url.substr(authorityEnd);
    std::u16string withSlash;
    if (target.empty() || target.front() == u'?') {
        withSlash.reserve(target.size() + 1);
        withSlash.push_back(u'/');
        withSlash.append(target.begin(), target.end());
        target = withSlash;
    }
    out.target = Make(target);
    return out.host && out.target ? Result::Ok : Result::Failed;
}

UStringPtr& DecodeUrlPath(UStringPtr& out, const char16_t*)
{
    out = nullptr;
    return out;
}

} // namespace quellar::http
