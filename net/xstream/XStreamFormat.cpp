/*
 * Converts between memory and the byte layouts of an X-stream: the record header with its sum, the
 * media type inside a record, and the bit-packed header of a compact packet. Record fields are
 * little-endian at fixed offsets. The writing and reading functions mirror each other field by
 * field, so a change to one needs the same change in the other. Both compact functions must be
 * given the same stream flags, which decide the form of the sample flags, the width of absolute
 * times and whether a check follows.
 */
#include "net/xstream/XStreamFormat.h"

#include "media/stage/MediaStageInterfaces.h"

#include <cstring>

namespace quellar {

namespace {

uint32_t HeaderSum(const uint8_t* header)
{
    // Adds the five words at offsets 0 to 16, that is the type and the size, wrapping at 32 bits.
    // The sum's own word at 20 and the two constants after it are left out.
    uint32_t sum = 0;
    for (int32_t offset = 0; offset <= 16; offset += 4)
        sum += LoadLE32(header + offset);
    return sum;
}

// The flags the short form can express; under Type2 any other flag forces the full 32-bit form.
constexpr uint32_t kShortFormFlags = SampleFlags::NoTime | SampleFlags::SyncPoint | SampleFlags::Droppable;

} // namespace

void WriteRecordHeader(uint8_t* out, const Guid& type, uint32_t size)
{
    std::memcpy(out, type.bytes, 16);
    StoreLE32(out + 16, size);
    // The sum covers the size, so the size must already be stored.
    StoreLE32(out + 20, HeaderSum(out));
    StoreLE32(out + 24, XStreamLayout::SyncWord);
    StoreLE32(out + 28, XStreamLayout::Constant);
}

int32_t CheckRecordHeader(const uint8_t* header, int32_t limit)
{
    // Reads 32 bytes, which the caller must have available.
    if (LoadLE32(header + 20) != HeaderSum(header) || LoadLE32(header + 24) != XStreamLayout::SyncWord
        || LoadLE32(header + 28) != XStreamLayout::Constant)
        return -1;
    const uint32_t size = LoadLE32(header + 16);
    // The size counts the header too. The comparison is unsigned, so a size such as 0xFFFFFFFF is
    // refused instead of turning negative, and with a limit of zero or more the cast below cannot
    // overflow.
    if (size < uint32_t(XStreamLayout::HeaderSize) || size > uint32_t(limit))
        return -1;
    return int32_t(size);
}

Guid RecordType(const uint8_t* record)
{
    Guid type;
    std::memcpy(type.bytes, record, 16);
    return type;
}

bool IsRecordType(const uint8_t* record, const Guid& type) { return std::memcmp(record, type.bytes, 16) == 0; }

void EncodeMediaType(uint8_t* out, const MediaTypeRecord& type)
{
    std::memcpy(out, type.majortype.bytes, 16);
    std::memcpy(out + 16, type.subtype.bytes, 16);
    StoreLE32(out + 32, uint32_t(type.bFixedSizeSamples));
    StoreLE32(out + 36, uint32_t(type.bTemporalCompression));
    StoreLE32(out + 40, type.lSampleSize);
    std::memcpy(out + 44, type.formattype.bytes, 16);
    // The slot of pUnk: a pointer means nothing in a stream, so zero is written and the decoder
    // sets null without reading it.
    StoreLE32(out + 60, 0);
    StoreLE32(out + 64, type.cbFormat);
    // The offset counts from the start of the record, not of the media type. The format bytes are
    // not written here; the caller has to place them there.
    StoreLE32(out + 68, uint32_t(XStreamLayout::InfoFixedSize));
}

bool DecodeMediaType(const uint8_t* record, int32_t recordSize, MediaTypeRecord& out)
{
    if (recordSize < XStreamLayout::InfoFixedSize)
        return false;
    const uint8_t* in = record + XStreamLayout::MediaTypeOffset;
    std::memcpy(out.majortype.bytes, in, 16);
    std::memcpy(out.subtype.bytes, in + 16, 16);
    out.bFixedSizeSamples = int32_t(LoadLE32(in + 32));
    out.bTemporalCompression = int32_t(LoadLE32(in + 36));
    out.lSampleSize = LoadLE32(in + 40);
    std::memcpy(out.formattype.bytes, in + 44, 16);
    out.pUnk = nullptr;
    out.cbFormat = LoadLE32(in + 64);
    const uint32_t formatOffset = LoadLE32(in + 68);
    out.pbFormat = nullptr;
    // Without a format the offset is not looked at, and pbFormat stays null.
    if (out.cbFormat == 0)
        return true;
    // The offset is checked first, so the subtraction cannot wrap, as a sum of offset and length
    // could. In a record of 200 bytes with the format at 150, past the fixed part, a length of 50
    // fits and 51 is refused.
    if (formatOffset < uint32_t(XStreamLayout::InfoFixedSize) || formatOffset > uint32_t(recordSize)
        || out.cbFormat > uint32_t(recordSize) - formatOffset)
        return false;
    // Points into the record without copying, so the decoded type is usable only as long as the
    // record's bytes are. The cast serves the field's type and gives no right to write there.
    out.pbFormat = const_cast<uint8_t*>(record) + formatOffset;
    return true;
}

void EncodeCompactHeader(PacketBitWriter& writer, uint32_t streamFlags, const CompactHeader& header)
{
    writer.Reset();
    writer.WriteBits(XStreamLayout::CompactMark, 4);
    writer.WriteVarUInt(header.stream, 1);
    writer.WriteVarUInt(header.length, 7);
    const uint32_t flags = header.flags;
    const bool type2 = streamFlags & XStreamFlags::Type2;
    // A leading 0 announces all 32 flag bits, a leading 1 the short form. Without Type2 there is
    // no such bit, and flags outside the short form are not sent.
    if (type2 && (flags & ~kShortFormFlags)) {
        writer.WriteBit(0);
        writer.WriteBits(flags, 32);
    } else {
        if (type2) {
            // The sync and no-time bits come in opposite orders in the two kinds of stream.
            writer.WriteBit(1);
            writer.WriteBit(flags & SampleFlags::SyncPoint);
            writer.WriteBit(flags & SampleFlags::NoTime);
        } else {
            writer.WriteBit(flags & SampleFlags::NoTime);
            writer.WriteBit(flags & SampleFlags::SyncPoint);
        }
        // Droppable is sent only for samples that are not sync points, so in the short form a sync
        // point loses it.
        if (!(flags & SampleFlags::SyncPoint))
            writer.WriteBit(flags & SampleFlags::Droppable);
    }
    if (!(flags & SampleFlags::NoTime)) {
        writer.WriteBit(header.absolute);
        if (header.absolute) {
            // Goes out as the low 32 bits, then 19, 14 or no upper bits; Extended2 wins when both
            // flags are set. A time of -1 under Extended2 is sent as 0xFFFFFFFF and 0x7FFFF, which
            // the reader turns back into -1.
            const uint64_t ms = uint64_t(header.ms);
            writer.WriteBits(uint32_t(ms), 32);
            if (streamFlags & XStreamFlags::Extended2)
                writer.WriteBits(uint32_t(ms >> 32) & 0x7FFFF, 19);
            else if (streamFlags & XStreamFlags::Extended)
                writer.WriteBits(uint32_t(ms >> 32) & 0x3FFF, 14);
        } else {
            // A relative time is cut to 32 bits, so the caller must keep it within that range.
            writer.WriteVarInt(int32_t(header.ms), 7);
        }
    }
    // Comes last, because the reader computes the check over what it has read up to this point.
    if (!type2)
        writer.WriteCheck();
}

namespace {

// The low `bits` bits of `value` as a signed number.
int64_t SignExtend(uint64_t value, int32_t bits)
{
    // Flipping the sign bit and subtracting its weight extends the number: with 8 bits, 0xFF
    // becomes 0x7F - 0x80 = -1, and 0x7F becomes 0xFF - 0x80 = 127. The widths used here are 32,
    // 46 and 51.
    const uint64_t sign = uint64_t(1) << (bits - 1);
    value &= (sign << 1) - 1;
    return int64_t(value ^ sign) - int64_t(sign);
}

// Reads the absolute time field, sign-extended to the width the stream flags give.
bool ReadAbsoluteTime(PacketBitReader& reader, uint32_t streamFlags, int64_t& ms)
{
    uint32_t low;
    if (!reader.ReadBits(&low, 32))
        return false;
    int32_t extraBits = 0;
    if (streamFlags & XStreamFlags::Extended2)
        extraBits = 19;
    else if (streamFlags & XStreamFlags::Extended)
        extraBits = 14;
    uint32_t high = 0;
    if (extraBits && !reader.ReadBits(&high, extraBits))
        return false;
    // The width decides the sign: a low word of 0xFFFFFFFF is -1 in a 32-bit field, but 4294967295
    // in a 51-bit field whose upper bits are 0.
    ms = SignExtend(uint64_t(low) | (uint64_t(high) << 32), 32 + extraBits);
    return true;
}

} // namespace

CompactParse DecodeCompactHeader(const uint8_t* data, int32_t count, uint32_t streamFlags, CompactHeader& out)
{
    PacketBitReader reader;
    reader.Init(data, count);
    uint32_t mark;
    // Running out of bits is reported as Incomplete here and below, so the caller can try again
    // from the same first byte once more data is there.
    if (!reader.ReadBits(&mark, 4))
        return CompactParse::Incomplete;
    if (mark != XStreamLayout::CompactMark)
        return CompactParse::NotCompact;
    // Clears what an earlier attempt left, so fields this header does not carry keep their
    // defaults. On Incomplete, `out` may be partly filled and must not be used.
    out = CompactHeader {};
    if (!reader.ReadVarUInt(&out.stream, 1) || !reader.ReadVarUInt(&out.length, 7))
        return CompactParse::Incomplete;
    const bool type2 = streamFlags & XStreamFlags::Type2;
    uint8_t bit;
    bool shortForm = true;
    if (type2) {
        if (!reader.ReadBit(&bit))
            return CompactParse::Incomplete;
        shortForm = bit;
        if (!shortForm && !reader.ReadBits(&out.flags, 32))
            return CompactParse::Incomplete;
    }
    if (shortForm) {
        uint8_t first, second;
        if (!reader.ReadBit(&first) || !reader.ReadBit(&second))
            return CompactParse::Incomplete;
        // For example, the bits 1, 1, 0 under Type2 mean short form, sync point, time follows.
        // Without Type2 the bits 1, 0, 0 mean no time, not a sync point, not droppable.
        const uint8_t noTime = type2 ? second : first;
        const uint8_t sync = type2 ? first : second;
        out.flags = (noTime ? SampleFlags::NoTime : 0) | (sync ? SampleFlags::SyncPoint : 0);
        if (!sync) {
            if (!reader.ReadBit(&bit))
                return CompactParse::Incomplete;
            if (bit)
                out.flags |= SampleFlags::Droppable;
        }
    }
    if (!(out.flags & SampleFlags::NoTime)) {
        if (!reader.ReadBit(&bit))
            return CompactParse::Incomplete;
        out.absolute = bit;
        if (out.absolute) {
            if (!ReadAbsoluteTime(reader, streamFlags, out.ms))
                return CompactParse::Incomplete;
        } else {
            int32_t delta;
            if (!reader.ReadVarInt(&delta, 7))
                return CompactParse::Incomplete;
            out.ms = delta;
        }
    }
    if (!type2) {
        uint32_t expected, check;
        // Has to be computed before the four check bits are read, while the reader stands at the
        // end of the fields.
        reader.ComputeCheck(&expected);
        if (!reader.ReadBits(&check, 4))
            return CompactParse::Incomplete;
        // More data cannot mend a wrong check, so this is NotCompact rather than Incomplete.
        if (check != expected)
            return CompactParse::NotCompact;
    }
    // Taken after the last field, so it covers the whole header. Complete speaks of the header
    // alone: out.length is not compared with `count`, and the payload may still be on its way.
    out.headerBytes = reader.BytesUsed();
    return CompactParse::Complete;
}

} // namespace quellar
