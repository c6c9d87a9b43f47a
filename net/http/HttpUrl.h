#pragma once

#include "kernel/object/ResultCode.h"
#include "kernel/string/StringConstructorInterface.h"
#include "services/url/InetURLInterface.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace quellar::http {

// The parts of a network URL the HTTP classes take, read through the framework's URL service.
struct HttpUrlParts {
    QuellarPtr<InetURLInterface> url;
    UStringPtr host;
    // Below 1 when the URL names no port.
    int32_t port = -1;
    UStringPtr user;
    UStringPtr password;
    // The path followed by the query: the request target.
    UStringPtr target;
};

// 0 when `URLManager` parses `text` into a network URL (one answering `InetURLInterface`); -1
// when it cannot, or when the URL has no host.
ResultCode ParseHttpUrl(const char16_t* text, HttpUrlParts& out);

// The URL a redirect's Location names when it answers `base`: a reference resolved against the
// base URL as RFC 3986 section 5.2 says (absolute, network-path, absolute-path, relative-path,
// query-only and empty references, with dot segments removed).
std::u16string ResolveReference(std::u16string_view base, std::u16string_view reference);

// The percent-decoded path through an "InetURL", or null when none can be made.
UStringPtr& DecodeUrlPath(UStringPtr& out, const char16_t* path);

} // namespace quellar::http
