/*
 * Recognises streams by their announced GUIDs and turns the first codec bytes into a full media
 * type. Each Analyse first checks the major type and subtype, then reads the few header fields it
 * needs, and last builds a format block for the type constructor; a failed step leaves out null,
 * which lets the manager go on to the next analyser. CreateFillerData and Describe work from a
 * finished type instead. The analysers hold no state, so calls may come in any order.
 */
#include "codecs/analysers/MediaTypeAnalizers.h"

#include "codecs/analysers/AnalyserSupport.h"
#include "codecs/h264/H264MediaTypeObject.h"
#include "codecs/h264/H264StreamUtils.h"
#include "codecs/mpeg4/Mpeg4BitReader.h"
#include "codecs/mpeg4/Mpeg4Headers.h"
#include "kernel/services/Create.h"
#include "media/types/FormatBlocks.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace quellar {

namespace {

// The samplingFrequencyIndex table of ISO/IEC 14496-3.
constexpr uint32_t kAacRates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025,
    8000, 7350};

// MPEG audio base rates by sampling index (MPEG-1); MPEG-2 halves them, MPEG-2.5 quarters them.
constexpr uint32_t kMpegAudioRates[3] = {44100, 48000, 32000};

constexpr uint16_t kMp3Tag = 85;
constexpr uint16_t kAacTag = 0xAAC0;
constexpr int32_t kPcmFillerSize = 320;

// The comparison is exact: the caller passes the subtype's code as it stands, so mp4v passes in
// lower case but xvid does not.
bool IsMpeg4Fourcc(uint32_t fourcc)
{
    for (uint32_t accepted : {FourCC("3IVX"), FourCC("DX50"), FourCC("XVID"), FourCC("MP4V"), FourCC("DIVX"),
             FourCC("mp4v")}) {
        if (fourcc == accepted)
            return true;
    }
    return false;
}

// Where the video object layer header of MPEG-4 visual data starts: at a layer start code, or
// right behind a video object start code; other start codes are passed over. -1 when none.
int64_t FindVolHeader(const uint8_t* data, uint32_t size)
{
    // The size test comes first because size - 4 is unsigned and would wrap to a huge bound for
    // fewer than 4 bytes.
    for (uint32_t at = 0; size >= 4 && at <= size - 4; ++at) {
        if (data[at] != 0 || data[at + 1] != 0 || data[at + 2] != 1)
            continue;
        const uint8_t code = data[at + 3];
        // A video object code is skipped, and the layer header must follow at once: 00 00 01 00 00
        // 00 01 20 gives 4. The result may equal size when nothing follows; the parser then reads
        // zeros and refuses them.
        if (code < 0x20)
            return at + 4;
        if (code <= 0x2F)
            return at;
        // Together with the loop's own step this moves 3 bytes, past 00 00 01 and onto the code
        // byte, which may itself be the first zero of the next start code.
        at += 2;
    }
    return -1;
}

} // namespace

uint32_t AacConfigSampleRate(const uint8_t* config, uint32_t size)
{
    if (!config || size < 2 || size > 5)
        return 0;
    // The index is the four bits behind the 5-bit object type, split over two bytes. For 0x12 0x10
    // it is (2 << 1) | 0 = 4, so 44100.
    const uint32_t index = ((config[0] & 7u) << 1) | (config[1] >> 7);
    if (index < 13)
        return kAacRates[index];
    // Index 15 means that the rate itself follows as 24 bits, gathered here as 7 + 8 + 8 + 1,
    // which takes all 5 bytes. Indices 13 and 14 have no rate and give 0.
    if (index == 15 && size == 5)
        return ((config[1] & 0x7Fu) << 17) | (uint32_t(config[2]) << 9) | (uint32_t(config[3]) << 1) | (config[4] >> 7);
    return 0;
}

bool Mpeg4ParseVolHeader(const uint8_t* data, uint32_t size, int32_t& width, int32_t& height)
{
    Mpeg4BitReader bits;
    // The cap keeps the size counted in bits within int32_t.
    bits.Init(data, static_cast<int32_t>(std::min<uint32_t>(size, INT32_MAX / 8)));
    const uint32_t startCode = bits.ReadLong(32);
    // Only 0x120 to 0x12F pass, the layer start codes. This also settles the case where
    // FindVolHeader returned the place behind a video object code without seeing what stands
    // there.
    if ((startCode >> 10) == 0x20 || startCode < 0x120 || startCode > 0x12F)
        return false;
    bits.Skip(1 + 8); // random_accessible_vol, video_object_type_indication
    if (bits.ReadBit()) {
        const uint32_t verid = bits.Read(4);
        if (verid != 1 && verid != 2 && verid != 4 && verid != 5)
            return false;
        bits.Skip(3); // video_object_layer_priority
    }
    // The fields up to the height have no fixed offsets: each optional one must be skipped by its
    // exact length, or the later ones are read from the wrong bits. Aspect ratio 15 is the one
    // followed by an explicit ratio.
    if (bits.Read(4) == 15)
        bits.Skip(16); // par_width, par_height
    if (bits.ReadBit()) {
        // Chroma format 1, which is 4:2:0, is the only one accepted.
        if (bits.Read(2) != 1)
            return false;
        bits.Skip(1); // low_delay
        if (bits.ReadBit())
            bits.Skip(79);
    }
    // Shape 0 is rectangular. The marker bits tested from here on also catch truncated data, as
    // missing bits read as 0 and a marker must be 1.
    if (bits.Read(2) != 0 || !bits.ReadBit())
        return false;
    const uint32_t resolution = bits.Read(16);
    // Refusing 0 also keeps resolution - 1 below from wrapping.
    if (resolution == 0 || !bits.ReadBit())
        return false;
    // A fixed frame rate adds an increment just wide enough for the values below the resolution:
    // for 25 these are 0 to 24, so 5 bits.
    if (bits.ReadBit())
        bits.Skip(BitLengthAtLeastOne(resolution - 1));
    if (!bits.ReadBit())
        return false;
    // The width is stored before the remaining markers are checked, so both sizes are to be used
    // only after a true result.
    width = static_cast<int32_t>(bits.Read(13));
    if (!bits.ReadBit())
        return false;
    height = static_cast<int32_t>(bits.Read(13));
    return bits.ReadBit() == 1;
}

QuellarPtr<DataBufferInterface>& MediaTypeAnalizerPCM::CreateFillerData(QuellarPtr<DataBufferInterface>& out,
    MediaFormatInterface* type)
{
    out = nullptr;
    if (IsTypeOf(type, MediaGuids::MajorAudio, MediaGuids::SubtypePCM))
        MakeZeroBuffer(out, kPcmFillerSize);
    return out;
}

QuellarPtr<MediaTypeInterface>& MediaTypeAnalizerMP3::Analyse(QuellarPtr<MediaTypeInterface>& out, AnalyserInput input)
{
    out = nullptr;
    if (!(input.majorType == MediaGuids::MajorAudio) || !(input.subtype == FourCCGuid(kMp3Tag)) || !input.data
        || input.size < 4)
        return out;
    const uint32_t header = uint32_t(input.data[0]) << 24 | uint32_t(input.data[1]) << 16
        | uint32_t(input.data[2]) << 8 | input.data[3];
    const uint32_t version = (header >> 19) & 3;
    const uint32_t layer = (header >> 17) & 3;
    const uint32_t bitrateIndex = (header >> 12) & 15;
    const uint32_t samplingIndex = (header >> 10) & 3;
    const uint32_t channelMode = (header >> 6) & 3;
    // These are the reserved or invalid header values. Sampling index 3 would also read past the
    // end of the three-entry rate table.
    if (version == 1 || layer == 0 || bitrateIndex == 15 || samplingIndex == 3)
        return out;
    // Version 3 is MPEG-1, 2 is MPEG-2 and 0 is MPEG-2.5. The header FF FB 90 00 has version 3,
    // sampling index 0 and channel mode 0, hence 44100 Hz and two channels; version 0 with the
    // same index gives 11025.
    const uint32_t divisor = version == 3 ? 1 : version == 2 ? 2 : 4;
    uint8_t wave[Wfx::kSize] = {};
    LE::Put16(wave + Wfx::FormatTag, kMp3Tag);
    LE::Put16(wave + Wfx::Channels, channelMode == 3 ? 1 : 2);
    LE::Put32(wave + Wfx::SamplesPerSec, kMpegAudioRates[samplingIndex] / divisor);
    if (auto types = Create<DSTypeConstructorInterface>())
        types->NewAudioType(out, 0, wave, nullptr);
    return out;
}

QuellarPtr<MediaTypeInterface>& MediaTypeAnalizerLATM::Analyse(QuellarPtr<MediaTypeInterface>& out,
    AnalyserInput input)
{
    out = nullptr;
    // Null data counts as an empty config. The stream still gets a type, with rate and channels 0,
    // provided its GUIDs match.
    const uint32_t size = input.data ? input.size : 0;
    // The extra size is a 16-bit field.
    if (!(input.majorType == MediaGuids::MajorAudio) || UpperFourccOf(input.subtype) != FourCC("MP4A")
        || size > 0xFFFF - Wfx::kSize)
        return out;
    // One block holds the wave header with the config directly behind it, where CbSize announces
    // it.
    QuellarMemBlock block;
    if (!block.Init(static_cast<int32_t>(Wfx::kSize + size), 0))
        return out;
    uint8_t* wave = block.data();
    const uint32_t rate = AacConfigSampleRate(input.data, size);
    LE::Put16(wave + Wfx::FormatTag, kAacTag);
    LE::Put16(wave + Wfx::Channels, size >= 2 ? (input.data[1] & 0x38) >> 3 : 0);
    LE::Put32(wave + Wfx::SamplesPerSec, rate);
    // The byte rate and block align are those of 4-byte frames whatever the channel count: 44100
    // gives 176400.
    LE::Put32(wave + Wfx::AvgBytesPerSec, 4 * rate);
    LE::Put16(wave + Wfx::BlockAlign, 4);
    LE::Put16(wave + Wfx::BitsPerSample, 16);
    LE::Put16(wave + Wfx::CbSize, static_cast<uint16_t>(size));
    if (size)
        std::memcpy(wave + Wfx::kSize, input.data, size);
    // The type gets the upper-case subtype even when the stream announced mp4a.
    const Guid subtype = FourCCGuid(FourCC("MP4A"));
    if (auto types = Create<DSTypeConstructorInterface>())
        types->NewAudioType(out, 0, wave, &subtype);
    return out;
}

QuellarPtr<MediaTypeInterface>& MediaTypeAnalizerMPEG4::Analyse(QuellarPtr<MediaTypeInterface>& out,
    AnalyserInput input)
{
    out = nullptr;
    if (!(input.majorType == MediaGuids::MajorVideo) || !HasFourCCTail(input.subtype)
        || !IsMpeg4Fourcc(input.subtype.Data1()) || !input.data)
        return out;
    const int64_t at = FindVolHeader(input.data, input.size);
    int32_t width = 0;
    int32_t height = 0;
    // The parser gets only the bytes from the found header on, so its size shrinks by the same
    // offset.
    if (at < 0 || !Mpeg4ParseVolHeader(input.data + at, input.size - static_cast<uint32_t>(at), width, height))
        return out;
    uint8_t header[Bih::kSize] = {};
    LE::Put32(header + Bih::Size, Bih::kSize);
    LE::Put32(header + Bih::Width, static_cast<uint32_t>(width));
    LE::Put32(header + Bih::Height, static_cast<uint32_t>(height));
    LE::Put16(header + Bih::Planes, 1);
    // The code goes in as announced, with its letter case kept, unlike in the H264 analyser.
    LE::Put32(header + Bih::Compression, input.subtype.Data1());
    if (auto types = Create<DSTypeConstructorInterface>())
        types->NewVideoTypeFromHeader(out, 0, header, 0, 0);
    return out;
}

QuellarPtr<DataBufferInterface>& MediaTypeAnalizerMPEG4::CreateFillerData(QuellarPtr<DataBufferInterface>& out,
    MediaFormatInterface* type)
{
    out = nullptr;
    // The filler is an empty buffer, yet not null, so the manager takes it as an answer and stops
    // asking.
    if (IsTypeOf(type, MediaGuids::MajorVideo, FourCCGuid(FourCC("MP4V"))))
        MakeZeroBuffer(out, 0);
    return out;
}

ResultCode MediaTypeAnalizerMPEG4::Describe(MediaFormatInterface* type, QuellarPtr<QuellarUString>* name,
    int32_t* typeNumber, int32_t* clockRate, int32_t* numberA, int32_t* numberB)
{
    // Narrower than Analyse: the other codes accepted there, such as XVID, are not described.
    if (!IsTypeOf(type, MediaGuids::MajorVideo, FourCCGuid(FourCC("MP4V"))))
        return Result::Failed;
    return WriteDescription({u"H263", 34, 90000, 1, 1}, name, typeNumber, clockRate, numberA, numberB);
}

QuellarPtr<MediaTypeInterface>& MediaTypeAnalizerH264::Analyse(QuellarPtr<MediaTypeInterface>& out,
    AnalyserInput input)
{
    out = nullptr;
    if (!(input.majorType == MediaGuids::MajorVideo) || !input.data || input.size <= 4)
        return out;
    // The type is built with the upper-cased code, the form the decoder accepts.
    const uint32_t fourcc = UpperFourccOf(input.subtype);
    if (fourcc != FourCC("AVC1") && fourcc != FourCC("H264") && fourcc != FourCC("X264"))
        return out;
    H264ParamSetList units;
    // At least two units are needed, as a sequence and a picture parameter set must both be
    // present; the check below makes sure that they are one of each.
    if (units.Parse(input.data, input.size, H264ParamSetList::kStartCodes) < 0 || units.Count() < 2)
        return out;
    const uint8_t* sps = nullptr;
    const uint8_t* pps = nullptr;
    uint32_t spsLength = 0;
    uint32_t ppsLength = 0;
    units.FirstSpsAndPps(&sps, &spsLength, &pps, &ppsLength);
    if (!sps || !pps || spsLength == 0 || spsLength >= input.size || ppsLength < 1)
        return out;
    if (auto types = Create<DSTypeConstructorInterface>())
        MakeH264MediaType(out, *types, fourcc, sps, spsLength, pps, ppsLength);
    return out;
}

ResultCode MediaTypeAnalizerH264::Describe(MediaFormatInterface* type, QuellarPtr<QuellarUString>* name,
    int32_t* typeNumber, int32_t* clockRate, int32_t* numberA, int32_t* numberB)
{
    Guid major {};
    Guid subtype {};
    // The subtype is read but not tested, so any video type with a record is described as H264.
    // Analysers for other video types must therefore be asked earlier.
    if (!TypeGuids(type, major, subtype) || !(major == MediaGuids::MajorVideo))
        return Result::Failed;
    return WriteDescription({u"H264", 35, 90000, 1, 1}, name, typeNumber, clockRate, numberA, numberB);
}

} // namespace quellar
