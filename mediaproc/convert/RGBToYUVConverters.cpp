/*
 * Converts RGB32 and RGB565 bitmaps to planar 4:2:0, with one chroma sample for each 2x2 block.
 * The shared base negotiates: SetInputType checks the bitmap, builds a planar type of the same
 * size and adopts it as the output, which SetOutputType may then replace with one no larger.
 * Convert takes the lock, checks the state and calls ConvertLocked of the concrete class. RGB32
 * goes through RGB32ToYV12Rows, for a whole picture or a region; RGB565 is looked up in a table,
 * in two slices. outputPicture_ points into the type that output_ holds, so the two must change
 * together.
 */
#include "mediaproc/convert/RGBToYUVConverters.h"

#include "kernel/geometry/PixelBuffer.h"
#include "kernel/services/Create.h"
#include "media/types/MediaGuid.h"
#include "media/types/PictureGeometry.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace quellar {

// Each entry holds Y in bits 0 to 7, V in bits 8 to 15 and U in bits 16 to 23, the layout that
// RunSlice of the RGB565 converter unpacks. RunSlice indexes with a whole 16-bit word and no
// bounds test, so the table has to cover each such value.
void BuildRGB565ToYUVTable(uint32_t* table)
{
    for (int32_t p = 0; p < kRGB565ToYUVEntries; ++p) {
        // The channels move to the top of a byte and their low bits stay zero. White, 0xFFFF,
        // gives r = 248, g = 252, b = 248, hence y = 64088 >> 8 = 250, u = 32428 >> 8 = 126 and v
        // = 32340 >> 8 = 126: entry 0x7E7EFA.
        const int32_t r = (p >> 8) & 0xF8;
        const int32_t g = (p >> 3) & 0xFC;
        const int32_t b = (p & 31) << 3;
        const int32_t y = std::clamp(77 * r + 150 * g + 29 * b, 0, 65535);
        const int32_t u = std::clamp(128 * b + 32768 - 43 * r - 85 * g, 0, 65535);
        const int32_t v = std::clamp(128 * r + 32768 - 107 * g - 21 * b, 0, 65535);
        table[p] = uint32_t(y >> 8) | uint32_t(v >> 8) << 8 | uint32_t(u >> 8) << 16;
    }
}

// A negative row count marks a source stored bottom row first. With fewer than two rows or columns
// there is no full 2x2 block, and nothing is written.
void RGB32ToYV12Rows(const uint8_t* source, int32_t width, int32_t rows, int64_t sourceStride, uint8_t* luma,
    uint8_t* u, uint8_t* v, int32_t lumaPitch, int32_t chromaPitch)
{
    if (width < 2 || (rows > -2 && rows < 2))
        return;
    // The sign is turned into a start at the last memory row and a backward stride, so the loop
    // below needs only one direction.
    if (rows < 0) {
        rows = -rows;
        source += (int64_t(rows) - 1) * sourceStride;
        sourceStride = -sourceStride;
    }
    // An odd count leaves out the first row read: of 5 rows, rows 1 to 4 form two pairs and fill
    // luma rows 0 to 3.
    if (rows % 2 == 1)
        source += sourceStride;
    for (int32_t pair = 0; pair < rows / 2; ++pair) {
        const uint8_t* row0 = source + 2 * pair * sourceStride;
        const uint8_t* row1 = row0 + sourceStride;
        uint8_t* luma0 = luma + int64_t(2 * pair) * lumaPitch;
        uint8_t* luma1 = luma0 + lumaPitch;
        uint8_t* uRow = u + int64_t(pair) * chromaPitch;
        uint8_t* vRow = v + int64_t(pair) * chromaPitch;
        for (int32_t c = 0; c < width / 2; ++c) {
            int32_t sumB = 0, sumG = 0, sumR = 0;
            const uint8_t* pixels[] = {row0 + 8 * c, row0 + 8 * c + 4, row1 + 8 * c, row1 + 8 * c + 4};
            uint8_t* lumas[] = {luma0 + 2 * c, luma0 + 2 * c + 1, luma1 + 2 * c, luma1 + 2 * c + 1};
            for (int32_t i = 0; i < 4; ++i) {
                // Bytes lie in the order blue, green, red. Luma is 5/16 red + 9/16 green + 1/8
                // blue, made of shifts that each truncate, so white gives 63 + 15 + 127 + 15 + 31
                // = 251 and the sum cannot overflow a byte.
                const int32_t b = pixels[i][0], g = pixels[i][1], r = pixels[i][2];
                *lumas[i] = static_cast<uint8_t>((r >> 2) + (r >> 4) + (g >> 1) + (g >> 4) + (b >> 3));
                sumB += b;
                sumG += g;
                sumR += r;
            }
            // The sums cover four pixels, so the shifts also do the averaging. Black gives 128 for
            // both; over the full input range u stays within 20 .. 239 and v within 16 .. 239, so
            // no clamp is needed.
            uRow[c] = static_cast<uint8_t>((28 * sumB - 9 * sumR - 18 * sumG + 32832) >> 8);
            vRow[c] = static_cast<uint8_t>((7 * sumR - 6 * sumG - sumB + 8208) >> 6);
        }
    }
}

// ---- shared negotiation -----------------------------------------------------------------------

RGBToYUVConverter::RGBToYUVConverter(const Guid& subtype, int32_t bitCount)
    : bytesPerPixel_(bitCount / 8)
    , subtype_(subtype)
    , bitCount_(bitCount)
{
}

ResultCode RGBToYUVConverter::SetInputType(MediaFormatInterface* type)
{
    // Declared before the guard, these locals are destroyed after it, so the old types are
    // released outside the lock.
    QuellarPtr<MediaTypeInterface> oldInput;
    QuellarPtr<VideoFormatInterface> oldOutput, oldProposal;
    ObjectLock guard(lock());
    oldInput = std::move(input_);
    oldOutput = std::move(output_);
    oldProposal = std::move(proposal_);
    // The old state is dropped before the new type is looked at, so a refused type leaves the
    // converter without input and output. Null does the same on purpose and succeeds.
    outputPicture_ = nullptr;
    if (!type)
        return Result::Ok;
    QuellarPtr<MediaTypeInterface> input;
    if (dsTypeConstructor_)
        dsTypeConstructor_->ToMediaType(input, type);
    if (!input)
        return Result::NotThisDriver;
    Guid subtype {};
    input->GetSubType(&subtype);
    VideoFormatRecord description {};
    if (!(subtype == subtype_) || !ops_ || ops_->VideoFormatRecordOf(input.get(), &description) < 0
        || description.compression != Compression::Rgb || description.bitCount != bitCount_
        || !CheckPicture(static_cast<VideoConverterInterface*>(this), description))
        return Result::NotOfThisKind;
    // A stride below the row's bytes would make rows overlap: it is read as the row's bytes.
    description.stride = std::max(description.stride, bytesPerPixel_ * description.width);
    // The proposal has the input's size, aspect and orientation; the height goes in without its
    // sign.
    VideoPictureRecord picture {};
    const int32_t height = std::abs(description.height);
    QuellarPtr<VideoFormatInterface> proposal;
    if (ops_->FillPictureSimple(&picture, description.width, height, description.aspectX, description.aspectY,
            description.orientation, 0) < 0
        || !typeConstructor_ || !typeConstructor_->NewVideoFormat(proposal, &picture))
        return Result::NotOfThisKind;
    // Members are set only after every check has passed. The proposal also becomes the output, so
    // a caller content with it need not call SetOutputType.
    input_ = std::move(input);
    inputDescription_ = description;
    proposal_ = proposal;
    output_ = std::move(proposal);
    outputPicture_ = output_->GetRecord();
    return Result::Ok;
}

// Needs an input type first. The current output is dropped in any case: after null or a refused
// type there is none, and the proposal is not put back.
ResultCode RGBToYUVConverter::SetOutputType(MediaFormatInterface* type)
{
    QuellarPtr<VideoFormatInterface> dropped;
    ObjectLock guard(lock());
    dropped = std::move(output_);
    outputPicture_ = nullptr;
    if (!input_)
        return Result::NotConfigured;
    if (!type)
        return Result::Ok;
    QuellarPtr<VideoFormatInterface> offered;
    if (typeConstructor_)
        typeConstructor_->GetVideoFormat(offered, type);
    const VideoPictureRecord* picture = offered ? offered->GetRecord() : nullptr;
    // The output may be smaller than the input but not larger, and must have the same orientation,
    // as the conversions neither scale nor turn.
    if (!picture || !CheckPicture(static_cast<VideoConverterInterface*>(this), *picture)
        || picture->width > inputDescription_.width
        || std::llabs(int64_t(picture->height)) > std::llabs(int64_t(inputDescription_.height))
        || QuarterTurnsBetween(inputDescription_.orientation, picture->orientation) != 0)
        return Result::NotThisDriver;
    output_ = std::move(offered);
    // The record belongs to the object just moved into output_, which keeps this pointer valid.
    outputPicture_ = picture;
    return Result::Ok;
}

QuellarPtr<MediaFormatInterface>& RGBToYUVConverter::GetOutputType(QuellarPtr<MediaFormatInterface>& out)
{
    ObjectLock guard(lock());
    out = output_;
    return out;
}

// Offers the proposal made from the input, even when another output type has been set. Without an
// input the list is empty.
QuellarPtr<QuellarSmartArray>& RGBToYUVConverter::GetOutputTypes(QuellarPtr<QuellarSmartArray>& out)
{
    out = Create<QuellarSmartArray>();
    ObjectLock guard(lock());
    if (out && proposal_)
        out->Add(proposal_.get());
    return out;
}

int32_t RGBToYUVConverter::GetOutputSampleSize()
{
    ObjectLock guard(lock());
    // Without an output type the size is 0.
    return outputPicture_ ? outputPicture_->frameSize : 0;
}

ResultCode RGBToYUVConverter::Convert(const uint8_t* source, uint8_t* destination)
{
    ObjectLock guard(lock());
    if (!ConfiguredLocked() || !source || !destination)
        return Result::Failed;
    // ConvertLocked may rely on the lock being held and on both pointers being non-null.
    return ConvertLocked(source, destination);
}

// ---- RGB32 ----------------------------------------------------------------------------------

QuellarVideoFConverterRGB32_YUV::QuellarVideoFConverterRGB32_YUV()
    : RGBToYUVConverter(MediaGuids::SubtypeRGB32, 32)
    , RegionConverterInterface(ownRefBlock())
    , ClassInfoView(ownRefBlock())
{
}

InterfaceView* QuellarVideoFConverterRGB32_YUV::QueryInterface(InterfaceId id)
{
    if (InterfaceView* view = AnswerConverterViews(id))
        return view;
    if (id == RegionConverterInterface::kId)
        return static_cast<RegionConverterInterface*>(this);
    return AnswerClassInfo(id);
}

ResultCode QuellarVideoFConverterRGB32_YUV::ConvertLocked(const uint8_t* source, uint8_t* destination)
{
    const VideoPictureRecord& out = *outputPicture_;
    // A positive input height means bottom-up, which RGB32ToYV12Rows expects as a negative row
    // count.
    const int32_t rows = inputDescription_.height > 0 ? -out.height : out.height;
    RGB32ToYV12Rows(source, out.width, rows, inputDescription_.stride, destination, destination + out.uOffset,
        destination + out.vOffset, out.yPitch, out.chromaPitch);
    return Result::Ok;
}

// Converts one rectangle and writes it at its own place in the full output picture, leaving the
// rest untouched. A rectangle that is empty after clipping succeeds without writing.
ResultCode QuellarVideoFConverterRGB32_YUV::ConvertRegion(const uint8_t* source, uint8_t* destination, int32_t left,
    int32_t top, int32_t right, int32_t bottom)
{
    ObjectLock guard(lock());
    if (!ConfiguredLocked() || !source || !destination)
        return Result::Failed;
    const VideoPictureRecord& out = *outputPicture_;
    // The magnitude of the lowest 32-bit height does not fit in an int32_t, so it is limited to
    // INT32_MAX.
    const int32_t inputHeight = static_cast<int32_t>(std::min<int64_t>(std::llabs(int64_t(inputDescription_.height)), INT32_MAX));
    const Rect region {left, top, right, bottom};
    const Rect inputPicture {0, 0, inputDescription_.width, inputHeight};
    const Rect outputPicture {0, 0, out.width, out.height};
    Rect clipped {};
    Rect::Intersect(&region, &clipped, &inputPicture);
    Rect::Intersect(&clipped, &clipped, &outputPicture);
    // Chroma samples cover two columns and two rows, so the corner moves back to an even position:
    // left 5, top 3 becomes 4, 2, which is chroma column 2, row 1. After clipping neither is
    // negative, so this cannot leave the picture.
    clipped.left &= ~1;
    clipped.top &= ~1;
    if (clipped.right - clipped.left <= 0 || clipped.bottom - clipped.top <= 0)
        return Result::Ok;
    // Down the picture from row `top`, whatever the input's row order.
    const bool bottomUp = inputDescription_.height > 0;
    const int64_t stride = inputDescription_.stride;
    // In a bottom-up bitmap of 240 rows, picture row 2 is memory row 237.
    const uint8_t* start = source + RowOffset(inputDescription_.stride, clipped.top, bottomUp ? -inputHeight : inputHeight)
        + 4 * int64_t(clipped.left);
    // The start and the signed stride already carry the row order, so the row count stays
    // positive; a negative one would flip the source a second time.
    RGB32ToYV12Rows(start, clipped.right - clipped.left, clipped.bottom - clipped.top, bottomUp ? -stride : stride,
        destination + int64_t(clipped.top) * out.yPitch + clipped.left,
        destination + out.uOffset + int64_t(clipped.top / 2) * out.chromaPitch + clipped.left / 2,
        destination + out.vOffset + int64_t(clipped.top / 2) * out.chromaPitch + clipped.left / 2, out.yPitch,
        out.chromaPitch);
    return Result::Ok;
}

// ---- RGB565 ---------------------------------------------------------------------------------

QuellarVideoConverterRGB16_YUV::QuellarVideoConverterRGB16_YUV()
    : RGBToYUVConverter(MediaGuids::SubtypeRGB565, 16)
    , ClassInfoView(ownRefBlock())
{
}

InterfaceView* QuellarVideoConverterRGB16_YUV::QueryInterface(InterfaceId id)
{
    if (InterfaceView* view = AnswerConverterViews(id))
        return view;
    return AnswerClassInfo(id);
}

ResultCode QuellarVideoConverterRGB16_YUV::ConvertLocked(const uint8_t* source, uint8_t* destination)
{
    // The table and the slice service are made on the first conversion and kept.
    if (!slices_) {
        slices_ = Create<HyperThreadingEmulation>();
        // slices_ also marks the table as built. If creation fails it stays null, and the next
        // conversion tries again.
        if (!slices_)
            return Result::Failed;
        table_.resize(kRGB565ToYUVEntries);
        BuildRGB565ToYUVTable(table_.data());
    }
    SliceArguments arguments {source, inputDescription_.height, inputDescription_.stride, destination, outputPicture_};
    return slices_->Run(2, this, &arguments);
}

ResultCode QuellarVideoConverterRGB16_YUV::RunSlice(int32_t index, void* argument)
{
    const SliceArguments& a = *static_cast<const SliceArguments*>(argument);
    const VideoPictureRecord& out = *a.picture;
    const int32_t height = out.height;
    // With 10 rows, slice 0 takes pairs 0 and 1 and slice 1 takes pairs 2 to 4, so the slices
    // never write the same row.
    const int32_t first = index == 0 ? 0 : height / 4;
    const int32_t end = index == 0 ? height / 4 : height / 2;
    // A bottom-up source starts at memory row height - 1 and steps backward.
    const uint8_t* start = a.source;
    int64_t step = a.sourceStride;
    if (a.sourceHeight > 0) {
        start += (int64_t(height) - 1) * a.sourceStride;
        step = -step;
    }
    const uint32_t* table = table_.data();
    for (int32_t q = first; q < end; ++q) {
        const uint8_t* rowA = start + 2 * q * step;
        const uint8_t* rowB = rowA + step;
        uint8_t* luma0 = a.destination + int64_t(2 * q) * out.yPitch;
        uint8_t* luma1 = luma0 + out.yPitch;
        uint8_t* u = a.destination + out.uOffset + int64_t(q) * out.chromaPitch;
        uint8_t* v = a.destination + out.vOffset + int64_t(q) * out.chromaPitch;
        for (int32_t c = 0; c < out.width / 2; ++c) {
            uint32_t wordA, wordB;
            // One 32-bit word holds two neighbouring pixels, the left one in the low half on a
            // little-endian processor. memcpy is used because a row of 2-byte pixels need not
            // start on a 4-byte boundary.
            std::memcpy(&wordA, rowA + 4 * c, 4);
            std::memcpy(&wordB, rowB + 4 * c, 4);
            const uint32_t e[4] = {table[wordA & 0xFFFF], table[wordA >> 16], table[wordB & 0xFFFF], table[wordB >> 16]};
            luma0[2 * c] = static_cast<uint8_t>(e[0]);
            luma0[2 * c + 1] = static_cast<uint8_t>(e[1]);
            luma1[2 * c] = static_cast<uint8_t>(e[2]);
            luma1[2 * c + 1] = static_cast<uint8_t>(e[3]);
            // Chroma is averaged after the look-up and rounded down: 126, 126, 127, 128 sum to 507
            // and give 126. The masks keep the neighbouring bytes of the entry out of the sum.
            u[c] = static_cast<uint8_t>(((e[0] >> 16 & 0xFF) + (e[1] >> 16 & 0xFF) + (e[2] >> 16 & 0xFF) + (e[3] >> 16 & 0xFF)) / 4);
            v[c] = static_cast<uint8_t>(((e[0] >> 8 & 0xFF) + (e[1] >> 8 & 0xFF) + (e[2] >> 8 & 0xFF) + (e[3] >> 8 & 0xFF)) / 4);
        }
    }
    return Result::Ok;
}

} // namespace quellar
