/*
 * Parses the picture headers of H.263 and FLV1 and the GOB headers between macroblock rows. The
 * picture parsers fill the stream state with type, size and quantiser and leave the reader at the
 * first macroblock. With probe set they return the coding type instead of 0 and stop before
 * storing type, size or quantiser. Refused headers give -1.
 */
#include "codecs/mpeg4/ShortHeaders.h"

namespace quellar {

namespace {

// Indexed by the source format; entry 0 only fills the place of a format the parser refuses.
constexpr int32_t kH263Widths[6] = { 0, 128, 176, 352, 704, 1408 };
constexpr int32_t kH263Heights[6] = { 0, 96, 144, 288, 576, 1152 };

} // namespace

void SkipExtraInsertion(Mpeg4BitReader& reader)
{
    // Past the end the reader gives zero bits, so the loop always ends.
    while (reader.ReadBit() != 0)
        reader.Skip(8);
}

int32_t FindH263StartCode(Mpeg4BitReader& reader)
{
    reader.AlignToByte();
    // The search goes byte by byte and is bounded by the bytes left. On success the reader stands
    // just behind the 22-bit code, on failure at the end of the data.
    for (int32_t steps = reader.BytesLeft(); steps > 0; --steps) {
        if (reader.Peek(22) == 0x20) { // 0000 0000 0000 0000 1000 00
            reader.Skip(22);
            return 1;
        }
        reader.Skip(8);
    }
    return 0;
}

int32_t ParseH263PictureHeader(Mpeg4StreamState& stream, Mpeg4BitReader& reader, bool probe)
{
    if (FindH263StartCode(reader) == 0)
        return -1;
    reader.Skip(8); // temporal reference
    // These two bits are fixed at 1 and 0 in an H.263 header, so other values rule the format out.
    if (reader.ReadBit() != 1 || reader.ReadBit() != 0)
        return -1;
    reader.Skip(3); // split screen, document camera, freeze picture release
    const uint32_t format = reader.Read(3);
    // Keeps the table index within 1 to 5. Format 7, which announces the extended header, is
    // refused too.
    if (format < 1 || format > 5)
        return -1;
    const int32_t codingType = int32_t(reader.ReadBit());
    if (probe)
        return codingType;
    stream.vopCodingType = codingType;
    stream.width = kH263Widths[format];
    stream.height = kH263Heights[format];
    reader.Skip(1); // unrestricted motion vectors: decoded as baseline
    if (reader.ReadBit() != 0)
        return -1; // syntax-based arithmetic coding
    reader.Skip(1); // advanced prediction: decoded as baseline
    if (reader.ReadBit() != 0)
        return -1; // PB-frames
    stream.vopQuant = int32_t(reader.Read(5));
    stream.cpm = int32_t(reader.ReadBit());
    if (stream.cpm != 0)
        reader.Skip(2); // PSBI
    SkipExtraInsertion(reader);
    return 0;
}

int32_t ReadGobHeader(const Mpeg4StreamState& stream, Mpeg4BitReader& reader)
{
    // 17 bits of start code, 5 of group number and 2 of frame id, plus 2 more when cpm is set. The
    // quantiser follows.
    const int32_t headerBits = stream.cpm != 0 ? 26 : 24;
    if (reader.Peek(17) == 1) {
        reader.Skip(headerBits);
        return int32_t(reader.Read(5));
    }
    if (!reader.IsByteAligned()) {
        const int32_t stuffing = reader.BitsToByteBoundary();
        // Zero bits may pad the start code to a byte boundary: with 3 bits to go, the next 20 bits
        // must equal 1.
        if (reader.PeekLong(stuffing + 17) == 1) {
            reader.Skip(stuffing + headerBits);
            return int32_t(reader.Read(5));
        }
    }
    // Nothing was consumed, so macroblock decoding goes on from the same bit. A quantiser read
    // above is 0 to 31 and cannot be mistaken for this.
    return -1;
}

int32_t ParseFlv1PictureHeader(Mpeg4StreamState& stream, Mpeg4BitReader& reader, bool probe)
{
    if (reader.Read(17) != 1)
        return -1;
    const int32_t version = int32_t(reader.Read(5)) + 1;
    if (version > 2)
        return -1;
    // Stored in a probe as well, unlike the fields set further down.
    stream.flv1Version = version;
    reader.Skip(8); // picture number
    int32_t width = 0;
    int32_t height = 0;
    // Codes 0 and 1 carry explicit sizes of 8 or 16 bits per dimension, the next five stand for
    // fixed sizes.
    switch (reader.Read(3)) {
    case 0:
        width = int32_t(reader.Read(8));
        height = int32_t(reader.Read(8));
        break;
    case 1:
        width = int32_t(reader.Read(16));
        height = int32_t(reader.Read(16));
        break;
    case 2:
        width = 352, height = 288;
        break;
    case 3:
        width = 176, height = 144;
        break;
    case 4:
        width = 128, height = 96;
        break;
    case 5:
        width = 320, height = 240;
        break;
    case 6:
        width = 160, height = 120;
        break;
    default:
        return -1;
    }
    // Explicit sizes can be anything, zero included, so the check comes before the size reaches
    // the stream state.
    if (IsMpeg4PictureSizeRefused(width, height))
        return -1;
    stream.width = width;
    stream.height = height;
    // 0 I, 1 P, 2 disposable P: everything but I decodes as P.
    const int32_t codingType = reader.Read(2) == 0 ? PictureTypeI : PictureTypeP;
    if (probe)
        return codingType;
    stream.vopCodingType = codingType;
    reader.Skip(1); // deblocking flag
    stream.vopQuant = int32_t(reader.Read(5));
    SkipExtraInsertion(reader);
    return 0;
}

} // namespace quellar
