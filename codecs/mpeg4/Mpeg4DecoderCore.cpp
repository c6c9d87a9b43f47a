/*
 * Opens a core on a stream's first frame, probes frames for type and size, and decodes them one at
 * a time. OpenMpeg4Core resets the stream state, reads the configuration and allocates the
 * macroblock tables; only when all of this succeeds does it set the open flag that
 * DecodeMpeg4Frame requires. Probing parses into a copy of the stream state with its own reader,
 * so it can run between decodes. The table size is fixed at open, and pictures of the short header
 * kinds and DIV3 must match it.
 */
#include "codecs/mpeg4/Mpeg4DecoderCore.h"
#include "codecs/mpeg4/Div3Headers.h"

#include "codecs/mpeg4/Mpeg4Headers.h"
#include "codecs/mpeg4/Mpeg4Pictures.h"
#include "codecs/mpeg4/Mpeg4Texture.h"
#include "codecs/mpeg4/ShortHeaders.h"
#include "kernel/memory/ProcessHeap.h"
#include "os/CpuFeatures.h"

namespace quellar {

namespace {

// The size handed to ParseVopHeader: that of the allocated tables while the core is open, a
// default lock before.
Mpeg4SizeLock LockOf(const Mpeg4DecoderCore& core)
{
    if (!core.open)
        return {};
    return { core.tables.width, core.tables.height };
}

// Walks the start codes until a VOL is parsed or a VOP appears. Running out of start codes gives
// -4, as does a failed VOL; -3 is passed on from the visual object alone.
int32_t InitMpeg4Configuration(Mpeg4DecoderCore& core)
{
    Mpeg4BitReader& reader = core.reader;
    Mpeg4StreamState& stream = core.stream;
    if (reader.NextStartCode() == 0)
        return -4;
    bool sequenceSeen = false;
    bool visualObjectSeen = false;
    for (;;) {
        const uint32_t code = reader.Read(8);
        // The two flags let each of these headers be parsed once. A repeated 0xB0 or 0xB5 matches
        // no later branch either and is passed over to the next start code.
        if (code == 0xB0 && !sequenceSeen) {
            sequenceSeen = true;
            ParseVisualObjectSequence(stream, reader);
        } else if (code == 0xB5 && !visualObjectSeen) {
            visualObjectSeen = true;
            const int32_t result = ParseVisualObject(stream, reader);
            if (result != 0)
                return result == -3 ? -3 : -4;
        } else if (code < 0x20) {
            // A video object start code: its VOL follows directly.
            return ParseVolHeader(stream, reader) == 0 ? 0 : -4;
        } else if (code <= 0x2F) {
            // Steps back over the 24-bit prefix and the 8-bit code just read, so that
            // ParseVolHeader meets the VOL start code itself, as it does after a video object
            // start code.
            reader.Rewind32();
            return ParseVolHeader(stream, reader) == 0 ? 0 : -4;
        } else if (code == 0xB6) {
            // A VOP came before any VOL. This still counts as success; width and height stay 0,
            // and InitMpeg4Sequence falls back to the media size.
            return 0;
        }
        if (reader.NextStartCode() == 0)
            return -4;
    }
}

} // namespace

// Marks the tables as not allocated without freeing them, so it belongs on a core that holds none,
// such as a new one.
void Mpeg4DecoderCore::Init(Mpeg4DecoderCore& core, int32_t width, int32_t height, uint32_t cpuFeatures)
{
    core.stream = Mpeg4StreamState {};
    core.tablesAllocated = false;
    core.open = false;
    core.mediaWidth = width;
    core.mediaHeight = height;
    core.probedWidth = width;
    core.probedHeight = height;
    core.wmmx = (cpuFeatures & os::CpuFeatureWmmx) != 0;
}

int32_t Mpeg4DecoderCore::Close(Mpeg4DecoderCore& core)
{
    core.open = false;
    if (!core.tablesAllocated)
        return -8;
    FreeMacroblockTables(core);
    core.tablesAllocated = false;
    return 0;
}

void Mpeg4DecoderCore::Release(Mpeg4DecoderCore& core)
{
    Close(core);
}

int32_t StreamKindFromFourcc(uint32_t fourcc)
{
    switch (fourcc) {
    case Mpeg4Fourcc("H263"):
        return StreamKindH263;
    case Mpeg4Fourcc("DX50"):
    case Mpeg4Fourcc("XVID"):
    case Mpeg4Fourcc("3IVX"):
    case Mpeg4Fourcc("DIVX"):
    case Mpeg4Fourcc("MP4V"):
        return StreamKindMpeg4;
    case Mpeg4Fourcc("DIV3"):
    case Mpeg4Fourcc("MP43"):
        return StreamKindDiv3;
    case Mpeg4Fourcc("FLV1"):
        return StreamKindFlv1;
    default:
        return -1;
    }
}

int32_t AllocMacroblockTables(Mpeg4DecoderCore& core, int32_t width, int32_t height)
{
    // The old tables go first, so after a refused size or a failed allocation the core has no
    // tables at all.
    FreeMacroblockTables(core);
    if (IsMpeg4PictureSizeRefused(width, height))
        return -1;
    Mpeg4MacroblockTables& tables = core.tables;
    tables.width = width;
    tables.height = height;
    // Rounds up to whole macroblocks: a width of 180 gives 195 / 16 = 12, the last one only partly
    // inside the picture.
    tables.mbWidth = (width + 15) / 16;
    tables.mbHeight = (height + 15) / 16;
    tables.mbCount = tables.mbWidth * tables.mbHeight;
    // Sized for the highest macroblock number, not the count: 176 x 144 has 11 x 9 = 99
    // macroblocks, numbered up to 98.
    tables.mbNumberBits = BitLengthAtLeastOne(uint32_t(tables.mbCount - 1));
    tables.records =
        static_cast<Mpeg4MacroblockRecord*>(MemAllocZeroed(size_t(tables.mbCount), sizeof(Mpeg4MacroblockRecord)));
    tables.predictionRow = static_cast<Mpeg4BlockPrediction*>(
        MemAllocZeroed(size_t(tables.mbWidth + 1) * kMpeg4BlocksPerMacroblock, sizeof(Mpeg4BlockPrediction)));
    tables.codedFlags = static_cast<uint8_t*>(MemAllocZeroed(size_t(3 * (2 * tables.mbWidth + 1)), 1));
    // One failed allocation gives up the other two as well, so the tables exist either completely
    // or not at all.
    if (tables.records == nullptr || tables.predictionRow == nullptr || tables.codedFlags == nullptr) {
        FreeMacroblockTables(core);
        return -1;
    }
    ResetBlockPredictionRow(core);
    return 0;
}

void FreeMacroblockTables(Mpeg4DecoderCore& core)
{
    MemFree(core.tables.records);
    MemFree(core.tables.predictionRow);
    MemFree(core.tables.codedFlags);
    // Nulls the pointers along with the sizes, so that a later call does not free the same memory
    // again.
    core.tables = Mpeg4MacroblockTables {};
}

int32_t InitMpeg4Sequence(Mpeg4DecoderCore& core)
{
    Mpeg4StreamState& stream = core.stream;
    switch (stream.kind) {
    case StreamKindMpeg4: {
        const int32_t result = InitMpeg4Configuration(core);
        if (result != 0)
            return result;
        break;
    }
    case StreamKindH263:
        ParseH263PictureHeader(stream, core.reader, false);
        break;
    case StreamKindFlv1:
        ParseFlv1PictureHeader(stream, core.reader, false);
        break;
    case StreamKindDiv3:
        // DIV3 pictures announce no size.
        stream.width = core.mediaWidth;
        stream.height = core.mediaHeight;
        stream.flipFlopRounding = 0;
        break;
    default:
        return -3;
    }
    // Without a size from the stream (no VOL in front of the first VOP, a broken first picture
    // header) the tables follow the media type.
    const bool sized = stream.width > 0 && stream.height > 0;
    const int32_t width = sized ? stream.width : core.mediaWidth;
    const int32_t height = sized ? stream.height : core.mediaHeight;
    if (AllocMacroblockTables(core, width, height) != 0)
        return -1;
    // Set only once all tables exist; Close and the next open rely on it to know that there is
    // something to free.
    core.tablesAllocated = true;
    return 0;
}

int32_t OpenMpeg4Core(Mpeg4DecoderCore& core, const uint8_t* data, int32_t length, uint32_t fourcc)
{
    if (core.tablesAllocated)
        FreeMacroblockTables(core);
    core.open = false;
    if (data == nullptr)
        return -7;
    core.tablesAllocated = false;
    StartMpeg4Pictures(core);
    // A new stream starts from a clear state: nothing of an earlier stream's VOL carries over.
    core.stream = Mpeg4StreamState {};
    // The FOURCC has its first character in the low byte, so for DIV3 tag[0] receives 'D' and
    // tag[3] receives '3'.
    for (int i = 0; i < 4; ++i)
        core.stream.tag[i] = uint8_t(fourcc >> (8 * i));
    const int32_t kind = StreamKindFromFourcc(fourcc);
    if (kind < 0)
        return -3;
    core.stream.kind = kind;
    core.stream.flv1Version = 1;
    core.stream.visualObjectVerid = 1;
    core.stream.blockDecoder = kind == StreamKindMpeg4 ? DecodeH263QuantBlock : DecodeShortHeaderBlock;
    core.reader.Init(data, length);
    const int32_t result = InitMpeg4Sequence(core);
    // After a failure the flag stays false, and DecodeMpeg4Frame refuses each frame with -8.
    if (result == 0)
        core.open = true;
    return result;
}

int32_t ProbeMpeg4Frame(Mpeg4DecoderCore& core, uint32_t fourcc, const uint8_t* data, int32_t length)
{
    if (data == nullptr || length < 4)
        return -1;
    // An open core's state is copied because a VOP header can be read only with values from the
    // VOL, such as the number of time increment bits.
    Mpeg4StreamState scratch = core.open ? core.stream : Mpeg4StreamState {};
    if (!core.open)
        scratch.visualObjectVerid = 1; // as an open starts, for a VOL without its own verid
    Mpeg4BitReader reader;
    reader.Init(data, length);
    int32_t result;
    switch (StreamKindFromFourcc(fourcc)) {
    case StreamKindH263:
        result = ParseH263PictureHeader(scratch, reader, true);
        break;
    case StreamKindMpeg4:
        // ParseVopHeader returns only success or failure, so the type is taken from the copy; the
        // other parsers return the type themselves, or a negative value.
        result = ParseVopHeader(scratch, reader, true, LockOf(core)) != 0 ? -1 : scratch.vopCodingType;
        break;
    case StreamKindDiv3:
        result = ParseDiv3PictureHeader(scratch, reader, true);
        break;
    case StreamKindFlv1:
        result = ParseFlv1PictureHeader(scratch, reader, true);
        break;
    default:
        result = -3;
        break;
    }
    core.probedWidth = core.mediaWidth;
    core.probedHeight = core.mediaHeight;
    // A failed parse or a header without a size reports the media size. A DIV3 frame probed before
    // the open, for example, leaves the copy's size at 0.
    if (result >= 0 && scratch.width >= 1 && scratch.height >= 1) {
        core.probedWidth = scratch.width;
        core.probedHeight = scratch.height;
    }
    return result;
}

// Returns -8 for a core that is not open, -5 for unusable input or a refused header of the kinds
// other than MPEG-4, and -4 when an MPEG-4 header or the picture itself fails.
int32_t DecodeMpeg4Frame(Mpeg4DecoderCore& core, const uint8_t* data, int32_t* length, int32_t decode)
{
    if (!core.open)
        return -8;
    if (data == nullptr || length == nullptr || *length < 4)
        return -5;
    Mpeg4StreamState& stream = core.stream;
    core.reader.Init(data, *length);
    if (stream.kind == StreamKindMpeg4) {
        if (ParseVopHeader(stream, core.reader, false, LockOf(core)) != 0)
            return -4;
        *length = core.reader.BytePosition();
    } else {
        // Set before the copy is taken, so that both values are still in place when the copy
        // replaces the stream state.
        stream.vopCoded = 1;
        stream.blockDecoder = DecodeShortHeaderBlock;
        // Read into a copy: a picture of another size than the tables were made for is refused and
        // leaves the stream as it was.
        Mpeg4StreamState scratch = stream;
        int32_t result = -5;
        if (stream.kind == StreamKindH263)
            result = ParseH263PictureHeader(scratch, core.reader, false);
        else if (stream.kind == StreamKindFlv1)
            result = ParseFlv1PictureHeader(scratch, core.reader, false);
        else if (stream.kind == StreamKindDiv3)
            result = ParseDiv3PictureHeader(scratch, core.reader, false);
        if (result < 0 || scratch.width != core.tables.width || scratch.height != core.tables.height)
            return -5;
        stream = scratch;
    }
    if (decode == 0)
        return 0;
    const int32_t result = DecodeMpeg4Picture(core);
    // The picture has moved the reader on from the end of the header. The length is updated even
    // when decoding failed.
    if (stream.kind == StreamKindMpeg4)
        *length = core.reader.BytePosition();
    return result != 0 ? -4 : 0;
}

} // namespace quellar
