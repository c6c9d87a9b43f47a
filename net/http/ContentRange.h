#pragma once

#include "kernel/object/ResultCode.h"

#include <cstdint>
#include <string_view>

namespace quellar::http {

// The byte range a partial response names.
struct ContentRange {
    int64_t first = 0;
    int64_t last = 0;
    // -1 when the server gave "*".
    int64_t total = -1;
};

// Reads a "Content-Range" value "bytes first-last/total" (total may be "*"). 0 and `out` filled
// when every number is a decimal that fits 64 bits, last is not below first (nor 2^63 - 1, so
// that last - first + 1 fits) and total is above last; -1 otherwise, with `out` left as it was.
ResultCode ParseContentRange(std::u16string_view value, ContentRange& out);

// Reads the "Content-Range" value of a 416 answer, "bytes */total". 0 and `total` set when total is
// a decimal that fits 64 bits; -1 otherwise, with `total` left as it was.
ResultCode ParseUnsatisfiedRange(std::u16string_view value, int64_t& total);

} // namespace quellar::http
