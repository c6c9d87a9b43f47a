/*
 * Turns the headers in front of MPEG-4 part 2 macroblock data into fields of the stream state, and
 * refuses streams that use features outside the supported set. ParseVopHeader first runs
 * ParseMpeg4Headers, which goes from start code to start code and hands each section to its parser
 * until the VOP start code, then reads the VOP's own fields. Order matters: the VOL sets the width
 * of vop_time_increment, and the VOP's type and fcodes set the resync marker length. Inside a
 * picture, ParseVideoPacketHeader reads packet headers between macroblocks, and FindResyncMarker
 * moves the reader after an error to where that function can accept a marker.
 */
#include "codecs/mpeg4/Mpeg4Headers.h"

#include "codecs/mpeg4/Mpeg4Tables.h"
#include "codecs/mpeg4/Mpeg4Texture.h"

#include <cstring>

namespace quellar {

namespace {

// The common result for a malformed header or an unsupported feature; ParseVisualObject has a
// second code, -3.
constexpr int32_t kRefused = -4;

// The verid decides which VOL fields are present and how wide they are, so parsing cannot go on
// with one outside this set.
bool IsAcceptedVerid(uint32_t verid)
{
    return verid == 1 || verid == 2 || verid == 4 || verid == 5;
}

// The bit is consumed whatever its value. A 0 means the fields around it cannot be relied on, so
// callers refuse the header.
bool ReadMarker(Mpeg4BitReader& reader)
{
    return reader.ReadBit() == 1;
}

// Counts 1 bits up to the closing 0, which is consumed as well: the bits 110 give 2.
void ReadModuloTimeBase(Mpeg4StreamState& stream, Mpeg4BitReader& reader)
{
    // Past the end the reader gives zero bits, so the count always ends.
    int32_t ones = 0;
    while (reader.ReadBit() == 1)
        ++ones;
    stream.moduloTimeBase = ones;
}

} // namespace

int32_t BitLengthAtLeastOne(uint32_t value)
{
    // Shifts until nothing is left: 24 (binary 11000) takes five steps and gives 5, while 0 takes
    // none and is raised to 1.
    int32_t bits = 0;
    while (value != 0) {
        ++bits;
        value >>= 1;
    }
    return bits < 1 ? 1 : bits;
}

int32_t ParseVisualObjectSequence(Mpeg4StreamState& stream, Mpeg4BitReader& reader)
{
    stream.profileAndLevel = int32_t(reader.Read(8));
    return 0;
}

int32_t ParseVisualObject(Mpeg4StreamState& stream, Mpeg4BitReader& reader)
{
    // Version 1 stands when the object names none. ParseVolHeader falls back on this field in the
    // same way, so it has to be set before the VOL is read.
    stream.visualObjectVerid = 1;
    if (reader.ReadBit() != 0) {
        const uint32_t verid = reader.Read(4);
        if (!IsAcceptedVerid(verid))
            return kRefused;
        stream.visualObjectVerid = int32_t(verid);
        reader.Skip(3);
    }
    if (reader.Read(4) != 1)
        return -3;
    // The video signal description is stepped over and not kept; its three bytes of colour
    // description are there only when the inner flag is set.
    if (reader.ReadBit() != 0) {
        reader.Skip(4);
        if (reader.ReadBit() != 0)
            reader.Skip(24);
    }
    return 0;
}

void ReadQuantMatrix(Mpeg4BitReader& reader, uint8_t* matrix)
{
    // A 0 byte ends the list early and is consumed; a full list of 64 has no such end mark. The
    // bytes 8, 16, 0 put 8 at the first zigzag position and 16 at the other 63.
    const uint8_t* zigzag = kScanTables[ScanZigzag];
    uint8_t last = 0;
    int i = 0;
    for (; i < 64; ++i) {
        const uint8_t value = uint8_t(reader.Read(8));
        if (value == 0)
            break;
        matrix[zigzag[i]] = value;
        last = value;
    }
    // An empty list leaves the whole matrix 0; otherwise the last value repeats to the end.
    for (; i < 64; ++i)
        matrix[zigzag[i]] = last;
}

int32_t ParseVolHeader(Mpeg4StreamState& stream, Mpeg4BitReader& reader)
{
    // Peeked, so a wrong start code leaves the reader where it was. From here on fields are stored
    // as they are read, and a later refusal leaves the state partly changed; ParseMpeg4Headers
    // therefore passes in a copy.
    const uint32_t startCode = reader.PeekLong(32);
    if (startCode < 0x120 || startCode > 0x12F)
        return kRefused;
    reader.Skip(32);
    reader.Skip(9); // random_accessible_vol, video_object_type_indication

    if (reader.ReadBit() != 0) {
        const uint32_t verid = reader.Read(4);
        if (!IsAcceptedVerid(verid))
            return kRefused;
        stream.volVerid = int32_t(verid);
        reader.Skip(3);
    } else {
        stream.volVerid = stream.visualObjectVerid;
    }

    stream.aspectRatioInfo = int32_t(reader.Read(4));
    // Code 15 announces an explicit pixel aspect ratio. With other codes parWidth and parHeight
    // keep their earlier values.
    if (stream.aspectRatioInfo == 15) {
        stream.parWidth = int32_t(reader.Read(8));
        stream.parHeight = int32_t(reader.Read(8));
    }

    if (reader.ReadBit() != 0) { // vol_control_parameters
        if (reader.Read(2) != 1)
            return kRefused; // chroma formats other than 4:2:0
        reader.Skip(1); // low_delay
        // The buffer parameters are 79 bits long (32 + 32 + 15) and are only stepped over.
        if (reader.ReadBit() != 0) {
            reader.ReadLong(32);
            reader.ReadLong(32);
            reader.Skip(15);
        }
    }

    if (reader.Read(2) != 0 || !ReadMarker(reader))
        return kRefused; // non-rectangular shapes
    const uint32_t resolution = reader.Read(16);
    if (resolution == 0 || !ReadMarker(reader))
        return kRefused;
    stream.vopTimeIncrementResolution = int32_t(resolution);
    // Increments run from 0 to resolution - 1, so the field is as wide as the largest of them: 25
    // gives 5 bits (for 24), 30000 gives 15, and 1 still gives one bit.
    stream.vopTimeIncrementBits = BitLengthAtLeastOne(resolution - 1);
    stream.fixedVopRate = int32_t(reader.ReadBit());
    if (stream.fixedVopRate != 0)
        stream.fixedVopTimeIncrement = int32_t(reader.Read(stream.vopTimeIncrementBits));

    if (!ReadMarker(reader))
        return kRefused;
    const int32_t width = int32_t(reader.Read(13));
    if (!ReadMarker(reader))
        return kRefused;
    const int32_t height = int32_t(reader.Read(13));
    if (!ReadMarker(reader))
        return kRefused;
    // Both dimensions are checked before either is stored, so a refused size does not reach the
    // state.
    if (IsMpeg4PictureSizeRefused(width, height))
        return kRefused;
    stream.width = width;
    stream.height = height;

    stream.interlaced = int32_t(reader.ReadBit());
    const uint32_t obmcDisable = reader.ReadBit();
    if (stream.interlaced != 0 || obmcDisable != 1)
        return kRefused;
    // The field is one bit wide for verid 1 and two bits otherwise; a wrong width would shift
    // every field after it.
    const uint32_t spriteEnable = reader.Read(stream.volVerid == 1 ? 1 : 2);
    const uint32_t not8Bit = reader.ReadBit();
    if (spriteEnable != 0 || not8Bit != 0)
        return kRefused;

    stream.quantType = int32_t(reader.ReadBit());
    if (stream.quantType != 0) {
        // When a matrix is not sent, the default is copied in again, so a custom matrix from an
        // earlier VOL does not stay in force.
        stream.loadIntraQuantMat = int32_t(reader.ReadBit());
        if (stream.loadIntraQuantMat != 0)
            ReadQuantMatrix(reader, stream.intraMatrix);
        else
            std::memcpy(stream.intraMatrix, kDefaultIntraMatrix, 64);
        stream.loadNonIntraQuantMat = int32_t(reader.ReadBit());
        if (stream.loadNonIntraQuantMat != 0)
            ReadQuantMatrix(reader, stream.nonIntraMatrix);
        else
            std::memcpy(stream.nonIntraMatrix, kDefaultNonIntraMatrix, 64);
    }
    // Set on every VOL that gets this far, so the block decoder stays in step with quantType.
    stream.blockDecoder = stream.quantType != 0 ? DecodeMpegQuantBlock : DecodeH263QuantBlock;

    // The order of the test matters: for verid 1 the bit does not exist and must not be consumed.
    if (stream.volVerid != 1 && reader.ReadBit() != 0)
        return kRefused; // quarter_sample

    // Complexity estimation is refused: the VOP header would have to skip a field set that depends on
    // every one of the VOL's estimation flags, and no common encoder writes it.
    stream.complexityEstimationDisable = int32_t(reader.ReadBit());
    if (stream.complexityEstimationDisable == 0)
        return kRefused;

    stream.resyncMarkerDisable = int32_t(reader.ReadBit());
    if (reader.ReadBit() != 0)
        return kRefused; // data_partitioned
    if (stream.volVerid != 1) {
        const uint32_t newpred = reader.ReadBit();
        const uint32_t reducedResolution = reader.ReadBit();
        if (newpred != 0 || reducedResolution != 0)
            return kRefused;
    }
    if (reader.ReadBit() != 0)
        return kRefused; // scalability
    return 0;
}

int32_t ParseGovHeader(Mpeg4StreamState& stream, Mpeg4BitReader& reader)
{
    // The time of day becomes time-increment units: 0:01:02 at a resolution of 25 is 62 x 25 =
    // 1550. The resolution comes from the VOL, which must have been read before. The 64-bit
    // operands are needed because 23 hours at a resolution of 65535 already exceed 32 bits.
    const int64_t hours = reader.Read(5);
    const int64_t minutes = reader.Read(6);
    if (!ReadMarker(reader))
        return kRefused;
    const int64_t seconds = reader.Read(6);
    stream.govTime = ((hours * 60 + minutes) * 60 + seconds) * stream.vopTimeIncrementResolution;
    stream.closedGov = int32_t(reader.ReadBit());
    stream.brokenLink = int32_t(reader.ReadBit());
    return 0;
}

int32_t ParseMpeg4Headers(Mpeg4StreamState& stream, Mpeg4BitReader& reader, Mpeg4SizeLock lock)
{
    for (;;) {
        // The only successful way out is the VOP start code below. Codes without a branch are
        // passed over by searching on from the current position.
        if (reader.NextStartCode() == 0)
            return kRefused;
        const uint32_t code = reader.Read(8);
        if (code >= 0x20 && code <= 0x2F) {
            // A VOL inside the stream is read into a copy: one that is refused or announces another
            // size than the one the tables were made for leaves the stream as it was.
            reader.Rewind32();
            Mpeg4StreamState scratch = stream;
            // ParseVolHeader reads the whole 32-bit start code itself, which is why the reader was
            // set back.
            if (ParseVolHeader(scratch, reader) != 0)
                return kRefused;
            if (lock.width > 0 && (scratch.width != lock.width || scratch.height != lock.height))
                return kRefused;
            // The copy began as the current state, so whatever the VOL did not carry, such as the
            // GOV time, survives the assignment.
            stream = scratch;
        } else if (code == 0xB0) {
            // The result can be ignored because this parser returns 0 for every input.
            ParseVisualObjectSequence(stream, reader);
        } else if (code == 0xB2) {
            // Only peeked, so the next search starts at the first byte of the user data.
            if (reader.PeekLong(32) == 0x44697658) { // "DivX"
                std::memcpy(stream.tag, "dx50", 4);
            }
        } else if (code == 0xB3) {
            if (ParseGovHeader(stream, reader) != 0)
                return kRefused;
        } else if (code == 0xB5) {
            if (ParseVisualObject(stream, reader) != 0)
                return kRefused;
        } else if (code == 0xB6) {
            return 0;
        }
    }
}

int32_t ParseVopHeader(Mpeg4StreamState& stream, Mpeg4BitReader& reader, bool probe, Mpeg4SizeLock lock)
{
    // Fields a VOP does not carry keep the values of an earlier one, so a caller must look at the
    // coding type and vopCoded before using them.
    const int32_t headers = ParseMpeg4Headers(stream, reader, lock);
    if (headers != 0)
        return headers;
    stream.vopCodingType = int32_t(reader.Read(2));
    if (stream.vopCodingType == 3)
        return kRefused; // sprite VOPs
    if (probe)
        return 0;
    ReadModuloTimeBase(stream, reader);
    if (!ReadMarker(reader))
        return kRefused;
    stream.vopTimeIncrement = int32_t(reader.Read(stream.vopTimeIncrementBits));
    if (!ReadMarker(reader))
        return kRefused;
    stream.vopCoded = int32_t(reader.ReadBit());
    // An uncoded VOP ends here: its time fields are new, but the quantiser, the DC threshold and
    // the fcodes are still the old ones.
    if (stream.vopCoded == 0)
        return 0;
    if (stream.vopCodingType == PictureTypeP)
        stream.vopRoundingType = int32_t(reader.ReadBit());
    stream.intraDcVlcThr = int32_t(reader.Read(3));
    stream.vopQuant = int32_t(reader.Read(5));
    // An I VOP leaves the old fcodes standing; ResyncMarkerLength does not look at them for that
    // type.
    if (stream.vopCodingType != PictureTypeI) {
        stream.vopFcodeForward = int32_t(reader.Read(3));
        if (stream.vopFcodeForward == 0)
            return kRefused;
    }
    if (stream.vopCodingType == PictureTypeB) {
        stream.vopFcodeBackward = int32_t(reader.Read(3));
        if (stream.vopFcodeBackward == 0)
            return kRefused;
    }
    return 0;
}

int32_t ResyncMarkerLength(const Mpeg4StreamState& stream)
{
    // A marker is a run of 0 bits closed by a 1, so callers compare a field of this length with 1.
    // For a B VOP, fcodes 1 and 3 give 19, while 1 and 1 give 17, raised to 18.
    switch (stream.vopCodingType) {
    case PictureTypeI:
        return 17;
    case PictureTypeP:
        return 16 + stream.vopFcodeForward;
    default: {
        const int32_t fcode =
            stream.vopFcodeForward > stream.vopFcodeBackward ? stream.vopFcodeForward : stream.vopFcodeBackward;
        return 16 + fcode > 18 ? 16 + fcode : 18;
    }
    }
}

int32_t ParseVideoPacketHeader(Mpeg4DecoderCore& core, int32_t& found)
{
    found = 0;
    Mpeg4BitReader& reader = core.reader;
    Mpeg4StreamState& stream = core.stream;
    // The permission left by FindResyncMarker is good for one call: it is taken and cleared at
    // once, even if no marker follows.
    const int32_t acceptFullByteAt = reader.fullStuffingByteAt;
    reader.fullStuffingByteAt = -1;

    // Stuffing and marker are read through a copy, and the reader moves only once both match. A
    // refusal after that leaves it inside the packet header.
    Mpeg4BitReader ahead = reader;
    const int32_t stuffingBits = reader.IsByteAligned() ? 8 : reader.BitsToByteBoundary();
    const uint32_t stuffing = ahead.Read(stuffingBits);
    const bool fullByteAccepted =
        stuffingBits == 8 && stuffing == 0xFF && reader.BitPosition() == int64_t(acceptFullByteAt) * 8;
    // Stuffing is a 0 followed by 1s up to the byte boundary. With 3 bits left that is 011, or (1
    // << 2) - 1 = 3; on a boundary it is a whole byte, 0x7F.
    if (stuffing != (1u << (stuffingBits - 1)) - 1 && !fullByteAccepted)
        return 0;
    if (ahead.ReadLong(ResyncMarkerLength(stream)) != 1)
        return 0;
    reader = ahead;

    const int32_t macroblockNumber = int32_t(reader.Read(core.tables.mbNumberBits));
    // The field can hold more than the last macroblock number: 99 macroblocks need 7 bits, which
    // reach 127.
    if (macroblockNumber >= core.tables.mbCount)
        return kRefused;
    stream.macroblockNumber = macroblockNumber;
    stream.quantScale = int32_t(reader.Read(5));
    // The extension repeats fields of the VOP header. The times and fcodes are taken over, while
    // the coding type and DC threshold of the VOP stay in force.
    if (reader.ReadBit() != 0) { // header_extension_code
        ReadModuloTimeBase(stream, reader);
        reader.Skip(1);
        stream.vopTimeIncrement = int32_t(reader.Read(stream.vopTimeIncrementBits));
        reader.Skip(1);
        reader.Skip(5); // vop_coding_type, intra_dc_vlc_thr
        // An fcode of 0 is refused here as in the VOP header: it has no vector range.
        if (stream.vopCodingType != PictureTypeI) {
            // Held in a local first, so that a refused 0 does not replace the fcode in use.
            const int32_t forward = int32_t(reader.Read(3));
            if (forward == 0)
                return kRefused;
            stream.vopFcodeForward = forward;
        }
        if (stream.vopCodingType == PictureTypeB) {
            const int32_t backward = int32_t(reader.Read(3));
            if (backward == 0)
                return kRefused;
            stream.vopFcodeBackward = backward;
        }
    }
    found = 1;
    return 0;
}

int32_t FindResyncMarker(Mpeg4DecoderCore& core)
{
    Mpeg4BitReader& reader = core.reader;
    const int32_t markerBits = ResyncMarkerLength(core.stream);
    reader.AlignToByte();
    // Starting at least one byte past the last marker found makes each call move forward, so an
    // error that repeats in one packet cannot return the same marker again.
    if (reader.BitPosition() / 8 <= reader.lastResyncMarkerAt)
        reader.SeekToBit((int64_t(reader.lastResyncMarkerAt) + 1) * 8);
    for (;;) {
        const int64_t byte = reader.BitPosition() / 8;
        // Even the shortest marker, 17 bits, reaches into a third byte.
        if (int64_t(reader.length) - byte <= 2)
            return 0;
        const uint32_t word = reader.PeekLong(32);
        // A marker starts with at least 16 zero bits on a byte boundary, so a non-zero first byte
        // rules out this position.
        if ((word >> 24) != 0) {
            reader.Skip(8);
        } else if ((word >> 8) == 0x000001) {
            return 0;
        } else if ((word >> (32 - markerBits)) == 1 && byte > 0) {
            // Stand on the last 0 bit of the stuffing byte in front of the marker. A stuffing byte of
            // 0xFF has none: stand at its start, and let the packet header accept it there.
            reader.lastResyncMarkerAt = int32_t(byte);
            // The byte > 0 test above ensures that there is a byte in front of the marker.
            const uint8_t stuffing = reader.base[byte - 1];
            int trailingOnes = 0;
            while (trailingOnes < 8 && (stuffing >> trailingOnes & 1) != 0)
                ++trailingOnes;
            if (trailingOnes == 8) {
                reader.SeekToBit((byte - 1) * 8);
                reader.fullStuffingByteAt = int32_t(byte - 1);
            } else {
                // For a stuffing byte 0x37 (00110111) there are three trailing ones, so the reader
                // stands at bit 4, and ParseVideoPacketHeader finds 0111 up to the boundary.
                reader.SeekToBit((byte - 1) * 8 + (7 - trailingOnes));
            }
            return 1;
        } else {
            reader.Skip(24);
        }
    }
}

} // namespace quellar
