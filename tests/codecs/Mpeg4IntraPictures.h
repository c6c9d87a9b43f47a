#pragma once

// Walks the intra pictures of the fixtures: the macroblock codes of an I picture (mcbpc, cbpy,
// dquant) around the core's texture routines. The macroblock layer proper is not part of the core
// yet; this is just enough of it to check the texture layer against ffmpeg and to take real blocks
// for the benchmarks.

#include "codecs/mpeg4/Mpeg4DecoderCore.h"
#include "codecs/mpeg4/Mpeg4Headers.h"
#include "codecs/mpeg4/Mpeg4Tables.h"
#include "codecs/mpeg4/Mpeg4Texture.h"
#include "codecs/mpeg4/ShortHeaders.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace quellar::test {

// Intra mcbpc (type 3 or 4 and the chroma pattern); 255 for stuffing, -1 for no code.
inline int32_t ReadIntraMcbpcCode(Mpeg4BitReader& reader, int32_t& cbpc)
{
    struct Code {
        uint32_t bits;
        int length;
        int32_t type;
        int32_t cbpc;
    };
    static constexpr Code kCodes[] = { { 1, 1, 3, 0 }, { 1, 3, 3, 1 }, { 2, 3, 3, 2 }, { 3, 3, 3, 3 }, { 1, 4, 4, 0 },
        { 1, 6, 4, 1 }, { 2, 6, 4, 2 }, { 3, 6, 4, 3 }, { 1, 9, 255, 0 } };
    for (const Code& code : kCodes) {
        if (reader.Peek(code.length) == code.bits) {
            reader.Skip(code.length);
            cbpc = code.cbpc;
            return code.type;
        }
    }
    return -1;
}

// cbpy of an intra macroblock; -1 for no code.
inline int32_t ReadIntraCbpy(Mpeg4BitReader& reader)
{
    static constexpr const char* kCodes[16] = { "0011", "00101", "00100", "1001", "00011", "0111", "000010", "1011",
        "00010", "000011", "0101", "1010", "0100", "1000", "0110", "11" };
    for (int32_t value = 0; value < 16; ++value) {
        const int length = int(std::strlen(kCodes[value]));
        uint32_t bits = 0;
        for (int i = 0; i < length; ++i)
            bits = bits << 1 | uint32_t(kCodes[value][i] - '0');
        if (reader.Peek(length) == bits) {
            reader.Skip(length);
            return value;
        }
    }
    return -1;
}

struct IntraMacroblockHeader {
    uint32_t pattern;
    int32_t quantiser;
    bool acPred;
    bool useIntraDcVlc;
};

// Reads one macroblock's header; false on a code that matches nothing.
inline bool ReadIntraMacroblockHeader(Mpeg4DecoderCore& core, bool shortHeader, bool firstMacroblock,
    int32_t& quantiser, IntraMacroblockHeader& header)
{
    Mpeg4BitReader& reader = core.reader;
    int32_t cbpc = 0;
    int32_t type;
    do {
        type = ReadIntraMcbpcCode(reader, cbpc);
    } while (type == 255);
    if (type < 0)
        return false;
    header.acPred = !shortHeader && reader.ReadBit() != 0;
    const int32_t cbpy = ReadIntraCbpy(reader);
    if (cbpy < 0)
        return false;
    const int32_t before = quantiser;
    if (type == 4) {
        static constexpr int32_t kDquant[4] = { -1, -2, 1, 2 };
        quantiser += kDquant[reader.Read(2)];
        quantiser = quantiser < 1 ? 1 : quantiser > 31 ? 31 : quantiser;
    }
    static constexpr int32_t kThresholds[8] = { 512, 13, 15, 17, 19, 21, 23, 0 };
    header.useIntraDcVlc = (firstMacroblock ? quantiser : before) < kThresholds[core.stream.intraDcVlcThr & 7];
    header.pattern = uint32_t(cbpy << 2 | cbpc);
    header.quantiser = quantiser;
    return true;
}

struct YuvPicture {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> planes; // Y, then U, then V

    uint8_t* Luma(int32_t x, int32_t y) { return planes.data() + size_t(y) * size_t(width) + size_t(x); }
    uint8_t* Chroma(int plane, int32_t x, int32_t y)
    {
        const size_t lumaSize = size_t(width) * size_t(height);
        return planes.data() + lumaSize + size_t(plane) * lumaSize / 4 + size_t(y) * size_t(width / 2) + size_t(x);
    }
};

// Decodes the I picture whose header the core has just read (DecodeMpeg4Frame with decode 0), without
// video packets or GOB concealment. Sizes are multiples of 16.
inline bool DecodeIntraPicture(Mpeg4DecoderCore& core, YuvPicture& picture)
{
    const bool shortHeader = core.stream.kind != StreamKindMpeg4;
    picture.width = core.stream.width;
    picture.height = core.stream.height;
    picture.planes.assign(size_t(picture.width) * size_t(picture.height) * 3 / 2, 0);
    ResetBlockPredictionRow(core);
    int32_t quantiser = core.stream.vopQuant;
    for (int32_t mby = 0; mby < core.tables.mbHeight; ++mby) {
        if (mby > 0 && core.stream.kind == StreamKindH263) {
            const int32_t gobQuantiser = ReadGobHeader(core.stream, core.reader);
            if (gobQuantiser >= 0)
                quantiser = gobQuantiser;
        }
        for (int32_t mbx = 0; mbx < core.tables.mbWidth; ++mbx) {
            IntraMacroblockHeader header {};
            if (!ReadIntraMacroblockHeader(core, shortHeader, mbx == 0 && mby == 0, quantiser, header))
                return false;
            uint8_t* destinations[6] = { picture.Luma(16 * mbx, 16 * mby), picture.Luma(16 * mbx + 8, 16 * mby),
                picture.Luma(16 * mbx, 16 * mby + 8), picture.Luma(16 * mbx + 8, 16 * mby + 8),
                picture.Chroma(0, 8 * mbx, 8 * mby), picture.Chroma(1, 8 * mbx, 8 * mby) };
            const int32_t pitches[6] = { picture.width, picture.width, picture.width, picture.width, picture.width / 2,
                picture.width / 2 };
            const int32_t result = shortHeader
                ? DecodeH263IntraMacroblock(core, header.pattern, header.quantiser, destinations, pitches)
                : DecodeMpeg4IntraMacroblock(core, mbx, header.pattern, header.quantiser, header.useIntraDcVlc,
                    header.acPred, destinations, pitches);
            if (result != 0)
                return false;
        }
    }
    return true;
}

// A coded block of a fixture: where its coefficient codes start and how they are read.
struct RecordedBlock {
    int64_t bitPosition;
    int32_t quantiser;
    int32_t firstIndex;
    bool intraTable;
    int16_t coefficients[64]; // as the block decoder left them, coefficient 0 set to a DC value
};

// The coded blocks of the I picture whose header the core has just read.
inline std::vector<RecordedBlock> CollectIntraBlocks(Mpeg4DecoderCore& core)
{
    std::vector<RecordedBlock> blocks;
    const bool shortHeader = core.stream.kind != StreamKindMpeg4;
    int32_t quantiser = core.stream.vopQuant;
    for (int32_t mby = 0; mby < core.tables.mbHeight; ++mby) {
        if (mby > 0 && core.stream.kind == StreamKindH263) {
            const int32_t gobQuantiser = ReadGobHeader(core.stream, core.reader);
            if (gobQuantiser >= 0)
                quantiser = gobQuantiser;
        }
        for (int32_t mbx = 0; mbx < core.tables.mbWidth; ++mbx) {
            IntraMacroblockHeader header {};
            if (!ReadIntraMacroblockHeader(core, shortHeader, mbx == 0 && mby == 0, quantiser, header))
                return blocks;
            for (int b = 0; b < 6; ++b) {
                RecordedBlock recorded {};
                recorded.quantiser = header.quantiser;
                recorded.intraTable = !shortHeader;
                if (shortHeader) {
                    recorded.coefficients[0] = int16_t(core.reader.Read(8) * 8);
                    recorded.firstIndex = 1;
                } else {
                    if (header.useIntraDcVlc)
                        ReadIntraDcDifferential(core, recorded.coefficients, b < 4);
                    recorded.coefficients[0] = 1024;
                    recorded.firstIndex = header.useIntraDcVlc ? 1 : 0;
                }
                if ((header.pattern >> (5 - b) & 1) == 0)
                    continue;
                recorded.bitPosition = core.reader.BitPosition();
                core.stream.blockDecoder(core, shortHeader ? kInterTcoefTable : kIntraTcoefTable,
                    kScanTables[ScanZigzag], recorded.firstIndex, recorded.coefficients, recorded.quantiser);
                if (recorded.firstIndex == 0)
                    recorded.coefficients[0] = 1024;
                blocks.push_back(recorded);
            }
        }
    }
    return blocks;
}

} // namespace quellar::test
