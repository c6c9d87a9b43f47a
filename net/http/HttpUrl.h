#pragma once

#include "kernel/object/ResultCode.h"
#include "kernel/string/StringConstructorInterface.h"

#include <cstdint>

namespace quellar::http {

// The parts of a network URL the HTTP classes take: the one place that reads URL texts for them.
struct HttpUrlParts {
    UStringPtr host;
    // Below 1 when the URL names no port.
    int32_t port = -1;
    UStringPtr user;
    UStringPtr password;
    // The path followed by the query: the request target.
    UStringPtr target;
};

// 0 when `text` is a URL of the form scheme "://" [user [":" password] "@"] host [":" port]
// [path] ["?" query]; -1 otherwise (no scheme, no host, a port that is not a number up to 65535).
ResultCode ParseHttpUrl(const char16_t* text, HttpUrlParts& out);

// The percent-decoded path, or null when no URL service can decode it.
UStringPtr& DecodeUrlPath(UStringPtr& out, const char16_t* path);

} // namespace quellar::http
