#include "codecs/mpeg4/Div3Headers.h"

namespace quellar {

namespace {

// Only one slice per picture is decoded: its code is this value.
constexpr uint32_t kDiv3SingleSliceCode = 23;

// A coefficient table set: 0 → 0, 10 → 1, 11 → 2.
int32_t ReadCoefficientSetIndex(Mpeg4BitReader& reader)
{
    if (reader.ReadBit() == 0)
        return 0;
    return 1 + int32_t(reader.ReadBit());
}

} // namespace

int32_t ReadDiv3DcTableIndex(Mpeg4BitReader& reader)
{
    return int32_t(reader.ReadBit());
}

int32_t ParseDiv3PictureHeader(Mpeg4StreamState& stream, Mpeg4BitReader& reader, bool probe)
{
    const int32_t codingType = int32_t(reader.Read(2));
    if (codingType > PictureTypeP)
        return -1;
    if (probe)
        return codingType;
    const int32_t quantiser = int32_t(reader.Read(5));
    if (quantiser == 0)
        return -1;
    if (codingType == PictureTypeI) {
        // The last refusal: up to here no stream field has changed, though the reader has moved
        // on.
        if (reader.Read(5) != kDiv3SingleSliceCode)
            return -1;
        stream.div3ChromaCoefficientSet = ReadCoefficientSetIndex(reader);
        stream.div3LumaCoefficientSet = ReadCoefficientSetIndex(reader);
        stream.div3DcTable = ReadDiv3DcTableIndex(reader);
        stream.vopRoundingType = 1;
    } else {
        // When 0, macroblocks carry no skip bit and DecodeDiv3PPicture reads a code for each.
        stream.useSkipMbCode = int32_t(reader.ReadBit());
        const int32_t set = ReadCoefficientSetIndex(reader);
        stream.div3LumaCoefficientSet = set;
        stream.div3ChromaCoefficientSet = set;
        stream.div3DcTable = ReadDiv3DcTableIndex(reader);
        stream.div3MotionVectorTable = int32_t(reader.ReadBit());
        stream.vopRoundingType = stream.flipFlopRounding != 0 ? stream.vopRoundingType ^ 1 : 0;
    }
    stream.vopCodingType = codingType;
    stream.vopQuant = quantiser;
    return 0;
}

void ParseDiv3ExtensionHeader(Mpeg4StreamState& stream, Mpeg4BitReader& reader)
{
    reader.Skip(16); // picture rate and bit rate: not used
    stream.flipFlopRounding = int32_t(reader.ReadBit());
}

} // namespace quellar
