// The dump file name a source URL's "dump" value gives, and the names counted up from it. Input:
// the value as UTF-16 units, little-endian.

#include "net/streaming/StreamDump.h"

#include <cstdlib>
#include <string>

using namespace quellar;

namespace {

// A name the dump folder may hold: no path element, scheme or drive of its own.
bool StaysInTheFolder(const std::u16string& name)
{
    return !name.empty() && name != u"." && name != u".." && name.find_first_of(u"/\\:") == std::u16string::npos;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::u16string value;
    for (size_t i = 0; i + 1 < size; i += 2)
        value += char16_t(data[i] | data[i + 1] << 8);
    std::u16string name = streamdump::FileName(value);
    if (name.empty())
        return 0;
    for (int32_t i = 0; i < 8; ++i, name = streamdump::NextName(name)) {
        if (!StaysInTheFolder(name))
            std::abort();
    }
    return 0;
}
