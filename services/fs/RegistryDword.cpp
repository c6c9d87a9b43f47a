/*
 * Reads a 32-bit number through the file system and tells a value that does not open apart from
 * one of the wrong size.
 */
#include "services/fs/RegistryDword.h"

#include "kernel/fs/FileSystemInterface.h"
#include "kernel/services/Create.h"
#include "kernel/stream/StreamInterfaces.h"
#include "services/url/UrlText.h"

namespace quellar {

// A value counts only when exactly its four bytes are there.
DwordValue ReadDwordValue(const char16_t* url)
{
    const auto files = Create<FileSystemInterface>();
    QuellarPtr<ReadStreamInterface> stream;
    if (!files || !files->Open(stream, MakeUString(url).get(), 0))
        return {};
    // One byte more than needed: a longer value fills all five, so total is 5 and it is rejected
    // instead of cut to four.
    uint8_t bytes[5] = {};
    int32_t total = 0;
    int32_t count = 0;
    while (total < static_cast<int32_t>(sizeof bytes) && stream->Read(bytes + total, sizeof bytes - total, &count) == 0
        && count > 0 && count <= static_cast<int32_t>(sizeof bytes) - total)
        total += count;
    if (total != 4)
        return { true, std::nullopt };
    // Lowest byte first: 01 02 00 00 gives 1 + 512 = 513.
    return { true, uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24 };
}

} // namespace quellar
