/*
 * Assembles media type records for audio, video, text, data and side streams and hands them to
 * MediaTypeObject::Make, which fills the caller's pointer. NewAudioType borrows the caller's wave
 * format as the format block, while the builders that start from a bitmap header or a video format
 * end in BuildVideoType, which lays out a temporary block around the header. Video and audio
 * format objects are first converted to records or wave bytes through ops_. A builder that refuses
 * its input leaves out empty, so callers test the pointer instead of a result code.
 */
#include "media/types/QuellarDSTypeConstructor.h"

#include "kernel/services/Create.h"
#include "media/types/FormatBlocks.h"
#include "media/types/MediaTypeObject.h"

#include <cstring>
#include <limits>
#include <memory>
#include <new>

namespace quellar {

namespace {

bool IsEmpty(const Rect& r)
{
    // The sides are subtracted in 64 bits because extreme 32-bit coordinates would overflow. An
    // inverted rectangle counts as empty too.
    return int64_t(r.right) - r.left <= 0 || int64_t(r.bottom) - r.top <= 0;
}

// A temporary format block, freed when the builder returns.
struct TemporaryBlock {
    // The bytes start as zero, so block fields that BuildVideoType does not write stay 0. A failed
    // allocation leaves a null pointer instead of throwing, and the builder must test for it.
    explicit TemporaryBlock(size_t size)
        : bytes(new (std::nothrow) uint8_t[size]())
    {
    }
    std::unique_ptr<uint8_t[]> bytes;
};

} // namespace

// ops_ may be null if the service cannot be created. The builders that convert formats then return
// an empty pointer, and SubtypeForBitCount uses the compression code unchanged.
QuellarDSTypeConstructor::QuellarDSTypeConstructor()
    : DSTypeConstructorInterface(ownRefBlock())
    , ClassInfoView(ownRefBlock())
    , ops_(Create<MediaOpsInterface>())
{
}

InterfaceView* QuellarDSTypeConstructor::QueryInterface(InterfaceId id)
{
    if (id == DSTypeConstructorInterface::kId || id == kAnyInterfaceId)
        return static_cast<DSTypeConstructorInterface*>(this);
    return AnswerClassInfo(id);
}

QuellarDSTypeConstructor::TypePtr& QuellarDSTypeConstructor::ToMediaType(TypePtr& out, InterfaceView* object)
{
    out = nullptr;
    if (!object)
        return out;
    // An object that already is a media type is passed on as it stands, without a copy. Only then
    // are the video and audio interfaces tried, in that order; an object with none of the three
    // gives an empty pointer.
    if (auto type = QueryAs<MediaTypeInterface>(object)) {
        out = std::move(type);
        return out;
    }
    if (auto video = QueryAs<VideoFormatInterface>(object))
        return FromVideoFormat(out, video.get());
    if (auto audio = QueryAs<AudioFormatInterface>(object))
        return FromAudioFormat(out, audio.get());
    return out;
}

QuellarDSTypeConstructor::TypePtr& QuellarDSTypeConstructor::FromVideoFormat(TypePtr& out,
    VideoFormatInterface* videoFormat)
{
    out = nullptr;
    VideoFormatRecord format;
    if (!videoFormat || !ops_ || ops_->VideoFormatFromPicture(&format, videoFormat->GetRecord()) < 0)
        return out;
    // The null header makes NewVideoType write one from the record, padding included.
    return NewVideoType(out, static_cast<uint32_t>(format.imageSize), nullptr, &format);
}

QuellarDSTypeConstructor::TypePtr& QuellarDSTypeConstructor::FromAudioFormat(TypePtr& out,
    AudioFormatInterface* audioFormat)
{
    out = nullptr;
    uint8_t wave[Wfx::kExtensibleSize];
    if (!audioFormat || !ops_ || ops_->AudioFormatToWave(wave, audioFormat->GetRecord()) < 0)
        return out;
    // The block align becomes the sample size: one sample of every channel, 4 bytes for 16-bit
    // stereo.
    return NewAudioType(out, LE::U16(wave + Wfx::BlockAlign), wave, nullptr);
}

QuellarDSTypeConstructor::TypePtr& QuellarDSTypeConstructor::CopyMediaType(TypePtr& out,
    const MediaTypeRecord* record)
{
    return MediaTypeObject::Make(out, record);
}

QuellarDSTypeConstructor::TypePtr& QuellarDSTypeConstructor::NewAudioType(TypePtr& out, uint32_t sampleSize,
    const uint8_t* waveFormat, const Guid* subtype)
{
    out = nullptr;
    if (!waveFormat)
        return out;
    const uint16_t tag = LE::U16(waveFormat + Wfx::FormatTag);
    // The block's length is taken from the wave format itself, so the caller must have CbSize
    // further bytes behind the head; nothing here can check that.
    const uint32_t blockSize = Wfx::kSize + LE::U16(waveFormat + Wfx::CbSize);
    MediaTypeRecord record {};
    record.majortype = MediaGuids::MajorAudio;
    if (subtype) {
        record.subtype = *subtype;
    } else if (tag == kWaveTagExtensible) {
        // The SubFormat lies inside the declared block only when the extensible part is there.
        if (blockSize < Wfx::kExtensibleSize)
            return out;
        record.subtype = LE::GuidAt(waveFormat + Wfx::SubFormat);
    } else {
        record.subtype = FourCCGuid(tag);
    }
    record.formattype = MediaGuids::FormatWaveFormatEx;
    // A sample size of 0 marks samples of varying size.
    record.bFixedSizeSamples = sampleSize > 0 ? 1 : 0;
    record.lSampleSize = sampleSize;
    record.cbFormat = blockSize;
    record.pbFormat = const_cast<uint8_t*>(waveFormat);
    return MediaTypeObject::Make(out, &record);
}

QuellarDSTypeConstructor::TypePtr& QuellarDSTypeConstructor::NewVideoTypeFromHeader(TypePtr& out,
    uint32_t sampleSize, const uint8_t* bitmapHeader, int32_t aspectX, int32_t aspectY)
{
    // Zero sizes and empty rectangles make BuildVideoType take the header's width and height and
    // cover the whole picture.
    return BuildVideoType(out, sampleSize, bitmapHeader, 0, 0, aspectX, aspectY, 0, Rect {}, Rect {});
}

QuellarDSTypeConstructor::TypePtr& QuellarDSTypeConstructor::NewVideoType(TypePtr& out, uint32_t sampleSize,
    const uint8_t* bitmapHeader, const VideoFormatRecord* format)
{
    out = nullptr;
    if (!format)
        return BuildVideoType(out, sampleSize, bitmapHeader, 0, 0, 0, 0, 0, Rect {}, Rect {});
    if (!ops_)
        return out;
    int32_t pixelWidth = format->width;
    // A stride other than the natural one means padded rows, and the header must then state the
    // padded width: a 12-bit YV12 picture 720 wide with stride 768 gets a header width of 768.
    // With the natural stride the width stays exact, so a planar width of 90 is not widened to its
    // stride of 92.
    if (format->stride != ops_->StrideFromWidth(format->width, format->bitCount, format->compression))
        pixelWidth = ops_->PixelWidthFromStride(format->stride, format->bitCount, format->compression);
    int32_t rows = format->height;
    // A 12-bit plane may end at the last visible pixel instead of at the end of the last row. For
    // 720x480 with stride 768 that is 368640 - 48 = 368592 bytes, which would divide to 479 rows,
    // so this size is taken as having no extra rows. A plane of 393216 bytes does give 512 rows.
    const int64_t rowExcess = format->bitCount == 12 ? int64_t(format->stride) - format->width : 0;
    if (format->planeSize != 0 && format->planeSize != format->imageSize
        && format->planeSize != format->imageSize - rowExcess && format->stride != 0)
        rows = static_cast<int32_t>(int64_t(format->planeSize) / format->stride);
    Rect rcSource = format->sourceRect;
    Rect rcTarget {};
    // Once the header states padded dimensions, the target rectangle is what keeps the visible
    // size; GetVideoFormatRecord reads it back from there. A source rectangle of all zeros takes
    // the same area.
    if (pixelWidth != format->width || rows != format->height) {
        rcTarget = Rect {0, 0, format->width, format->height};
        if (rcSource.left == 0 && rcSource.top == 0 && rcSource.right == 0 && rcSource.bottom == 0)
            rcSource = rcTarget;
    }
    // Declared outside the condition because bitmapHeader may point at it until BuildVideoType has
    // copied it. A header given by the caller is used as it is, and the record then adds only the
    // size, aspect, frame time and rectangles.
    uint8_t madeHeader[Bih::kSize] = {};
    if (!bitmapHeader) {
        LE::Put32(madeHeader + Bih::Size, Bih::kSize);
        LE::Put32(madeHeader + Bih::Width, static_cast<uint32_t>(pixelWidth));
        LE::Put32(madeHeader + Bih::Height, static_cast<uint32_t>(rows));
        LE::Put16(madeHeader + Bih::Planes, 1);
        LE::Put16(madeHeader + Bih::BitCount, static_cast<uint16_t>(format->bitCount));
        LE::Put32(madeHeader + Bih::Compression, format->compression);
        LE::Put32(madeHeader + Bih::SizeImage, static_cast<uint32_t>(format->imageSize));
        ops_->SetOrientation(madeHeader, format->orientation);
        bitmapHeader = madeHeader;
    }
    return BuildVideoType(out, sampleSize, bitmapHeader, format->width, format->height, format->aspectX,
        format->aspectY, format->avgTimePerFrame, rcSource, rcTarget);
}

QuellarDSTypeConstructor::TypePtr& QuellarDSTypeConstructor::NewTextType(TypePtr& out, const Guid* subtype,
    uint32_t sampleSize)
{
    return NewBlocklessType(out, MediaGuids::MajorText, subtype ? *subtype : MediaGuids::Null, sampleSize);
}

QuellarDSTypeConstructor::TypePtr& QuellarDSTypeConstructor::NewDataStreamType(TypePtr& out, const Guid* subtype,
    uint32_t sampleSize)
{
    return NewBlocklessType(out, MediaGuids::DataStreamMajorType, subtype ? *subtype : MediaGuids::Null, sampleSize);
}

QuellarDSTypeConstructor::TypePtr& QuellarDSTypeConstructor::NewSideStreamType(TypePtr& out)
{
    return NewBlocklessType(out, MediaGuids::SideStreamMajorType, MediaGuids::SubtypeNone, 0);
}

QuellarDSTypeConstructor::TypePtr& QuellarDSTypeConstructor::NewSideVideoType(TypePtr& out)
{
    return NewBlocklessType(out, MediaGuids::MajorVideo, MediaGuids::SideVideoSubtype, 0);
}

QuellarDSTypeConstructor::TypePtr& QuellarDSTypeConstructor::NewBlocklessType(TypePtr& out, const Guid& major,
    const Guid& subtype, uint32_t sampleSize)
{
    // The cleared record has no format block and no block size, which is what FormatNone
    // announces.
    MediaTypeRecord record {};
    record.majortype = major;
    record.subtype = subtype;
    record.formattype = MediaGuids::FormatNone;
    record.bFixedSizeSamples = sampleSize > 0 ? 1 : 0;
    record.lSampleSize = sampleSize;
    return MediaTypeObject::Make(out, &record);
}

// Plain RGB is told apart by bit count, where 13 is the mark for 565 and 16 means 555. Bit fields
// give 565 whatever the count, and an RGB count outside the list gives the null subtype. Other
// codes become a subtype made from the code, in the form UpperFourCC returns.
Guid QuellarDSTypeConstructor::SubtypeForBitCount(uint32_t compression, int32_t bitCount)
{
    if (compression == Compression::Rgb) {
        switch (bitCount) {
        case 1:
            return MediaGuids::SubtypeRGB1;
        case 4:
            return MediaGuids::SubtypeRGB4;
        case 8:
            return MediaGuids::SubtypeRGB8;
        case 13:
            return MediaGuids::SubtypeRGB565;
        case 16:
            return MediaGuids::SubtypeRGB555;
        case 24:
            return MediaGuids::SubtypeRGB24;
        case 32:
            return MediaGuids::SubtypeRGB32;
        default:
            return MediaGuids::Null;
        }
    }
    if (compression == Compression::BitFields)
        return MediaGuids::SubtypeRGB565;
    if (compression == Compression::PrivatePlanar)
        return MediaGuids::PrivatePlanarSubtype;
    return FourCCGuid(ops_ ? ops_->UpperFourCC(compression) : compression);
}

QuellarDSTypeConstructor::TypePtr& QuellarDSTypeConstructor::BuildVideoType(TypePtr& out, uint32_t sampleSize,
    const uint8_t* header, int32_t width, int32_t height, int32_t aspectX, int32_t aspectY, int64_t avgTimePerFrame,
    Rect rcSource, Rect rcTarget)
{
    out = nullptr;
    if (!header)
        return out;
    // biSize covers the header and what follows it; a header that claims less than itself is
    // broken, and a block that would not fit a 32-bit size is refused before allocating.
    const uint32_t headerSize = LE::U32(header + Bih::Size);
    if (headerSize < Bih::kSize)
        return out;
    MediaTypeRecord record {};
    record.majortype = MediaGuids::MajorVideo;
    // The subtype is chosen from the caller's header, before the copy's bit count of 13 is
    // rewritten; afterwards 565 and 555 would look alike.
    record.subtype = SubtypeForBitCount(LE::U32(header + Bih::Compression), LE::U16(header + Bih::BitCount));
    record.bFixedSizeSamples = sampleSize > 0 ? 1 : 0;
    record.bTemporalCompression = 1;
    record.lSampleSize = sampleSize;
    if (width == 0)
        width = LE::I32(header + Bih::Width);
    if (height == 0)
        height = LE::I32(header + Bih::Height);
    // Widened before negating, since the lowest 32-bit height has no positive 32-bit counterpart.
    const int64_t absHeight = height < 0 ? -int64_t(height) : height;
    // The second block form is needed only when the aspect differs from the pixel dimensions. For
    // 640x480 at 4:3 both products are 1920 and the first form does; for 720x576 they are 2160 and
    // 2304, so the aspect words must be stored.
    const bool second = aspectX > 0 && aspectY > 0 && int64_t(width) * aspectY != absHeight * aspectX;
    const uint32_t headerAt = second ? Vih::kHeaderAt2 : Vih::kHeaderAt;
    const uint64_t blockSize = uint64_t(headerAt) + headerSize;
    if (blockSize > uint64_t(std::numeric_limits<int32_t>::max()))
        return out;
    record.formattype = second ? MediaGuids::FormatVideoInfo2 : MediaGuids::FormatVideoInfo;
    TemporaryBlock block(blockSize);
    if (!block.bytes)
        return out;
    uint8_t* bytes = block.bytes.get();
    LE::Put64(bytes + Vih::AvgTimePerFrame, avgTimePerFrame);
    if (second) {
        LE::Put32(bytes + Vih::AspectX, static_cast<uint32_t>(aspectX));
        LE::Put32(bytes + Vih::AspectY, static_cast<uint32_t>(aspectY));
    }
    std::memcpy(bytes + headerAt, header, headerSize);
    // 13 is not a real pixel size, so the block gets 16. Only the copy is changed, never the
    // caller's header.
    if (LE::U16(bytes + headerAt + Bih::BitCount) == 13)
        LE::Put16(bytes + headerAt + Bih::BitCount, 16);
    const Rect whole {0, 0, width, height};
    const Rect source = IsEmpty(rcSource) ? whole : rcSource;
    const Rect target = IsEmpty(rcTarget) ? whole : rcTarget;
    const Rect* rects[] = {&source, &target};
    for (int i = 0; i < 2; ++i) {
        uint8_t* at = bytes + (i == 0 ? Vih::RcSource : Vih::RcTarget);
        LE::Put32(at, static_cast<uint32_t>(rects[i]->left));
        LE::Put32(at + 4, static_cast<uint32_t>(rects[i]->top));
        LE::Put32(at + 8, static_cast<uint32_t>(rects[i]->right));
        LE::Put32(at + 12, static_cast<uint32_t>(rects[i]->bottom));
    }
    record.cbFormat = static_cast<uint32_t>(blockSize);
    record.pbFormat = bytes;
    return MediaTypeObject::Make(out, &record);
}

} // namespace quellar
