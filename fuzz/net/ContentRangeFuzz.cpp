// The Content-Range readers (a partial answer's and a 416's) on any field value. Input: the value, one byte per character.

#include "net/http/ContentRange.h"

#include <cstdlib>
#include <string>

using namespace quellar;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::u16string value(data, data + size);
    http::ContentRange range;
    const ResultCode result = http::ParseContentRange(value, range);
    if (result != 0 && result != -1)
        std::abort();
    // A range that is taken names at least one byte, and a count of its bytes that fits.
    if (result == 0 && (range.first < 0 || range.last < range.first || range.last - range.first + 1 <= 0
            || (range.total != -1 && range.total <= range.last)))
        std::abort();
    // A refused one leaves the output as it was.
    if (result < 0 && (range.first != 0 || range.last != 0 || range.total != -1))
        std::abort();
    // The total of a 416's value is a size: never negative, and only set when taken.
    int64_t total = -1;
    const ResultCode unsatisfied = http::ParseUnsatisfiedRange(value, total);
    if ((unsatisfied != 0 && unsatisfied != -1) || (unsatisfied == 0 && total < 0) || (unsatisfied < 0 && total != -1))
        std::abort();
    return 0;
}
