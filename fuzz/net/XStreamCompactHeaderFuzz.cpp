// The compact sample header: the stream flags from the first byte, the header from the rest. A
// complete header lies inside the input and encodes back to the same fields, but for the one loss
// the format has: a writer uses the short flag form whenever the flags allow it, and that form
// carries Droppable only beside a clear SyncPoint.

#include "fuzz/FuzzServices.h"
#include "media/stage/MediaStageInterfaces.h"
#include "net/xstream/XStreamFormat.h"

#include <cstdlib>

using namespace quellar;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzing::EnsureServices();
    if (size < 1)
        return 0;
    const uint32_t flags = data[0];
    const int32_t count = int32_t(std::min<size_t>(size - 1, 1 << 20));
    CompactHeader header;
    if (DecodeCompactHeader(data + 1, count, flags, header) != CompactParse::Complete)
        return 0;
    if (header.headerBytes <= 0 || header.headerBytes > count)
        std::abort();
    uint32_t expectedFlags = header.flags;
    const uint32_t shortFormFlags = SampleFlags::NoTime | SampleFlags::SyncPoint | SampleFlags::Droppable;
    if (!(expectedFlags & ~shortFormFlags) && (expectedFlags & SampleFlags::SyncPoint))
        expectedFlags &= ~SampleFlags::Droppable;
    PacketBitWriter writer;
    EncodeCompactHeader(writer, flags, header);
    CompactHeader again;
    if (DecodeCompactHeader(writer.data(), writer.size(), flags, again) != CompactParse::Complete
        || again.stream != header.stream || again.length != header.length || again.flags != expectedFlags
        || (!(header.flags & 1) && (again.absolute != header.absolute || again.ms != header.ms)))
        std::abort();
    return 0;
}
