/*
 * Turns a planar YUV picture into RGB by nearest sampling, with the sampling worked out ahead in
 * two tables: a source column for each output column and a source row for each output line.
 * Setting a type or a crop marks the tables stale, and Convert rebuilds them through Prepare
 * before it hands over to the straight or the rotated loop. Both loops convert one source row at a
 * time through the format's line routine. Convert and Prepare call other locking methods while
 * they hold the object lock, so that lock has to admit the same thread again.
 */
#include "mediaproc/scale/FResizerYUV_RGB.h"

#include "kernel/services/Create.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace quellar {

namespace {

int32_t Width(const Rect& r) { return r.right - r.left; }
int32_t Height(const Rect& r) { return r.bottom - r.top; }

// The source line under the centre of output line i of n, out of a source of `size` lines.
int32_t CentreLine(int64_t i, int64_t size, int64_t n)
{
    // The centre of line i lies (2i + 1) / 2n of the way through the source. With size 4 and n 2
    // the lines are 1 and 3; with size 2 and n 4 they are 0, 0, 1, 1. The 64-bit parameters keep
    // the product from overflowing.
    return static_cast<int32_t>((2 * i + 1) * size / n / 2);
}

// Output pixel k is pixel columns[k] of the converted source row.
template<class Word>
void PickColumns(const uint8_t* row, const std::vector<int32_t>& columns, uint8_t* out, int64_t step)
{
    // The step is signed and need not be the pixel size: a rotated picture passes plus or minus
    // the distance between picture rows, so the same loop writes down or up a column. memcpy
    // spares the byte rows any alignment demand.
    for (int32_t column : columns) {
        std::memcpy(out, row + size_t(column) * sizeof(Word), sizeof(Word));
        out += step;
    }
}

} // namespace

FResizerYUV_RGB::FResizerYUV_RGB(const Format& format)
    : FResizerInterface(ownRefBlock())
    , ConverterRectInterface(ownRefBlock())
    , format_(format)
{
}

InterfaceView* FResizerYUV_RGB::AnswerResizerViews(InterfaceId id)
{
    switch (id) {
    case VideoConverterInterface::kId:
    case VideoConverterInterface::kMediaConverterId:
    case MediaOutputTypeInterface::kId:
    case kAnyInterfaceId:
        return static_cast<FResizerInterface*>(this);
    case ConverterRectInterface::kId:
        return static_cast<ConverterRectInterface*>(this);
    default:
        return AnswerConverterViews(id);
    }
}

ResultCode FResizerYUV_RGB::SetInputType(MediaFormatInterface* type)
{
    // Declared before the guard, so they are destroyed after it: the old types are let go once the
    // lock is free.
    QuellarPtr<VideoFormatInterface> droppedInput;
    QuellarPtr<MediaTypeInterface> droppedOutput, droppedProposal;
    ObjectLock guard(lock());
    // The old configuration goes before the new type is read. A refused type therefore leaves
    // neither input nor output, and Convert answers NotConfigured until another is accepted.
    dirty_ = true;
    droppedInput = std::move(input_);
    droppedOutput = std::move(output_);
    droppedProposal = std::move(proposal_);
    QuellarPtr<VideoFormatInterface> input;
    if (const ResultCode read = ReadScalerType(input, type); read < 0)
        return read;
    if (!CheckInput(input->GetRecord()))
        return Result::Failed;
    const VideoPictureRecord& in = *input->GetRecord();
    QuellarPtr<MediaTypeInterface> proposal = MakeBitmapType(format_.proposedBitCount, in.width, std::abs(in.height),
        in.orientation, in.aspectX, in.aspectY);
    VideoFormatRecord description {};
    if (!proposal || ops_->VideoFormatRecordOf(proposal.get(), &description) < 0)
        return Result::Failed;
    // The new values are stored only now that every check has passed. The proposal also serves as
    // the output, at the picture's own size, until SetOutputType replaces it.
    input_ = std::move(input);
    inputPicture_ = in;
    crop_ = Rect {0, 0, in.width, std::abs(in.height)};
    proposal_ = proposal;
    output_ = std::move(proposal);
    outputDescription_ = description;
    mode_ = 0;
    return Result::Ok;
}

ResultCode FResizerYUV_RGB::SetOutputType(MediaFormatInterface* type)
{
    QuellarPtr<MediaTypeInterface> dropped;
    ObjectLock guard(lock());
    dirty_ = true;
    if (!input_)
        return Result::NotConfigured;
    // A null type just clears the output. A type refused below also leaves it cleared, since the
    // old one has already been moved out.
    dropped = std::move(output_);
    if (!type)
        return Result::Ok;
    QuellarPtr<MediaTypeInterface> offered;
    VideoFormatRecord description {};
    if (DescribeBitmapType(offered, &description, type) < 0)
        return Result::NotOfThisKind;
    Guid subtype {};
    offered->GetSubType(&subtype);
    if (!CheckOutputSubtype(&subtype) || description.bitCount != format_.bitCount
        || description.compression != Compression::Rgb)
        return Result::NotOfThisKind;
    const VideoPictureRecord& in = inputPicture_;
    const int32_t turn = QuarterTurnsBetween(in.orientation, description.orientation);
    if (turn == 2)
        return Result::NotOfThisKind;
    // One quarter turn becomes -1 and three become 1; a half turn was refused above, so
    // ConvertRotated has just two cases to tell apart.
    mode_ = turn == 0 ? 0 : (turn == 3 ? 1 : -1);

    const Rect& shown = description.sourceRect;
    if (Width(shown) <= 0 || Height(shown) <= 0) {
        crop_.reset();
    } else {
        // The rectangle is in output coordinates: turned back to the input's orientation, then
        // mapped onto the input picture.
        const Rect outputFrame {0, 0, description.width, std::abs(description.height)};
        // Undoes the turn: after one quarter turn (4 - 1) & 3 = 3 more come full circle, after
        // three it takes one, and the mask brings 4 back to 0 when there was none.
        const Orientation back = static_cast<Orientation>((4 - turn) & 3);
        Rect turned {}, turnedFrame {};
        Rect::ToRotatedFrame(&shown, &turned, back, &outputFrame);
        Rect::ToRotatedFrame(&outputFrame, &turnedFrame, back, &outputFrame);
        const Rect inputFrame {0, 0, in.width, std::abs(in.height)};
        Rect mapped {};
        crop_ = *MapRect(&turnedFrame, &mapped, &turned, &inputFrame);
    }
    output_ = std::move(offered);
    outputDescription_ = description;
    return Result::Ok;
}

QuellarPtr<MediaFormatInterface>& FResizerYUV_RGB::GetOutputType(QuellarPtr<MediaFormatInterface>& out)
{
    ObjectLock guard(lock());
    out = output_;
    return out;
}

QuellarPtr<QuellarSmartArray>& FResizerYUV_RGB::GetOutputTypes(QuellarPtr<QuellarSmartArray>& out)
{
    out = Create<QuellarSmartArray>();
    ObjectLock guard(lock());
    if (out && proposal_)
        out->Add(proposal_.get());
    return out;
}

int32_t FResizerYUV_RGB::GetOutputSampleSize()
{
    ObjectLock guard(lock());
    return output_ ? outputDescription_.imageSize : 0;
}

ResultCode FResizerYUV_RGB::SetSourceRect(const Rect* rect)
{
    ObjectLock guard(lock());
    dirty_ = true;
    // A rectangle of two pixels or fewer in either direction is refused, and the earlier crop is
    // lost with it: the next conversion uses the whole picture.
    if (!rect || rect->right - rect->left <= 2 || rect->bottom - rect->top <= 2) {
        crop_.reset();
        return Result::Failed;
    }
    crop_ = *rect;
    return Result::Ok;
}

ResultCode FResizerYUV_RGB::SetTargetRect(const Rect*)
{
    return Result::Ok;
}

int32_t FResizerYUV_RGB::CheckInput(const VideoPictureRecord*)
{
    return 1;
}

int32_t FResizerYUV_RGB::CheckOutputSubtype(const Guid* subtype)
{
    return subtype && (*subtype == format_.subtypes[0] || *subtype == format_.subtypes[1]) ? 1 : 0;
}

ResultCode FResizerYUV_RGB::MarkDirty()
{
    ObjectLock guard(lock());
    dirty_ = true;
    rowMap_.clear();
    scratch_.clear();
    return Result::Ok;
}

const uint8_t* FResizerYUV_RGB::GetBlockFlags()
{
    ObjectLock guard(lock());
    // The lock covers just the fetch. The pointer refers into the vector and holds until
    // GenerateCode next rebuilds the flags.
    return blockFlags_.data();
}

ResultCode FResizerYUV_RGB::GenerateCode(int32_t sourceWidth, int32_t columns, int32_t)
{
    ObjectLock guard(lock());
    columns_.clear();
    blockFlags_.clear();
    if (sourceWidth <= 0 || columns <= 0)
        return Result::Ok;
    // The exact centre-sampled columns come first; the blocks then follow them with one repeated
    // pattern. For 32 source pixels and 21 output columns, base is 16 * 21 / 32 = 10; the exact
    // columns fall 10 in the first block and 11 in the second, so the flags are 0 and 1 and the
    // second block adds column 31.
    std::vector<int32_t> exact(static_cast<size_t>(columns));
    for (int32_t k = 0; k < columns; ++k)
        exact[size_t(k)] = std::min(CentreLine(k, sourceWidth, columns), sourceWidth - 1);
    const int32_t blocks = sourceWidth / 16;
    const int32_t base = static_cast<int32_t>(int64_t(16) * columns / sourceWidth);
    std::vector<int32_t> counts(size_t(blocks), 0);
    int32_t inBlocks = 0;
    // Positions never decrease, so the first inBlocks entries are just the ones inside whole
    // blocks.
    for (int32_t x : exact)
        if (x < 16 * blocks) {
            ++counts[size_t(x / 16)];
            ++inBlocks;
        }
    blockFlags_.resize(size_t(blocks));
    // Every block repeats the first block's pattern; a block with one column more adds its last
    // source column.
    for (int32_t b = 0; b < blocks; ++b) {
        blockFlags_[size_t(b)] = counts[size_t(b)] > base ? 1 : 0;
        for (int32_t k = 0; k < base; ++k)
            columns_.push_back(16 * b + exact[size_t(k)]);
        if (blockFlags_[size_t(b)])
            columns_.push_back(16 * b + 15);
    }
    // The source columns past the last whole block keep their exact positions. A source narrower
    // than 16 pixels has no block, so its whole sequence comes from here.
    columns_.insert(columns_.end(), exact.begin() + inBlocks, exact.end());
    // The block sums always give the exact count; this holds the row length should they not.
    columns_.resize(size_t(columns), columns_.empty() ? 0 : columns_.back());
    for (int32_t& column : columns_)
        column = std::min(column, sourceWidth - 1);
    return Result::Ok;
}

// The caller holds the lock. The result is false when crop and picture do not overlap or the
// picture has no area; callers then return before reading a pixel.
bool FResizerYUV_RGB::SourceWindowLocked(Rect& window) const
{
    const Rect picture {0, 0, inputPicture_.width, std::abs(inputPicture_.height)};
    window = picture;
    if (crop_)
        Rect::Intersect(&*crop_, &window, &picture);
    return Width(window) > 0 && Height(window) > 0;
}

ResultCode FResizerYUV_RGB::Prepare()
{
    ObjectLock guard(lock());
    Rect window {};
    if (!input_ || !output_ || !SourceWindowLocked(window))
        return Result::InvalidArgument;
    const int32_t width = outputDescription_.width, height = std::abs(outputDescription_.height);
    // With a quarter turn a source row becomes an output column, so the output height sets how
    // many source columns are picked and the output width how many source rows.
    const int32_t columns = mode_ == 0 ? width : height;
    const int32_t lines = mode_ == 0 ? height : width;
    GenerateCode(Width(window), columns, outputDescription_.stride);
    rowMap_.resize(size_t(lines));
    for (int32_t i = 0; i < lines; ++i)
        rowMap_[size_t(i)] = std::min(CentreLine(i, Height(window), lines), Height(window) - 1);
    scratch_.resize(size_t(Width(window)) * size_t(format_.bytesPerPixel));
    identityColumns_ = static_cast<int32_t>(columns_.size()) == Width(window);
    for (size_t k = 0; identityColumns_ && k < columns_.size(); ++k)
        identityColumns_ = columns_[k] == static_cast<int32_t>(k);
    preparedWidth_ = Width(window);
    preparedHeight_ = Height(window);
    dirty_ = false;
    return Result::Ok;
}

uint8_t* FResizerYUV_RGB::OutputRowLocked(uint8_t* destination, int32_t y) const
{
    const int64_t stride = outputDescription_.stride;
    const int32_t height = outputDescription_.height;
    // A positive height stores its rows bottom-up.
    return height > 0 ? destination + (int64_t(height) - 1 - y) * stride : destination + int64_t(y) * stride;
}

void FResizerYUV_RGB::ConvertRowLocked(const uint8_t* source, const Rect& window, int32_t row, uint8_t* out,
    int64_t step)
{
    const VideoPictureRecord& in = inputPicture_;
    const uint8_t* luma = source + int64_t(window.top + row) * in.yPitch + window.left;
    // Two luma rows share a chroma row: with the window at top 2, rows 4 and 5 both read chroma
    // row 1 + 2 = 3.
    const int64_t chromaRow = int64_t(window.top / 2 + row / 2) * in.chromaPitch + window.left / 2;
    const uint8_t* u = source + in.uOffset + chromaRow;
    const uint8_t* v = source + in.vOffset + chromaRow;
    // Every source pixel of the row is converted once, side by side (a whole-row pass the SIMD
    // forms speed up), and the output picks its columns from there.
    if (identityColumns_ && step == format_.bytesPerPixel) {
        format_.line(luma, u, v, out, Width(window));
        return;
    }
    format_.line(luma, u, v, scratch_.data(), Width(window));
    if (format_.bytesPerPixel == 2)
        PickColumns<uint16_t>(scratch_.data(), columns_, out, step);
    else
        PickColumns<uint32_t>(scratch_.data(), columns_, out, step);
}

ResultCode FResizerYUV_RGB::ConvertStraight(const uint8_t* source, uint8_t* destination)
{
    ObjectLock guard(lock());
    Rect window {};
    if (dirty_ || !source || !destination || !SourceWindowLocked(window))
        return Result::NotConfigured;
    const size_t rowBytes = columns_.size() * size_t(format_.bytesPerPixel);
    // Output rows that share a source row are converted once and copied.
    for (size_t i = 0; i < rowMap_.size(); ++i) {
        uint8_t* row = OutputRowLocked(destination, static_cast<int32_t>(i));
        // Row i - 1 is already written, and equal source rows are neighbours because the map never
        // decreases. Twice the height, for instance, converts every other row and copies the rest.
        if (i > 0 && rowMap_[i] == rowMap_[i - 1])
            std::memcpy(row, OutputRowLocked(destination, static_cast<int32_t>(i - 1)), rowBytes);
        else
            ConvertRowLocked(source, window, rowMap_[i], row, format_.bytesPerPixel);
    }
    return Result::Ok;
}

ResultCode FResizerYUV_RGB::ConvertRotated(const uint8_t* source, uint8_t* destination)
{
    ObjectLock guard(lock());
    Rect window {};
    if (dirty_ || !source || !destination || !SourceWindowLocked(window))
        return Result::NotConfigured;
    const int32_t columns = static_cast<int32_t>(columns_.size());
    const int32_t lines = static_cast<int32_t>(rowMap_.size());
    if (columns == 0)
        return Result::Ok;
    // Picture row y + 1 lies `down` bytes after picture row y.
    const int64_t down = OutputRowLocked(destination, 1) - OutputRowLocked(destination, 0);
    for (int32_t x = 0; x < lines; ++x) {
        // Mode 1 turns counter-clockwise: the top source row fills the left column from the bottom
        // up. Mode -1 turns clockwise: the bottom source row fills the left column from the top
        // down.
        const int32_t row = rowMap_[size_t(mode_ == 1 ? x : lines - 1 - x)];
        uint8_t* first = OutputRowLocked(destination, mode_ == 1 ? columns - 1 : 0) + int64_t(x) * format_.bytesPerPixel;
        ConvertRowLocked(source, window, row, first, mode_ == 1 ? -down : down);
    }
    return Result::Ok;
}

ResultCode FResizerYUV_RGB::Convert(const uint8_t* source, uint8_t* destination)
{
    ObjectLock guard(lock());
    if (!input_ || !output_ || !source || !destination)
        return Result::NotConfigured;
    Rect window {};
    // A crop that misses the picture leaves nothing to show.
    if (!SourceWindowLocked(window))
        return Result::InvalidArgument;
    const int32_t width = outputDescription_.width, height = std::abs(outputDescription_.height);
    if (!BitmapHolds(outputDescription_, width, format_.bytesPerPixel))
        return Result::NotOfThisKind;
    if (width == 0 || height == 0)
        return Result::Ok;
    // Prepare's result can be ignored: the conditions it refuses were all checked above under the
    // same lock.
    if (dirty_ || preparedWidth_ != Width(window) || preparedHeight_ != Height(window))
        Prepare();
    return mode_ == 0 ? ConvertStraight(source, destination) : ConvertRotated(source, destination);
}

std::vector<int32_t> FResizerYUV_RGB::ColumnSequence()
{
    ObjectLock guard(lock());
    return columns_;
}

int32_t FResizerYUV_RGB::TurningMode()
{
    ObjectLock guard(lock());
    return mode_;
}

QuellarVideoFResizerYUV_RGB16::QuellarVideoFResizerYUV_RGB16()
    : FResizerYUV_RGB({13, 16, 2, YUVLineToRGB565, {MediaGuids::SubtypeRGB565, MediaGuids::SubtypeRGB555}})
    , RenderFlagsCheckInterface(ownRefBlock())
    , ClassInfoView(ownRefBlock())
{
}

InterfaceView* QuellarVideoFResizerYUV_RGB16::QueryInterface(InterfaceId id)
{
    if (id == RenderFlagsCheckInterface::kId)
        return static_cast<RenderFlagsCheckInterface*>(this);
    if (InterfaceView* view = AnswerResizerViews(id))
        return view;
    return AnswerClassInfo(id);
}

ResultCode QuellarVideoFResizerYUV_RGB16::CheckRenderFlags(uint32_t flags)
{
    return TurningMode() != 0 && (flags & 0x80000) ? Result::Failed : Result::Ok;
}

// Both subtype slots hold the same id, because CheckOutputSubtype compares against two.
QuellarVideoFResizerYUV_RGB32::QuellarVideoFResizerYUV_RGB32()
    : FResizerYUV_RGB({32, 32, 4, YUVLineToRGB32, {MediaGuids::SubtypeRGB32, MediaGuids::SubtypeRGB32}})
    , ClassInfoView(ownRefBlock())
{
}

InterfaceView* QuellarVideoFResizerYUV_RGB32::QueryInterface(InterfaceId id)
{
    if (InterfaceView* view = AnswerResizerViews(id))
        return view;
    return AnswerClassInfo(id);
}

} // namespace quellar
