/*
 * Converts between picture records, video and audio format records, bitmap headers, wave formats
 * and media type blocks, and creates, copies, frees and compares media type records. Block readers
 * first check the format type and the block's size, then hand out pointers into the block, which
 * live only as long as the block does. Layouts are computed in 64 bits and narrowed at the end,
 * where a value that does not fit is either refused or stored as 0 for unknown. Record memory
 * comes from AllocTask and must return through FreeTask. Comparisons work on fixed byte encodings
 * of the fields, so padding inside the structures has no effect.
 */
#include "media/types/QuellarMediaOps.h"
#include "media/types/MediaOpsSupport.h"

#include "kernel/arith/Arithmetic.h"
#include "kernel/services/Create.h"
#include "kernel/text/StringBuilder.h"
#include "kernel/text/ToStringConverterInterface.h"
#include "media/types/FormatBlocks.h"
#include "media/types/MediaTypeObject.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

namespace quellar {

using namespace media_ops;

namespace {

bool FitsInt32(int64_t v) { return v >= kInt32Min && v <= kInt32Max; }
// Sizes that do not fit their 32-bit field are unknown (0).
int32_t SizeOrUnknown(int64_t v) { return v >= 0 && v <= kInt32Max ? static_cast<int32_t>(v) : 0; }

// Rounds a size up to a multiple of 4, so 5 becomes 8 and 8 stays 8. It is meant for values from
// zero upward, as division truncates toward zero.
int64_t Round4(int64_t v) { return (v + 3) / 4 * 4; }

// The difference of the first two differing bytes, 0 when equal.
int32_t ByteDifference(const uint8_t* a, const uint8_t* b, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        if (a[i] != b[i])
            return int32_t(a[i]) - int32_t(b[i]);
    }
    return 0;
}

// A code holds its first character in the lowest byte, so "YUY2" is 0x32595559. The casts to
// uint8_t keep a character above 127 from spreading its sign over the higher bytes. Each listed
// string needs four characters.
bool IsOneOf(uint32_t code, std::initializer_list<const char*> codes)
{
    for (const char* c : codes) {
        if (code == (uint32_t(uint8_t(c[0])) | (uint32_t(uint8_t(c[1])) << 8) | (uint32_t(uint8_t(c[2])) << 16)
                | (uint32_t(uint8_t(c[3])) << 24)))
            return true;
    }
    return false;
}

// StrideFromWidth and PixelWidthFromStride both rely on this list, which keeps their
// two-bytes-per-pixel cases in step.
bool IsPackedTwoByte(uint32_t c) { return IsOneOf(c, {"YUY2", "UYVY", "YVYU", "R444", "R555", "R565", "RD4K"}); }

// The MPEG forms begin with the same head as the plain ones, so each pair shares one header
// offset. Only the second pair has aspect words, which second reports. Both outputs stay untouched
// when the answer is false.
bool IsVideoFormatType(const Guid& g, uint32_t* headerAt, bool* second)
{
    if (g == MediaGuids::FormatVideoInfo || g == MediaGuids::FormatMPEGVideo) {
        *headerAt = Vih::kHeaderAt;
        *second = false;
        return true;
    }
    if (g == MediaGuids::FormatVideoInfo2 || g == MediaGuids::FormatMPEG2Video) {
        *headerAt = Vih::kHeaderAt2;
        *second = true;
        return true;
    }
    return false;
}

// The byte forms that record comparisons look at: the 60 bytes of GUIDs and words of a media
// type record, and the 80- and 64-byte records, each field little-endian.
void EncodeTypeHead(uint8_t* out, const MediaTypeRecord& r)
{
    // The block, its size and pUnk are left out of these 60 bytes; CompareMediaTypes looks at them
    // separately.
    LE::PutGuid(out, r.majortype);
    LE::PutGuid(out + 16, r.subtype);
    LE::Put32(out + 32, static_cast<uint32_t>(r.bFixedSizeSamples));
    LE::Put32(out + 36, static_cast<uint32_t>(r.bTemporalCompression));
    LE::Put32(out + 40, r.lSampleSize);
    LE::PutGuid(out + 44, r.formattype);
}

void PutRect(uint8_t* out, const Rect& r)
{
    LE::Put32(out, static_cast<uint32_t>(r.left));
    LE::Put32(out + 4, static_cast<uint32_t>(r.top));
    LE::Put32(out + 8, static_cast<uint32_t>(r.right));
    LE::Put32(out + 12, static_cast<uint32_t>(r.bottom));
}

Rect RectAt(const uint8_t* p) { return Rect {LE::I32(p), LE::I32(p + 4), LE::I32(p + 8), LE::I32(p + 12)}; }

void EncodeVideoFormat(uint8_t* out, const VideoFormatRecord& f)
{
    // Ten words fill bytes 0 to 39, the frame time 40 to 47 and the rectangle 48 to 63. A field
    // added here needs the 64-byte buffers in CompareMediaTypes to grow with it.
    const int32_t words[] = {f.width, f.height, f.stride, f.bitCount, static_cast<int32_t>(f.compression),
        f.imageSize, f.planeSize, f.aspectX, f.aspectY, f.orientation};
    for (size_t i = 0; i < std::size(words); ++i)
        LE::Put32(out + 4 * i, static_cast<uint32_t>(words[i]));
    LE::Put64(out + 40, f.avgTimePerFrame);
    PutRect(out + 48, f.sourceRect);
}

void EncodePicture(uint8_t* out, const VideoPictureRecord& p)
{
    // Fourteen words fill 56 bytes, then come the time and the rectangle, 80 in all. The reserved
    // word takes part in comparisons as well.
    const int32_t words[] = {p.kind, p.width, p.height, p.yPitch, p.chromaPitch, p.uOffset, p.vOffset, p.aspectX,
        p.aspectY, p.frameSize, p.ySize, p.chromaSize, p.orientation, p.reserved};
    for (size_t i = 0; i < std::size(words); ++i)
        LE::Put32(out + 4 * i, static_cast<uint32_t>(words[i]));
    LE::Put64(out + 56, p.avgTimePerFrame);
    PutRect(out + 64, p.rect);
}

void EncodeAudio(uint8_t* out, const AudioFormatRecord& a)
{
    const uint32_t words[] = {a.samplesPerSec, a.bitsPerSample, a.channels, a.blockAlign, a.channelMask};
    for (size_t i = 0; i < std::size(words); ++i)
        LE::Put32(out + 4 * i, words[i]);
}

} // namespace

QuellarMediaOps::QuellarMediaOps()
    : MediaOpsInterface(ownRefBlock())
    , ClassInfoView(ownRefBlock())
    , allocator_(Create<TaskMemoryInterface>())
{
}

InterfaceView* QuellarMediaOps::QueryInterface(InterfaceId id)
{
    if (id == MediaOpsInterface::kId || id == kAnyInterfaceId)
        return static_cast<MediaOpsInterface*>(this);
    return AnswerClassInfo(id);
}

// Without the task allocator the memory comes from the object's services heap, and without that
// either the result is null. FreeTask must choose in the same way, or a block would go back to the
// wrong heap.
void* QuellarMediaOps::AllocTask(size_t size)
{
    if (allocator_)
        return allocator_->Alloc(size);
    QuellarServices* heap = services();
    return heap ? heap->Alloc(size) : nullptr;
}

void QuellarMediaOps::FreeTask(void* block)
{
    if (!block)
        return;
    if (allocator_) {
        allocator_->Free(block);
    } else if (QuellarServices* heap = services()) {
        heap->Free(block);
    }
}

// ---- audio -------------------------------------------------------------------------------

ResultCode QuellarMediaOps::CompleteAudioFormat(AudioFormatRecord* audio)
{
    if (!audio)
        return Result::InvalidArgument;
    // Only fields that are 0 are filled in, so values the source stated are kept.
    if (audio->channelMask == 0) {
        // The mask sets one low bit for each channel: 2 channels give 3 and 6 give 0x3F. From 32
        // channels on all bits are set, because shifting a 32-bit value by 32 is undefined.
        const uint32_t channels = audio->channels % 256;
        audio->channelMask = channels >= 32 ? 0xFFFFFFFFu : (1u << channels) - 1;
    }
    if (audio->blockAlign == 0) {
        // Bits are rounded up to whole bytes: 2 channels of 16 bits give (32 + 7) / 8 = 4. The
        // product is formed in 64 bits, and a result too large for the field leaves it 0.
        const uint64_t align = (uint64_t(audio->channels) * audio->bitsPerSample + 7) / 8;
        audio->blockAlign = align <= 0xFFFFFFFFu ? static_cast<uint32_t>(align) : 0;
    }
    return Result::Ok;
}

int32_t QuellarMediaOps::CountBits(uint32_t word)
{
    return std::popcount(word);
}

ResultCode QuellarMediaOps::AudioFormatToWave(uint8_t* out, const AudioFormatRecord* audio)
{
    if (!out || !audio)
        return Result::Failed;
    // The full extensible size is cleared whatever the channel count, so out must have room for
    // that many bytes even when the plain form is written.
    std::memset(out, 0, Wfx::kExtensibleSize);
    // For 16-bit stereo at 48000 Hz this is 4 * 48000 = 192000. A rate that does not fit 32 bits
    // is written as 0.
    const uint64_t avgBytes = uint64_t(audio->blockAlign) * audio->samplesPerSec;
    LE::Put16(out + Wfx::FormatTag, kWaveTagPcm);
    LE::Put16(out + Wfx::Channels, static_cast<uint16_t>(audio->channels));
    LE::Put32(out + Wfx::SamplesPerSec, audio->samplesPerSec);
    LE::Put32(out + Wfx::AvgBytesPerSec, avgBytes <= 0xFFFFFFFFu ? static_cast<uint32_t>(avgBytes) : 0);
    LE::Put16(out + Wfx::BlockAlign, static_cast<uint16_t>(audio->blockAlign));
    LE::Put16(out + Wfx::BitsPerSample, static_cast<uint16_t>(audio->bitsPerSample));
    LE::Put16(out + Wfx::ValidBitsPerSample, static_cast<uint16_t>(audio->bitsPerSample));
    LE::Put32(out + Wfx::ChannelMask, audio->channelMask);
    // Up to two channels keep the plain PCM tag with CbSize 0, so the valid bits and channel mask
    // written above lie outside the declared block. From three channels on, the extensible tag,
    // size and SubFormat bring them into it.
    if (audio->channels >= 3) {
        LE::Put16(out + Wfx::FormatTag, kWaveTagExtensible);
        LE::Put16(out + Wfx::CbSize, Wfx::kExtensibleExtra);
        LE::PutGuid(out + Wfx::SubFormat, MediaGuids::SubtypePCM);
    }
    return Result::Ok;
}

ResultCode QuellarMediaOps::ParseWaveFormat(AudioFormatRecord* out, const uint8_t* wave, uint16_t* tag)
{
    if (!out || !wave)
        return Result::InvalidArgument;
    // No size is passed in, so the caller must know that the block is complete, for instance from
    // GetWaveFormat. The tag is reported before the format can be refused, which lets a caller see
    // what it was.
    const uint16_t formatTag = LE::U16(wave + Wfx::FormatTag);
    if (tag)
        *tag = formatTag;
    // An extensible format is accepted only when its SubFormat is PCM. Any other plain tag is read
    // as it stands, and judging it is left to the caller.
    if (formatTag == kWaveTagExtensible && !(LE::GuidAt(wave + Wfx::SubFormat) == MediaGuids::SubtypePCM))
        return Result::Failed;
    out->samplesPerSec = LE::U32(wave + Wfx::SamplesPerSec);
    out->bitsPerSample = LE::U16(wave + Wfx::BitsPerSample);
    out->channels = LE::U16(wave + Wfx::Channels);
    out->blockAlign = LE::U16(wave + Wfx::BlockAlign);
    // A plain head has no channel mask; the 0 makes CompleteAudioFormat derive one from the
    // channel count.
    out->channelMask = formatTag == kWaveTagExtensible ? LE::U32(wave + Wfx::ChannelMask) : 0;
    return CompleteAudioFormat(out);
}

// ---- pictures ----------------------------------------------------------------------------

ResultCode QuellarMediaOps::PictureToBitmapHeader(uint8_t* out, const VideoPictureRecord* picture)
{
    if (!out || !picture || picture->kind != 1)
        return Result::Failed;
    std::memset(out, 0, Bih::kSize);
    LE::Put32(out + Bih::Size, Bih::kSize);
    LE::Put32(out + Bih::Width, static_cast<uint32_t>(picture->width));
    LE::Put32(out + Bih::Height, static_cast<uint32_t>(picture->height));
    LE::Put16(out + Bih::Planes, 1);
    LE::Put16(out + Bih::BitCount, 12);
    // The order of the chroma planes decides the code: V before U is YV12, U before V is IYUV.
    LE::Put32(out + Bih::Compression, picture->uOffset > picture->vOffset ? FourCC("YV12") : FourCC("IYUV"));
    // The size is the sum of the three planes, without the rounding to 16 in frameSize. A 720x480
    // picture gives 345600 + 2 * 86400 = 518400.
    LE::Put32(out + Bih::SizeImage,
        static_cast<uint32_t>(SizeOrUnknown(int64_t(picture->ySize) + 2 * int64_t(picture->chromaSize))));
    SetOrientation(out, picture->orientation);
    return Result::Ok;
}

// Turns a stride into the number of pixels a row has room for, padding included: 1440 bytes of
// YUY2 give 720. Codes without a case of their own, planar ones among them, count one byte per
// pixel, which fits the Y plane.
int32_t QuellarMediaOps::PixelWidthFromStride(int32_t stride, int32_t bitCount, uint32_t compression)
{
    if (IsPackedTwoByte(compression))
        return stride / 2;
    if (compression == FourCC("R888"))
        return stride / 3;
    if (compression == FourCC("A888"))
        return stride / 4;
    if (compression == Compression::Rgb || compression == Compression::BitFields) {
        // Bit counts are rounded up to bytes, so 13, 15 and 16 all mean two bytes per pixel.
        switch ((int64_t(bitCount) + 7) / 8) {
        case 2:
            return stride / 2;
        case 3:
            return stride / 3;
        case 4:
            return stride / 4;
        default:
            return stride;
        }
    }
    return stride;
}

// Gives the bytes of one row; for planar codes that is a row of the Y plane. A stride beyond 32
// bits gives Result::Failed, which is negative, so callers must test the sign before using the
// value.
int32_t QuellarMediaOps::StrideFromWidth(int32_t width, int32_t bitCount, uint32_t compression)
{
    const int64_t w = width;
    int64_t stride;
    // RGB rows are whole bytes per pixel rounded up to 4, so five 24-bit pixels take 15 bytes and
    // get 16. The expression for BGR3 and R888 below reaches the same by another way: (5 + 1) * 3
    // / 4 * 4 = 16. A888 needs no rounding, being a multiple of 4 already.
    if (compression == Compression::Rgb || compression == Compression::BitFields || compression == FourCC("BGRA"))
        stride = Round4((int64_t(bitCount) + 7) / 8 * w);
    else if (IsPackedTwoByte(compression))
        stride = Round4(2 * w);
    else if (compression == FourCC("BGR3") || compression == FourCC("R888"))
        stride = (w + 1) * 3 / 4 * 4;
    else if (compression == FourCC("A888"))
        stride = 4 * w;
    else
        stride = Round4(w);
    return FitsInt32(stride) ? static_cast<int32_t>(stride) : Result::Failed;
}

ResultCode QuellarMediaOps::PictureFromBitmapHeader(VideoPictureRecord* out, const uint8_t* header,
    int32_t aspectX, int32_t aspectY)
{
    if (!out || !header)
        return Result::Failed;
    // Every code except YV12 is laid out with U first. The compression is not checked to be
    // planar, so the caller must know that it is.
    const int32_t uFirst = LE::U32(header + Bih::Compression) != FourCC("YV12") ? 1 : 0;
    return FillPictureSimple(out, LE::I32(header + Bih::Width), LE::I32(header + Bih::Height), aspectX, aspectY,
        GetOrientation(header), uFirst);
}

ResultCode QuellarMediaOps::PictureFromVideoFormat(VideoPictureRecord* out, const VideoFormatRecord* format)
{
    if (!out || !format)
        return Result::Failed;
    int32_t planeHeight = 0;
    // A plane size that differs from the image size reveals rows beyond the picture's height:
    // 393216 bytes at stride 768 are 512 rows. Otherwise the 0 makes FillPicture use the height
    // itself.
    if (format->planeSize != 0 && format->planeSize != format->imageSize && format->stride != 0)
        planeHeight = static_cast<int32_t>(int64_t(format->planeSize) / format->stride);
    const int32_t uFirst = format->compression != FourCC("YV12") ? 1 : 0;
    // The stride goes in as the plane width, so the picture keeps the padding of the format's
    // rows. The source rectangle and the frame time are not carried over and stay zero.
    return FillPicture(out, format->width, format->height, format->aspectX, format->aspectY, format->orientation,
        format->stride, planeHeight, nullptr, uFirst);
}

ResultCode QuellarMediaOps::VideoFormatFromPicture(VideoFormatRecord* out, const VideoPictureRecord* picture)
{
    if (!out || !picture || picture->kind != 1)
        return Result::Failed;
    const uint32_t compression = picture->uOffset > picture->vOffset ? FourCC("YV12") : FourCC("IYUV");
    // The Y pitch becomes the stride; a pitch of 0 lets BuildVideoFormat derive it from the width.
    const ResultCode result = BuildVideoFormat(out, compression, 12, picture->width, picture->height,
        picture->yPitch, picture->aspectX, picture->aspectY, picture->orientation, 0);
    if (result < 0)
        return result;
    // BuildVideoFormat knew only the picture's height, so the true size of the Y plane replaces
    // its value. With no ySize, uOffset stands in, which equals that size when U follows Y
    // directly.
    out->planeSize = picture->ySize != 0 ? picture->ySize : picture->uOffset;
    out->avgTimePerFrame = picture->avgTimePerFrame;
    return Result::Ok;
}

// Lays out Y and two chroma planes one after another. For 720x480 the pitches are 720 and 360 and
// the planes 345600 and 86400 bytes, so the chroma planes start at 345600 and 432000. Nothing is
// written to the picture unless the whole layout fits.
ResultCode QuellarMediaOps::FillPlanes(VideoPictureRecord* picture, int32_t planeWidth, int32_t planeHeight,
    int32_t uFirst)
{
    if (!picture || planeWidth < 0)
        return Result::Failed;
    // Plane sizes come from header fields that may arrive from the network: computed in 64 bits,
    // a layout that does not fit the record's words is refused rather than wrapped.
    const int64_t rows = Abs64(planeHeight);
    const int64_t yPitch = Round4(planeWidth);
    // Half the Y pitch is rounded up again, so chroma rows are aligned too: width 90 gives a Y
    // pitch of 92 and a chroma pitch of 48 rather than 46.
    const int64_t chromaPitch = Round4(yPitch / 2);
    const int64_t ySize = yPitch * rows;
    const int64_t chromaSize = rows / 2 * chromaPitch;
    // The frame is rounded up to a multiple of 16: planes of 184, 48 and 48 bytes add up to 280
    // and take 288.
    const int64_t frameSize = (ySize + 2 * chromaSize + 15) / 16 * 16;
    // No plane size or offset exceeds the frame size, so this one test covers them. The pitch
    // needs its own, because with no rows the frame size is 0 however wide the plane is.
    if (frameSize > kInt32Max || yPitch > kInt32Max)
        return Result::Failed;
    picture->yPitch = static_cast<int32_t>(yPitch);
    picture->chromaPitch = static_cast<int32_t>(chromaPitch);
    picture->ySize = static_cast<int32_t>(ySize);
    picture->chromaSize = static_cast<int32_t>(chromaSize);
    // The offsets are first set for V before U, and uFirst swaps them. Both chroma planes have the
    // same size, so nothing else changes.
    picture->vOffset = static_cast<int32_t>(ySize);
    picture->uOffset = static_cast<int32_t>(ySize + chromaSize);
    if (uFirst)
        std::swap(picture->vOffset, picture->uOffset);
    picture->frameSize = static_cast<int32_t>(frameSize);
    return Result::Ok;
}

ResultCode QuellarMediaOps::FillPictureSimple(VideoPictureRecord* picture, int32_t width, int32_t height,
    int32_t aspectX, int32_t aspectY, int32_t orientation, int32_t uFirst)
{
    // The zeros stand for an unpadded picture: FillPicture then takes the plane's width and rows
    // from the picture itself.
    return FillPicture(picture, width, height, aspectX, aspectY, orientation, 0, 0, nullptr, uFirst);
}

ResultCode QuellarMediaOps::FillPicture(VideoPictureRecord* picture, int32_t width, int32_t height,
    int32_t aspectX, int32_t aspectY, int32_t orientation, int32_t planeWidth, int32_t planeHeight,
    const Rect* rect, int32_t uFirst)
{
    if (!picture)
        return Result::Failed;
    *picture = VideoPictureRecord {};
    picture->kind = 1;
    // Odd sizes drop to the next even one towards zero, since a chroma sample covers two pixels
    // each way: 721 becomes 720 and -481 becomes -480, which keeps the sign for the row order.
    // These fields are set before the layout can be refused, so only the result tells whether the
    // planes are valid.
    picture->width = width / 2 * 2;
    picture->height = height / 2 * 2;
    // The planes are sized from the given dimensions, not the evened ones, so they are never
    // smaller than the picture they hold. A width of 721 gives a Y pitch of 724.
    const int64_t rows = planeHeight != 0 ? planeHeight : Abs64(height);
    // The absolute value of the lowest 32-bit height is 2147483648, one more than the parameter
    // can hold.
    if (!FitsInt32(rows))
        return Result::Failed;
    const ResultCode result = FillPlanes(picture, planeWidth != 0 ? planeWidth : width, static_cast<int32_t>(rows),
        uFirst);
    if (result < 0)
        return result;
    picture->aspectX = aspectX;
    picture->aspectY = aspectY;
    picture->orientation = orientation;
    if (rect)
        picture->rect = *rect;
    return Result::Ok;
}

ResultCode QuellarMediaOps::BuildBitmapHeader(uint8_t* out, uint32_t compression, int32_t bitCount, int32_t width,
    int32_t height, int32_t orientation)
{
    if (!out)
        return Result::Failed;
    std::memset(out, 0, Bih::kSize);
    const int32_t stride = StrideFromWidth(width, bitCount, compression);
    LE::Put32(out + Bih::Size, Bih::kSize);
    LE::Put32(out + Bih::Width, static_cast<uint32_t>(width));
    LE::Put32(out + Bih::Height, static_cast<uint32_t>(height));
    LE::Put16(out + Bih::Planes, 1);
    LE::Put16(out + Bih::BitCount, static_cast<uint16_t>(bitCount));
    LE::Put32(out + Bih::Compression, compression);
    // The header keeps the height's sign, but the size uses its absolute value. A failed stride or
    // a product beyond 32 bits gives 0 for unknown instead of refusing the header.
    LE::Put32(out + Bih::SizeImage, static_cast<uint32_t>(stride < 0 ? 0 : SizeOrUnknown(Abs64(height) * stride)));
    SetOrientation(out, orientation);
    return Result::Ok;
}

ResultCode QuellarMediaOps::BuildVideoFormat(VideoFormatRecord* out, uint32_t compression, int32_t bitCount,
    int32_t width, int32_t height, int32_t stride, int32_t aspectX, int32_t aspectY, int32_t orientation,
    int32_t rows)
{
    if (!out)
        return Result::Failed;
    *out = VideoFormatRecord {};
    if (stride == 0)
        stride = StrideFromWidth(width, bitCount, compression);
    // This refuses both a negative stride from the caller and the failure value of
    // StrideFromWidth.
    if (stride < 0)
        return Result::Failed;
    const int64_t rowCount = rows != 0 ? rows : Abs64(height);
    out->width = width;
    out->height = height;
    out->stride = stride;
    out->bitCount = bitCount;
    out->compression = compression;
    // imageSize counts the picture's own rows and planeSize the rows stored. They are equal when
    // rows is 0, and readers such as PictureFromVideoFormat take a difference as a sign of extra
    // rows.
    out->imageSize = SizeOrUnknown(Abs64(height) * stride);
    out->planeSize = SizeOrUnknown(int64_t(stride) * rowCount);
    out->aspectX = aspectX;
    out->aspectY = aspectY;
    out->orientation = orientation;
    return Result::Ok;
}

// The orientation travels in the two resolution fields as a pair in which Y is X minus 1. The pair
// -1, -2 means -1, and -3, -4 or -4, -5 mean 1. Everything else, ordinary resolutions included,
// reads as 0.
int32_t QuellarMediaOps::GetOrientation(const uint8_t* header)
{
    if (!header)
        return 0;
    // Held in 64 bits so that x - 1 cannot overflow for the lowest value.
    const int64_t x = LE::I32(header + Bih::XPelsPerMeter);
    const int64_t y = LE::I32(header + Bih::YPelsPerMeter);
    if (y != x - 1)
        return 0;
    if (x == -1)
        return -1;
    return x == -3 || x == -4 ? 1 : 0;
}

ResultCode QuellarMediaOps::SetOrientation(uint8_t* header, int32_t value)
{
    if (!header)
        return Result::Failed;
    // Orientation 0 has no pair of its own. The fields are cleared only when they hold the Y = X -
    // 1 pattern, which leaves other resolutions in place.
    if (value == 0) {
        if (int64_t(LE::I32(header + Bih::YPelsPerMeter)) == int64_t(LE::I32(header + Bih::XPelsPerMeter)) - 1) {
            LE::Put32(header + Bih::XPelsPerMeter, 0);
            LE::Put32(header + Bih::YPelsPerMeter, 0);
        }
        return Result::Ok;
    }
    // The value 1 gives X = -3 and Y = -4, and -1 gives -1 and -2, the pairs GetOrientation
    // recognises. Unsigned arithmetic makes the wraparound well defined.
    const uint32_t x = value == -1 ? 0xFFFFFFFFu : uint32_t(-2) - static_cast<uint32_t>(value);
    LE::Put32(header + Bih::XPelsPerMeter, x);
    LE::Put32(header + Bih::YPelsPerMeter, x - 1);
    return Result::Ok;
}

// ---- reading records ---------------------------------------------------------------------

ResultCode QuellarMediaOps::GetBitmapHeader(const uint8_t** header, const MediaTypeRecord* record, Size* aspect,
    uint32_t* bitRate)
{
    // Cleared first, so a caller that ignores the result finds null instead of a stale pointer.
    // The aspect and bit rate are written only on success.
    if (header)
        *header = nullptr;
    if (!record)
        return Result::InvalidArgument;
    if (!(record->majortype == MediaGuids::MajorVideo))
        return Result::NotOfThisKind;
    uint32_t at = 0;
    bool second = false;
    if (!IsVideoFormatType(record->formattype, &at, &second))
        return Result::NotOfThisKind;
    // The block's size bounds every read: the whole header must be present, and a biSize that
    // claims more than the block holds is refused.
    const uint8_t* block = record->pbFormat;
    // A missing block counts as size 0 whatever cbFormat says, so the next test refuses it.
    const uint64_t size = block ? record->cbFormat : 0;
    if (size < uint64_t(at) + Bih::kSize)
        return Result::NotOfThisKind;
    // The test before this one ensures that size is at least the offset, so the subtraction cannot
    // wrap.
    if (LE::U32(block + at + Bih::Size) > size - at)
        return Result::NotOfThisKind;
    if (header)
        *header = block + at;
    // The first block form has no aspect words, and 0 by 0 tells the caller that none was given.
    if (aspect)
        *aspect = second ? Size {LE::I32(block + Vih::AspectX), LE::I32(block + Vih::AspectY)} : Size {0, 0};
    if (bitRate)
        *bitRate = LE::U32(block + Vih::BitRate);
    return Result::Ok;
}

ResultCode QuellarMediaOps::GetVideoFormatRecord(const uint8_t** header, const MediaTypeRecord* record,
    VideoFormatRecord* format)
{
    if (!record || (!header && !format))
        return Result::InvalidArgument;
    const uint8_t* found = nullptr;
    Size aspect {};
    const ResultCode result = GetBitmapHeader(&found, record, &aspect, nullptr);
    // The pointer is handed out even if the record is refused further down, for example for its
    // stride. It points into the record's block and must not outlive it.
    if (header)
        *header = found;
    if (result < 0)
        return result;
    if (!format)
        return Result::Ok;
    const uint8_t* block = record->pbFormat;
    // Filled locally and copied out at the end, so a refusal leaves the caller's record untouched.
    VideoFormatRecord f {};
    f.width = LE::I32(found + Bih::Width);
    f.height = LE::I32(found + Bih::Height);
    f.bitCount = LE::U16(found + Bih::BitCount);
    f.compression = LE::U32(found + Bih::Compression);
    // The stride has to be computed while the width is still the header's, which includes padding;
    // the target rectangle may narrow the width below.
    f.stride = StrideFromWidth(f.width, f.bitCount, f.compression);
    if (f.stride < 0)
        return Result::NotOfThisKind;
    f.imageSize = SizeOrUnknown(LE::U32(found + Bih::SizeImage));
    f.aspectX = aspect.width;
    f.aspectY = aspect.height;
    f.orientation = GetOrientation(found);
    f.avgTimePerFrame = LE::I64(block + Vih::AvgTimePerFrame);
    f.sourceRect = RectAt(block + Vih::RcSource);
    const Rect target = RectAt(block + Vih::RcTarget);
    const int64_t targetWidth = int64_t(target.right) - target.left;
    const int64_t targetHeight = int64_t(target.bottom) - target.top;
    // A target rectangle of another width holds the visible size: a header of 768x512 with a
    // target of 720x480 gives 720x480 and keeps the stride of 768. When the widths match, the
    // header's height stands even if the target's differs.
    if ((targetWidth != 0 || targetHeight != 0) && targetWidth != f.width) {
        if (!FitsInt32(targetWidth) || !FitsInt32(Abs64(targetHeight)))
            return Result::NotOfThisKind;
        f.width = static_cast<int32_t>(targetWidth);
        // The rectangle's height is used without its sign, and the header's sign is put back
        // because it gives the row order.
        f.height = static_cast<int32_t>(f.height < 0 ? -Abs64(targetHeight) : Abs64(targetHeight));
    }
    // With these subtypes the format counts as plain RGB whatever code the header has, bit fields
    // for instance.
    if (record->subtype == MediaGuids::SubtypeRGB565 || record->subtype == MediaGuids::SubtypeRGB555
        || record->subtype == MediaGuids::SubtypeRGB24 || record->subtype == MediaGuids::SubtypeRGB32)
        f.compression = Compression::Rgb;
    *format = f;
    return Result::Ok;
}

ResultCode QuellarMediaOps::VideoFormatRecordOf(MediaFormatInterface* type, VideoFormatRecord* format)
{
    // RecordOf returns a bare pointer, so the holder stays in scope until the record has been
    // read.
    QuellarPtr<MediaTypeInterface> holder;
    const MediaTypeRecord* record = RecordOf(type, holder);
    if (!record)
        return Result::Failed;
    return GetVideoFormatRecord(nullptr, record, format);
}

ResultCode QuellarMediaOps::GetWaveFormat(const uint8_t** waveFormat, const MediaTypeRecord* record)
{
    if (waveFormat)
        *waveFormat = nullptr;
    if (!waveFormat || !record)
        return Result::InvalidArgument;
    if (!(record->majortype == MediaGuids::MajorAudio) || !(record->formattype == MediaGuids::FormatWaveFormatEx)
        || !record->pbFormat)
        return Result::NotOfThisKind;
    // The head and its declared extra bytes must lie inside the block; the extensible form needs
    // its SubFormat.
    const uint8_t* block = record->pbFormat;
    const uint64_t size = record->cbFormat;
    // CbSize lies in the head, so the head must be known to be present before that word is read.
    if (size < Wfx::kSize)
        return Result::NotOfThisKind;
    const uint16_t extra = LE::U16(block + Wfx::CbSize);
    if (Wfx::kSize + uint64_t(extra) > size)
        return Result::NotOfThisKind;
    if (LE::U16(block + Wfx::FormatTag) == kWaveTagExtensible && extra < Wfx::kExtensibleExtra)
        return Result::NotOfThisKind;
    *waveFormat = block;
    return Result::Ok;
}

// ---- records -----------------------------------------------------------------------------

MediaTypeRecord* QuellarMediaOps::CreateMediaTypeRecord()
{
    void* block = AllocTask(sizeof(MediaTypeRecord));
    if (!block)
        return nullptr;
    // The record is built in task memory, so it has to be released with DeleteMediaType and not
    // with delete.
    return new (block) MediaTypeRecord {};
}

ResultCode QuellarMediaOps::DeleteMediaType(MediaTypeRecord* record)
{
    if (!record)
        return Result::Failed;
    // The contents go first, since the block and pUnk can be reached only through the record.
    FreeMediaType(record);
    FreeTask(record);
    return Result::Ok;
}

ResultCode QuellarMediaOps::FreeMediaType(MediaTypeRecord* record)
{
    if (!record)
        return Result::Failed;
    // Releases what the record owns but not the record itself. The reset afterwards means a second
    // call finds nothing left to release.
    FreeTask(record->pbFormat);
    if (record->pUnk)
        record->pUnk->Release();
    *record = MediaTypeRecord {};
    return Result::Ok;
}

ResultCode QuellarMediaOps::CopyMediaType(MediaTypeRecord* destination, const MediaTypeRecord* source)
{
    // Copying a record onto itself is refused because clearing the block fields below would lose
    // its block. Whatever the destination held before is overwritten without being freed, so it
    // should come in empty.
    if (!destination || !source || destination == source)
        return Result::Failed;
    *destination = *source;
    // The block fields are cleared before anything can fail, so the two records never share a
    // block that both would free.
    destination->cbFormat = 0;
    destination->pbFormat = nullptr;
    if (destination->pUnk)
        destination->pUnk->AddRef();
    if (source->cbFormat == 0 || !source->pbFormat)
        return Result::Ok;
    auto* block = static_cast<uint8_t*>(AllocTask(source->cbFormat));
    // The destination already holds its reference on pUnk here, so the caller still has to free it
    // after this failure.
    if (!block)
        return Result::Failed;
    std::memcpy(block, source->pbFormat, source->cbFormat);
    destination->cbFormat = source->cbFormat;
    destination->pbFormat = block;
    return Result::Ok;
}

int32_t QuellarMediaOps::CompareMediaTypes(const MediaTypeRecord* a, const MediaTypeRecord* b)
{
    if (a == b)
        return 0;
    if (!a || !b)
        return Result::Failed;
    uint8_t headA[60];
    uint8_t headB[60];
    EncodeTypeHead(headA, *a);
    EncodeTypeHead(headB, *b);
    // Bytes are compared in record order, so the major type decides first, then the subtype. Zero
    // means equal; any other value only says that the records differ.
    if (const int32_t difference = ByteDifference(headA, headB, sizeof headA))
        return difference;
    // The attached objects are compared by identity, not by content.
    if (a->pUnk != b->pUnk)
        return 1;
    const uint32_t sizeA = a->pbFormat ? a->cbFormat : 0;
    const uint32_t sizeB = b->pbFormat ? b->cbFormat : 0;
    if (a->majortype == MediaGuids::MajorAudio && a->subtype == MediaGuids::VorbisAudioSubtype
        && sizeA >= Wfx::kSize) {
        // Only the head: the codec's own extra data may differ between otherwise equal streams.
        if (sizeB < Wfx::kSize)
            return 1;
        return ByteDifference(a->pbFormat, b->pbFormat, Wfx::kSize);
    }
    // For this subtype the decoded format is compared instead of the raw block, so extra data
    // behind the bitmap header plays no part.
    if (a->majortype == MediaGuids::MajorVideo && a->subtype == MediaGuids::SubtypeAVC1) {
        VideoFormatRecord formatA;
        VideoFormatRecord formatB;
        if (GetVideoFormatRecord(nullptr, a, &formatA) < 0 || GetVideoFormatRecord(nullptr, b, &formatB) < 0)
            return 0;
        // Reduced first, so that aspects count as equal by their ratio and not by the numbers used
        // to write it.
        ReduceFraction(formatA.aspectX, formatA.aspectY);
        ReduceFraction(formatB.aspectX, formatB.aspectY);
        uint8_t bytesA[64];
        uint8_t bytesB[64];
        EncodeVideoFormat(bytesA, formatA);
        EncodeVideoFormat(bytesB, formatB);
        return ByteDifference(bytesA, bytesB, sizeof bytesA);
    }
    // The first record's block is the measure: when it is empty nothing more is compared, and
    // bytes the second has beyond that length are ignored. The order of the arguments therefore
    // matters.
    if (sizeA == 0)
        return 0;
    if (sizeB < sizeA)
        return 1;
    return ByteDifference(a->pbFormat, b->pbFormat, sizeA);
}

ResultCode QuellarMediaOps::CompareFormats(MediaFormatInterface* a, MediaFormatInterface* b)
{
    if (!a || !b)
        return Result::Failed;
    // Asking both for the same general interface compares the objects themselves, even when the
    // two pointers came from different interfaces.
    if (a->QueryInterface(kAnyInterfaceId) == b->QueryInterface(kAnyInterfaceId))
        return 0;
    auto* videoA = static_cast<VideoFormatInterface*>(a->QueryInterface(VideoFormatInterface::kId));
    auto* videoB = static_cast<VideoFormatInterface*>(b->QueryInterface(VideoFormatInterface::kId));
    // Pictures are compared as pictures only when both sides offer them, and audio likewise. A
    // mixed pair goes on to the media type records at the end.
    if (videoA && videoB) {
        uint8_t bytesA[80];
        uint8_t bytesB[80];
        EncodePicture(bytesA, *videoA->GetRecord());
        EncodePicture(bytesB, *videoB->GetRecord());
        // The difference is reduced to Result::Failed or 0, so this method works as a result code,
        // unlike CompareMediaTypes.
        return ByteDifference(bytesA, bytesB, sizeof bytesA) ? Result::Failed : 0;
    }
    auto* audioA = static_cast<AudioFormatInterface*>(a->QueryInterface(AudioFormatInterface::kId));
    auto* audioB = static_cast<AudioFormatInterface*>(b->QueryInterface(AudioFormatInterface::kId));
    if (audioA && audioB) {
        uint8_t bytesA[20];
        uint8_t bytesB[20];
        EncodeAudio(bytesA, *audioA->GetRecord());
        EncodeAudio(bytesB, *audioB->GetRecord());
        return ByteDifference(bytesA, bytesB, sizeof bytesA) ? Result::Failed : 0;
    }
    // The holders must last until the comparison is done, because the records are borrowed from
    // the types. If either side has no record, the two count as different.
    QuellarPtr<MediaTypeInterface> holderA;
    QuellarPtr<MediaTypeInterface> holderB;
    const MediaTypeRecord* recordA = RecordOf(a, holderA);
    const MediaTypeRecord* recordB = RecordOf(b, holderB);
    if (!recordA || !recordB)
        return Result::Failed;
    return CompareMediaTypes(recordA, recordB) ? Result::Failed : 0;
}

} // namespace quellar
