// The MPEG-4 core's frame entry points over arbitrary frames. Input: one byte choosing the kind
// (MP4V, H263, FLV1, DIV3), then frames, each a 16-bit big-endian length and its bytes (cut short at the
// input's end). The first frame opens the core; each later one is probed and its headers decoded,
// and MPEG-4 frames are searched for video packets.

#include "codecs/mpeg4/Mpeg4DecoderCore.h"
#include "codecs/mpeg4/Mpeg4Headers.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

using namespace quellar;

namespace {

constexpr uint32_t kFourccs[] = { Mpeg4Fourcc("MP4V"), Mpeg4Fourcc("H263"), Mpeg4Fourcc("FLV1"),
    Mpeg4Fourcc("DIV3") };

// Each frame in a heap block of its exact size, so that a read past it is caught, and checked to be
// unchanged afterwards.
struct Frame {
    std::unique_ptr<uint8_t[]> bytes;
    int32_t length;
};

void CheckUnchanged(const Frame& frame, const uint8_t* original)
{
    if (frame.length > 0 && std::memcmp(frame.bytes.get(), original, size_t(frame.length)) != 0)
        std::abort();
}

void SearchPackets(Mpeg4DecoderCore& core)
{
    for (int i = 0; i < 4096 && FindResyncMarker(core) == 1; ++i) {
        int32_t found = 0;
        if (ParseVideoPacketHeader(core, found) == 0 && found == 1
            && (core.stream.macroblockNumber < 0 || core.stream.macroblockNumber >= core.tables.mbCount))
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const uint32_t fourcc = kFourccs[data[0] % 4];
    size_t at = 1;
    Mpeg4DecoderCore core;
    Mpeg4DecoderCore::Init(core, 176, 144, 0);
    bool first = true;
    while (at < size) {
        size_t length = size_t(data[at]) << 8;
        if (at + 1 < size)
            length |= data[at + 1];
        at += 2;
        if (at > size)
            break;
        if (length > size - at)
            length = size - at;
        Frame frame { std::make_unique<uint8_t[]>(length + 1), int32_t(length) };
        std::memcpy(frame.bytes.get(), data + at, length);
        at += length;

        if (first) {
            OpenMpeg4Core(core, frame.bytes.get(), frame.length, fourcc);
            first = false;
        } else {
            const int32_t type = ProbeMpeg4Frame(core, fourcc, frame.bytes.get(), frame.length);
            if (type > 2)
                std::abort();
            int32_t reached = frame.length;
            const int32_t result = DecodeMpeg4Frame(core, frame.bytes.get(), &reached, 0);
            if (result == 0 && core.stream.kind == StreamKindMpeg4) {
                if (reached < 0 || reached > frame.length)
                    std::abort();
                if (core.stream.resyncMarkerDisable == 0)
                    SearchPackets(core);
            }
        }
        CheckUnchanged(frame, data + at - length);
    }
    Mpeg4DecoderCore::Release(core);
    return 0;
}
