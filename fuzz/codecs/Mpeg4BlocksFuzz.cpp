// The block decoders and the MPEG-4 intra macroblock over arbitrary bits, followed by the inverse
// transform. Input: byte 0 chooses the routine (MPEG method, H.263 method, short header, intra
// macroblock) and, with bit 2 set, the generic transform instead of the SSE2 one; byte 1 the
// quantiser, byte 2 the scan, table, first index and FLV1 version, byte 3 the coded pattern and the
// intra flags; the rest are the bits.

#include "codecs/mpeg4/Mpeg4DecoderCore.h"
#include "codecs/mpeg4/Mpeg4Idct.h"
#include "codecs/mpeg4/Mpeg4Pictures.h"
#include "codecs/mpeg4/Mpeg4Tables.h"
#include "codecs/mpeg4/Mpeg4Texture.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

using namespace quellar;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4)
        return 0;
    const uint8_t routine = data[0] % 4;
    const int32_t quantiser = data[1] % 32;
    const uint8_t options = data[2];
    const uint8_t flags = data[3];
    const int32_t length = int32_t(size - 4);
    auto bits = std::make_unique<uint8_t[]>(size_t(length) + 1);
    std::memcpy(bits.get(), data + 4, size_t(length));

    Mpeg4DecoderCore core;
    Mpeg4DecoderCore::Init(core, 64, 32, 0);
    if (AllocMacroblockTables(core, 64, 32) != 0)
        return 0;
    core.tablesAllocated = true;
    core.stream.quantType = routine == 0 ? 1 : 0;
    core.stream.flv1Version = 1 + (options >> 5 & 1);
    SelectMpeg4MotionTable(core, (data[0] & 4) == 0);
    core.stream.blockDecoder = routine == 0 ? DecodeMpegQuantBlock
        : routine == 1                      ? DecodeH263QuantBlock
                                            : DecodeShortHeaderBlock;
    std::memcpy(core.stream.intraMatrix, kDefaultIntraMatrix, 64);
    std::memcpy(core.stream.nonIntraMatrix, kDefaultNonIntraMatrix, 64);
    core.reader.Init(bits.get(), length);

    const uint8_t* scan = kScanTables[options % 3];
    const TcoefTable& table = (options & 4) != 0 ? kIntraTcoefTable : kInterTcoefTable;
    const int32_t firstIndex = (options >> 3) & 1;
    alignas(16) int16_t block[64];
    uint8_t picture[6][8 * 8];
    uint8_t* destinations[6];
    int32_t pitches[6];
    for (int b = 0; b < 6; ++b) {
        destinations[b] = picture[b];
        pitches[b] = 8;
    }
    uint8_t prediction[64];
    std::memset(prediction, 128, sizeof(prediction));

    // Until the input is used up (then zero bits), at most a few hundred blocks.
    for (int round = 0; round < 256 && core.reader.BitPosition() < int64_t(length) * 8; ++round) {
        if (routine == 3) {
            const int32_t mbx = round % core.tables.mbWidth;
            if (mbx == 0 && (flags & 0x80) != 0)
                ResetBlockPredictionRow(core);
            DecodeMpeg4IntraMacroblock(core, mbx, flags & 63, quantiser, (flags & 0x40) != 0, (round & 1) != 0,
                destinations, pitches);
            continue;
        }
        block[0] = int16_t(data[1] * 8);
        const int32_t count = core.stream.blockDecoder(core, table, scan, firstIndex, block, quantiser);
        if (count < 0 || count > 64)
            std::abort();
        if (count < 15 && scan == kScanTables[ScanZigzag])
            InverseDct8x8Left4(block, picture[0], 8, prediction);
        else
            core.picture.transform(block, picture[0], 8, (round & 1) != 0 ? prediction : nullptr);
    }
    if (std::memcmp(bits.get(), data + 4, size_t(length)) != 0)
        std::abort();
    Mpeg4DecoderCore::Release(core);
    return 0;
}
