// The CAVLC residual over arbitrary bits. The first six bytes choose what reads them:
//   0: the reader (low two bits: 4x4 block decoder, chroma DC decoder, H264DecodeResidual, I_PCM)
//   1, 2: TotalCoeff of the left and above neighbours (any value up to 255, so every nC class)
//   3: QP (mod 52)
//   4: macroblock kind in bits 0-1 (inter, Intra_4x4, Intra_16x16), availability in bits 6-7
//   5: block kind (bit 0 AC, bit 1 DC scale) and, for Intra_16x16, the coded block pattern
// The rest is an RBSP followed by the core's zero slack.

#include "codecs/h264/H264DecoderCore.h"
#include "codecs/h264/H264Residual.h"
#include "codecs/h264/H264Transform.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

using namespace quellar;

constexpr size_t kHeader = 6;

H264DecoderCore* Core()
{
    static H264DecoderCore* const core = H264CreateDecoder(0);
    return core;
}

void FillNeighbours(H264ResidualState& state, uint8_t left, uint8_t above)
{
    for (uint32_t i = 0; i < 4; ++i) {
        state.lumaCount[H264CacheIndex(i, -1u, kH264LumaCacheStride)] = above;
        state.lumaCount[H264CacheIndex(-1u, i, kH264LumaCacheStride)] = left;
    }
    for (auto& plane : state.chromaCount) {
        for (uint32_t i = 0; i < 2; ++i) {
            plane[H264CacheIndex(i, -1u, kH264ChromaCacheStride)] = above;
            plane[H264CacheIndex(-1u, i, kH264ChromaCacheStride)] = left;
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < kHeader || size > (1u << 16))
        return 0;
    H264DecoderCore* core = Core();
    if (!core)
        return 0;
    const size_t payload = size - kHeader;
    std::vector<uint8_t> rbsp(payload + kH264RbspSlack, 0);
    std::memcpy(rbsp.data(), data + kHeader, payload);
    H264BitReader& reader = core->reader;
    H264InitBitReader(reader, rbsp.data(), static_cast<int32_t>(payload * 8), static_cast<uint32_t>(rbsp.size()));

    const int32_t qp = data[3] % 52;
    core->slice.chromaQp = H264ChromaQpMapping(static_cast<int32_t>(data[5] % 25) - 12);
    H264SetQp(core->qp, core->slice.chromaQp, qp);
    H264ResidualState& state = core->residual;
    state = {};
    FillNeighbours(state, data[1], data[2]);
    state.flags = data[4] & 0xC0u;
    const uint32_t kind = data[4] & 3u;
    state.mbType = kind == 2 ? 0x4000000u | (data[5] & 0x3Fu) << 15 : kind == 1 ? 0x2000000u : 0x4u;

    const int32_t* scaleRow = kH264DequantTable[core->qp.qpMod6].data();
    // Each call reads at least one bit, so the loops end once the reader is past the slack.
    const int32_t endBits = static_cast<int32_t>(rbsp.size() * 8);
    switch (data[0] & 3) {
    case 0: {
        uint32_t code = kH264LumaCacheStride | state.flags | static_cast<uint32_t>(core->qp.qpDiv6) << kH264BlockQpShift;
        code |= (data[5] & 1) ? kH264BlockAC : kH264BlockFull;
        if (data[5] & 2)
            code |= kH264BlockDCScale;
        for (int i = 0; i < 4096 && H264BitPosition(reader) < endBits && !reader.failed; ++i) {
            const int32_t answer = core->dsp.decodeBlock(reader, code,
                &state.lumaCount[H264CacheIndex(0, 0, kH264LumaCacheStride)], state.coefficients, scaleRow);
            if (answer < 0 || answer > 16)
                __builtin_trap();
        }
        break;
    }
    case 1: {
        const int32_t factor = kH264DequantTable[core->qp.chromaQpMod6][0] << core->qp.chromaQpDiv6;
        for (int i = 0; i < 4096 && H264BitPosition(reader) < endBits && !reader.failed; ++i) {
            int16_t levels[4];
            core->dsp.decodeChromaDC(reader, factor, levels);
        }
        break;
    }
    case 2:
        for (int i = 0; i < 1024 && H264BitPosition(reader) < endBits; ++i) {
            if (H264DecodeResidual(core) != 0)
                break;
            if ((state.lumaCodes | state.chromaCodes) != 0) {
                // The reconstruction reads what the reader left: run it too.
                uint8_t work[30 * kH264WorkPitch] = {};
                for (int block = 0; block < 16; ++block)
                    core->dsp.addIdct4x4(state.coefficients + 16 * block, work + 4 * kH264WorkPitch + 16);
            }
        }
        break;
    default: {
        H264ReadPcm(core);
        uint8_t work[30 * kH264WorkPitch];
        H264ReconstructPcm(core, work + 4 * kH264WorkPitch + 16, work + 22 * kH264WorkPitch + 8);
        H264ReadUe(reader);
        break;
    }
    }
    return 0;
}
