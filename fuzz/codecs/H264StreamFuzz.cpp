// The H.264 core over arbitrary stream bytes. The first byte picks the framing (bit 0 clear:
// start codes, "H264"; set: length-prefixed, "AVC1") and the routine table (bit 7 set: the generic
// routines, which the x86 ones replace otherwise), and seeds the sizes of the blocks the rest is
// fed in.
//
// Kept fast enough to search well: only the first 4 KB are read and pictures are lent up to the
// seeds' largest size, 176x144. A few small pictures of each kind reach every path of the core;
// more bytes and larger pictures only make each run slower.

#include "codecs/h264/H264DecoderCore.h"
#include "codecs/h264/H264Dsp.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

using namespace quellar;

constexpr size_t kLargestInput = 4096;
constexpr int32_t kLargestPicture = 176 * 144;

// Lends heap buffers, as the decoder filter lends samples, for pictures up to kLargestPicture samples.
class Lender {
public:
    static int32_t Callback(void* owner, int32_t operation, H264PictureBuffer* buffer)
    {
        auto* self = static_cast<Lender*>(owner);
        if (operation != kH264PictureAllocate)
            return self->Return(operation, buffer);
        if (buffer->width <= 0 || buffer->height <= 0 || int64_t { buffer->width } * buffer->height > kLargestPicture)
            return -1;
        const int32_t lumaStride = buffer->width + 2 * buffer->borderX;
        const int32_t rows = buffer->height + 2 * buffer->borderY;
        const size_t size = static_cast<size_t>(lumaStride) * rows * 3 / 2;
        auto* memory = new (std::nothrow) uint8_t[size];
        if (!memory)
            return -1;
        self->lent_.emplace_back(memory);
        buffer->base = memory;
        buffer->sample = memory;
        buffer->lumaStride = lumaStride;
        buffer->chromaStride = lumaStride / 2;
        buffer->yOffset = lumaStride * buffer->borderY + buffer->borderX;
        buffer->uOffset = lumaStride * rows + buffer->chromaStride * buffer->borderY / 2 + buffer->borderX / 2;
        buffer->vOffset = buffer->uOffset + buffer->chromaStride * rows / 2;
        buffer->size = static_cast<int32_t>(size);
        return 0;
    }

private:
    int32_t Return(int32_t operation, H264PictureBuffer* buffer)
    {
        for (auto& lent : lent_) {
            if (lent.get() != buffer->sample)
                continue;
            if (operation == kH264PictureRelease)
                lent.reset();
            return 0;
        }
        __builtin_trap(); // a buffer the core never had, or one given back twice
    }

    std::vector<std::unique_ptr<uint8_t[]>> lent_;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    size = std::min(size, kLargestInput);
    const bool annexB = (data[0] & 1) == 0;
    uint32_t seed = data[0] * 2654435761u + 1;
    H264DecoderCore* core = H264CreateDecoder(0);
    if (!core)
        return 0;
    if (data[0] & 0x80)
        InitH264DspTable(core->dsp, 0, false);
    Lender lender;
    H264SetPictureCallback(core, &lender, &Lender::Callback);
    size_t at = 1;
    while (at < size) {
        seed = seed * 1103515245u + 12345u;
        const size_t block = std::min<size_t>(size - at, 1 + (seed >> 16) % 4096);
        H264SetInput(core, data + at, static_cast<uint32_t>(block));
        // Refused units included, every step moves on until the block is used up.
        while (H264DecodeNal(core, annexB, (seed >> 8) % 7 == 0) != kH264StepNeedData) {
        }
        at += block;
    }
    H264FinishInput(core);
    H264Flush(core, true);
    H264Flush(core, false);
    H264DestroyDecoder(core);
    return 0;
}
