/*
 * Scales pictures of 2-byte pixels by picking source pixels, with no blending. The input type
 * comes first and installs an output type of the same size; SetOutputType may then replace it, and
 * both calls drop the column pattern. Convert builds that pattern when none is held, unless it is
 * marked unavailable, and then looks up a source column for each output pixel; without a pattern
 * it steps through the row by a fixed increment. The types, the window and the pattern are shared
 * by the methods and guarded by one lock.
 */
#include "mediaproc/scale/QuellarVideoResizerRGB2b_RGB2b.h"

#include "kernel/services/Create.h"
#include "media/types/MediaGuid.h"
#include "media/types/PictureGeometry.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <utility>

namespace quellar {

namespace {

constexpr int32_t kBlock = 16;
constexpr int64_t kOne = 65536;

// The formats scaled, all read and written as 2-byte pixels. A bitmap header's bit count 13 names
// RGB565 among the 16-bit formats; the 12-bit formats carry their FOURCC as format code, which
// gives their rows 2 bytes a pixel.
struct PixelFormat {
    Guid subtype;
    int32_t bitCount;
    uint32_t compression;
    int32_t headerBitCount;
};

constexpr PixelFormat kPixelFormats[] = {
    {MediaGuids::SubtypeRGB565, 16, Compression::Rgb, 13},
    {MediaGuids::SubtypeRGB555, 16, Compression::Rgb, 16},
    {FourCCGuid(FourCC("R444")), 12, FourCC("R444"), 12},
    {FourCCGuid(FourCC("RD4K")), 12, FourCC("RD4K"), 12},
};

// Steps and positions are 16.16 values in 32 bits: every side a type may give fits their
// integer part.
static_assert(PictureLimits::kMaxSide < 32768);

int32_t Step(int32_t from, int32_t to)
{
    // The quotient is cut, not rounded: 32 to 5 gives 419,430, just under 6.4 in 16.16, so a
    // position counted from 0 stays inside the source. `to` must not be zero.
    return static_cast<int32_t>(int64_t(from) * kOne / to);
}

uint16_t Pixel(const uint8_t* row, int32_t x)
{
    uint16_t value;
    // memcpy allows rows at odd addresses, and the two bytes travel as stored, so no format needs
    // its own code.
    std::memcpy(&value, row + 2 * int64_t(x), 2);
    return value;
}

void Put(uint8_t* row, int32_t x, uint16_t value)
{
    std::memcpy(row + 2 * int64_t(x), &value, 2);
}

} // namespace

// Finds the source column of each output pixel. Exact positions are first sorted into 16-pixel
// source blocks; the i-th positions of the blocks are averaged into one shared offset, and each
// block then repeats those offsets. For 32 to 5 the positions 3.2, 9.6, 16.0, 22.4 and 28.8 fall
// two and three to a block, the shared offsets become 1, 8 and 12, and the columns are 1, 8, 17,
// 24 and 28. A width of zero or less gives a default pattern.
RGB2bBlockPattern BuildBlockPattern(int32_t sourceWidth, int32_t outputWidth)
{
    RGB2bBlockPattern pattern;
    if (sourceWidth <= 0 || outputWidth <= 0)
        return pattern;
    const int64_t s = Step(sourceWidth, outputWidth);
    // Half the leftover plus half a step centres the samples: 32 to 16 has step 2.0 and starts at
    // 1.0, so it takes columns 1, 3 and so on to 31.
    const int64_t p0 = (int64_t(sourceWidth) * kOne - s * outputWidth + s) >> 1;
    pattern.step = static_cast<int32_t>(s);
    pattern.first = static_cast<int32_t>(p0);
    const int32_t blocks = sourceWidth / kBlock;
    auto exact = [&](int32_t k) { return static_cast<int32_t>((p0 + k * s) >> 16); };

    // Block-relative positions of the i-th pixel of every block, summed over the blocks.
    std::vector<int64_t> sums;
    std::vector<int32_t> uses;
    pattern.blockCounts.assign(size_t(blocks), 0);
    int32_t inBlocks = 0;
    for (int32_t k = 0; k < outputWidth; ++k) {
        const int64_t position = p0 + k * s;
        const int32_t block = static_cast<int32_t>((position >> 16) / kBlock);
        // Positions only grow, so the first one past the last whole block ends the count; the
        // rest, or the entire row when the source is narrower than 16 pixels, is left to the exact
        // positions below.
        if (block >= blocks)
            break;
        const int32_t index = pattern.blockCounts[size_t(block)]++;
        if (size_t(index) >= sums.size()) {
            sums.push_back(0);
            uses.push_back(0);
        }
        sums[size_t(index)] += position - int64_t(block) * kBlock * kOne;
        ++uses[size_t(index)];
        ++inBlocks;
    }
    const int32_t most = blocks > 0 ? *std::max_element(pattern.blockCounts.begin(), pattern.blockCounts.end()) : 0;
    const int32_t reaching
        = static_cast<int32_t>(std::count(pattern.blockCounts.begin(), pattern.blockCounts.end(), most));
    std::vector<int32_t> chosen(static_cast<size_t>(most));
    for (int32_t i = 0; i < most; ++i)
        chosen[size_t(i)] = std::clamp(static_cast<int32_t>(sums[size_t(i)] / uses[size_t(i)] >> 16), 0, kBlock - 1);

    // With fewer blocks reaching the largest count than there are blocks, the last pixel goes to
    // the blocks a centred accumulator picks.
    const int64_t accumulatorStep = blocks > 0 ? int64_t(reaching) * kOne / blocks : 0;
    // In the 32 to 5 case one of two blocks reaches the count: the step is 32,768 and the start
    // 16,384. Block 0 brings it to 49,152 and loses a pixel; block 1 brings it to 81,920, passes
    // 65,536 and keeps all three.
    int64_t accumulator = ((1 - int64_t(blocks)) * accumulatorStep + int64_t(reaching) * kOne) >> 1;
    for (int32_t b = 0; b < blocks; ++b) {
        int32_t count = most;
        if (reaching < blocks) {
            accumulator += accumulatorStep;
            if (accumulator >= kOne)
                accumulator -= kOne;
            else
                --count;
        }
        pattern.blockCounts[size_t(b)] = count;
        for (int32_t i = 0; i < count; ++i)
            pattern.columns.push_back(b * kBlock + chosen[size_t(i)]);
    }
    for (int32_t k = inBlocks; k < outputWidth; ++k)
        pattern.columns.push_back(exact(k));
    // The accumulator picks as many blocks as reach the largest count; should rounding pick one
    // fewer or more, the row still has its width.
    pattern.columns.resize(size_t(outputWidth), pattern.columns.empty() ? 0 : pattern.columns.back());
    for (int32_t& column : pattern.columns)
        column = std::min(column, sourceWidth - 1);
    return pattern;
}

void ScaleRowPlain(const uint8_t* source, uint8_t* destination, int32_t width, int32_t step)
{
    // Positions start at 0 rather than centred, so the pixels differ from the pattern's: 32 to 5
    // takes 0, 6, 12, 19 and 25.
    for (int32_t i = 0; i < width; ++i)
        Put(destination, i, Pixel(source, static_cast<int32_t>((int64_t(i) * step) >> 16)));
}

QuellarVideoResizerRGB2b_RGB2b::QuellarVideoResizerRGB2b_RGB2b()
    : ConverterRectInterface(ownRefBlock())
    , ClassInfoView(ownRefBlock())
{
}

InterfaceView* QuellarVideoResizerRGB2b_RGB2b::QueryInterface(InterfaceId id)
{
    if (InterfaceView* view = AnswerConverterViews(id))
        return view;
    if (id == ConverterRectInterface::kId)
        return static_cast<ConverterRectInterface*>(this);
    return AnswerClassInfo(id);
}

ResultCode QuellarVideoResizerRGB2b_RGB2b::SetInputType(MediaFormatInterface* type)
{
    // Declared before the guard, these are destroyed after it, so the old types are let go with
    // the lock already dropped.
    QuellarPtr<MediaTypeInterface> droppedInput, droppedOutput, droppedDefault;
    ObjectLock guard(lock());
    plan_.reset();
    droppedInput = std::move(input_);
    droppedOutput = std::move(output_);
    droppedDefault = std::move(defaultOutput_);
    if (!type)
        return Result::Ok;
    // The members are filled only after every check has passed, so a refused type leaves the
    // converter with neither input nor output.
    QuellarPtr<MediaTypeInterface> input;
    VideoFormatRecord description {};
    if (DescribeBitmapType(input, &description, type) < 0)
        return Result::NotOfThisKind;
    Guid subtype {};
    input->GetSubType(&subtype);
    const PixelFormat* format = std::ranges::find(kPixelFormats, subtype, &PixelFormat::subtype);
    if (format == std::end(kPixelFormats) || description.bitCount != format->bitCount
        || description.compression != format->compression
        || !BitmapHolds(description, description.width, 2))
        return Result::NotOfThisKind;
    QuellarPtr<MediaTypeInterface> proposal = MakeBitmapType(format->headerBitCount, description.width,
        description.height, description.orientation, description.aspectX, description.aspectY, format->compression);
    if (!proposal)
        return Result::NotOfThisKind;
    input_ = std::move(input);
    inputDescription_ = description;
    // The same proposal becomes default and current output, so Convert can run without a
    // SetOutputType call.
    defaultOutput_ = proposal;
    output_ = std::move(proposal);
    ops_->VideoFormatRecordOf(output_.get(), &outputDescription_);
    return Result::Ok;
}

ResultCode QuellarVideoResizerRGB2b_RGB2b::SetOutputType(MediaFormatInterface* type)
{
    QuellarPtr<MediaTypeInterface> dropped;
    ObjectLock guard(lock());
    plan_.reset();
    if (!input_)
        return Result::NotConfigured;
    // The old output goes before the new type is checked, so a rejected type leaves none and
    // Convert returns NotConfigured until one is accepted.
    dropped = std::move(output_);
    if (!type)
        return Result::Ok;
    QuellarPtr<MediaTypeInterface> offered;
    VideoFormatRecord description {};
    if (DescribeBitmapType(offered, &description, type) < 0)
        return Result::NotOfThisKind;
    if (description.bitCount != inputDescription_.bitCount || description.compression != inputDescription_.compression
        || !BitmapHolds(description, description.width, 2))
        return Result::NotOfThisKind;
    const Rect& shown = description.sourceRect;
    // A non-empty rectangle is mapped from the output's frame to the input's and replaces a window
    // set earlier; an empty one leaves that window alone.
    if (shown.right > shown.left && shown.bottom > shown.top) {
        const Rect outputFrame {0, 0, description.width, std::abs(description.height)};
        const Rect inputFrame {0, 0, inputDescription_.width, std::abs(inputDescription_.height)};
        Rect mapped {};
        sourceRect_ = *MapRect(&outputFrame, &mapped, &shown, &inputFrame);
    }
    output_ = std::move(offered);
    outputDescription_ = description;
    return Result::Ok;
}

QuellarPtr<MediaFormatInterface>& QuellarVideoResizerRGB2b_RGB2b::GetOutputType(QuellarPtr<MediaFormatInterface>& out)
{
    ObjectLock guard(lock());
    out = output_;
    return out;
}

QuellarPtr<QuellarSmartArray>& QuellarVideoResizerRGB2b_RGB2b::GetOutputTypes(QuellarPtr<QuellarSmartArray>& out)
{
    out = Create<QuellarSmartArray>();
    ObjectLock guard(lock());
    // The list offers the proposal made from the input, not a type chosen through SetOutputType,
    // and is empty without an input.
    if (out && defaultOutput_)
        out->Add(defaultOutput_.get());
    return out;
}

int32_t QuellarVideoResizerRGB2b_RGB2b::GetOutputSampleSize()
{
    ObjectLock guard(lock());
    return output_ ? outputDescription_.imageSize : 0;
}

ResultCode QuellarVideoResizerRGB2b_RGB2b::SetSourceRect(const Rect* rect)
{
    ObjectLock guard(lock());
    // A null rectangle, or one under 2 pixels on a side, also clears the window held before.
    if (!rect || rect->right - rect->left < 2 || rect->bottom - rect->top < 2) {
        sourceRect_.reset();
        return Result::Failed;
    }
    sourceRect_ = *rect;
    return Result::Ok;
}

ResultCode QuellarVideoResizerRGB2b_RGB2b::SetTargetRect(const Rect*)
{
    return Result::Ok;
}

void QuellarVideoResizerRGB2b_RGB2b::SetPlanUnavailable(bool unavailable)
{
    ObjectLock guard(lock());
    // This stops only the building of a pattern; one already held stays in use.
    planUnavailable_ = unavailable;
}

ResultCode QuellarVideoResizerRGB2b_RGB2b::Convert(const uint8_t* source, uint8_t* destination)
{
    ObjectLock guard(lock());
    if (!input_ || !output_ || !source || !destination)
        return Result::NotConfigured;
    const VideoFormatRecord &in = inputDescription_, &out = outputDescription_;
    Rect window {0, 0, in.width, std::abs(in.height)};
    if (sourceRect_) {
        Rect::Intersect(&*sourceRect_, &window, &window);
        // The clipped window is stored back, so later calls start from it.
        sourceRect_ = window;
    }
    const int32_t width = window.right - window.left, height = window.bottom - window.top;
    const int32_t outWidth = out.width, outHeight = std::abs(out.height);
    if (width <= 0 || height <= 0 || outWidth <= 0 || outHeight <= 0)
        return Result::Ok;
    // Picture rows in order: a positive bitmap height stores them bottom-up.
    auto rowOrder = [](const uint8_t* base, const VideoFormatRecord& d, int64_t& step) {
        step = std::llabs(int64_t(d.stride));
        // Height 4 with stride 100 starts at byte 300 with step -100, so picture row 0 is the last
        // one stored.
        if (d.height > 0) {
            base += (int64_t(d.height) - 1) * step;
            step = -step;
        }
        return base;
    };
    int64_t sourceStep = 0, destinationStep = 0;
    const uint8_t* first = rowOrder(source, in, sourceStep) + window.top * sourceStep + 2 * int64_t(window.left);
    uint8_t* target = const_cast<uint8_t*>(rowOrder(destination, out, destinationStep));

    if (!plan_ && !planUnavailable_)
        plan_ = BuildBlockPattern(width, outWidth);
    const int32_t step = Step(width, outWidth);
    const int32_t rowStep = Step(height, outHeight);
    for (int32_t j = 0; j < outHeight; ++j) {
        // Rows are picked from 0 without centring, with or without a pattern: 480 to 240 takes
        // rows 0, 2, 4 and so on.
        const uint8_t* row = first + ((int64_t(j) * rowStep) >> 16) * sourceStep;
        uint8_t* to = target + j * destinationStep;
        if (!plan_) {
            ScaleRowPlain(row, to, outWidth, step);
            continue;
        }
        const int32_t* column = plan_->columns.data();
        for (int32_t i = 0; i < outWidth; ++i)
            Put(to, i, Pixel(row, column[i]));
    }
    return Result::Ok;
}

} // namespace quellar
