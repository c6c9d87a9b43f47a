// The H.264 stream utilities over arbitrary codec data: parameter set collection, the complete
// SPS reader, emulation prevention removal and the media type's format block.

#include "codecs/h264/H264StreamUtils.h"
#include "kernel/object/ObjectBase.h"
#include "kernel/services/QuellarServices.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

using namespace quellar;

// QuellarMemBlock allocates through the process's services object; made once, kept for the run.
void EnsureServices()
{
    static const bool ready = [] {
        static const void* startupRecord[3] = {};
        auto* services = new QuellarServices(startupRecord, 0);
        SetProcessServices(services);
        services->Initialize(0);
        return true;
    }();
    (void)ready;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    EnsureServices();
    const uint32_t length = static_cast<uint32_t>(size);

    std::vector<uint8_t> clean(size);
    uint32_t consumed = 0;
    const uint32_t written = H264RemoveEmulationPrevention(clean.data(), data, length, &consumed);
    if (written > length || consumed > length)
        __builtin_trap();
    H264SpsInfo info;
    H264UtilParseSps(info, clean.data(), written);

    H264ParamSetList list;
    if (list.Parse(data, length, H264ParamSetList::kAutomatic) != 0)
        return 0;
    const uint8_t* sps = nullptr;
    const uint8_t* pps = nullptr;
    uint32_t spsLength = 0;
    uint32_t ppsLength = 0;
    list.FirstSpsAndPps(&sps, &spsLength, &pps, &ppsLength);
    if (!sps)
        return 0;
    for (const char* fourcc : { "AVC1", "H264" }) {
        H264MediaTypeParts parts;
        const uint32_t code = uint32_t(uint8_t(fourcc[0])) | uint32_t(uint8_t(fourcc[1])) << 8
            | uint32_t(uint8_t(fourcc[2])) << 16 | uint32_t(uint8_t(fourcc[3])) << 24;
        BuildH264MediaType(parts, code, sps, spsLength, pps, ppsLength);
    }
    return 0;
}
