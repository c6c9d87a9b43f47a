/*
 * Scales planar 4:2:0 pictures to another size, optionally from a crop, with one shared YV12Scaler
 * behind four classes that differ in starting method and class info. SetInputType resets the crop
 * and proposes a default output, and SetOutputType replaces that output and discards the row plan.
 * Convert clips the crop to the picture, copies when the sizes agree and otherwise scales,
 * building the plan on first need and keeping it for later frames. The lock guards the types,
 * rectangles and plan, and functions ending in Locked expect it to be held.
 */
#include "mediaproc/scale/YV12Scalers.h"

#include "kernel/arith/Arithmetic.h"
#include "kernel/services/Create.h"
#include "media/types/PictureGeometry.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace quellar {

namespace {

// Steps and positions are 16.16 values in 32 bits: every side a type may give fits their
// integer part.
static_assert(PictureLimits::kMaxSide < 32768);

// Right and bottom are exclusive, so an empty or inverted rectangle gives zero or less, which
// Convert tests for after clipping.
int32_t Width(const Rect& r) { return r.right - r.left; }
int32_t Height(const Rect& r) { return r.bottom - r.top; }

} // namespace

YV12Scaler::YV12Scaler(int32_t method)
    : YV12ResizerInterface(ownRefBlock())
    , ConverterRectInterface(ownRefBlock())
    , ConverterIdentityInterface(ownRefBlock())
    , method_(method)
{
}

InterfaceView* YV12Scaler::AnswerScalerViews(InterfaceId id)
{
    // The general ids share the YV12ResizerInterface base and so answer with one address. The
    // rectangle and identity views are separate bases with their own addresses, which is why each
    // is cast explicitly.
    switch (id) {
    case VideoConverterInterface::kId:
    case YV12ResizerInterface::kId:
    case VideoConverterInterface::kMediaConverterId:
    case MediaOutputTypeInterface::kId:
    case kAnyInterfaceId:
        return static_cast<YV12ResizerInterface*>(this);
    case ConverterRectInterface::kId:
        return static_cast<ConverterRectInterface*>(this);
    case ConverterIdentityInterface::kId:
        return static_cast<ConverterIdentityInterface*>(this);
    default:
        return AnswerConverterViews(id);
    }
}

ResultCode YV12Scaler::SetInputType(MediaFormatInterface* type)
{
    // Destroyed after the guard, so the old types are released outside the lock.
    QuellarPtr<VideoFormatInterface> droppedInput, droppedDefault, droppedOutput;
    ObjectLock guard(lock());
    // Input and default output are given up before the new type is read; if it is refused, Convert
    // fails until an input is accepted.
    droppedInput = std::move(input_);
    droppedDefault = std::move(defaultOutput_);
    QuellarPtr<VideoFormatInterface> input;
    if (const ResultCode read = ReadScalerType(input, type); read < 0)
        return read;
    const VideoPictureRecord& in = *input->GetRecord();
    input_ = std::move(input);
    inputPicture_ = in;
    // A new input selects the whole picture again, so a crop has to be set after the input type.
    sourceRect_ = {0, 0, in.width, std::abs(in.height)};

    const bool sized = defaultOutputWidth_ > 0;
    VideoPictureRecord proposal {};
    // Without a proposal the input is still accepted; there is just no default output to offer.
    if (!ops_
        || ops_->FillPictureSimple(&proposal, sized ? defaultOutputWidth_ : in.width,
               sized ? defaultOutputHeight_ : std::abs(in.height), in.aspectX, in.aspectY, in.orientation, 0)
            < 0)
        return Result::Ok;
    proposal.avgTimePerFrame = in.avgTimePerFrame;
    // The two chroma planes may come in either order. For a tightly packed 640x480 picture the
    // offsets are 307200 and 384000, and the proposal may have them the other way round from the
    // input. The swapped order is taken only if the whole record then equals the input's, so that
    // an unscaled default keeps the input's layout.
    if (!sized && proposal.uOffset == in.vOffset) {
        VideoPictureRecord swapped = proposal;
        std::swap(swapped.uOffset, swapped.vOffset);
        if (std::memcmp(&swapped, &in, sizeof swapped) == 0)
            proposal = swapped;
    }
    QuellarPtr<VideoFormatInterface> format;
    typeConstructor_->NewVideoFormat(format, &proposal);
    // Kept apart from output_, so GetOutputTypes goes on offering this type after the caller has
    // chosen another.
    defaultOutput_ = format;
    SetOutputTypeLocked(format.get(), droppedOutput);
    return Result::Ok;
}

ResultCode YV12Scaler::SetOutputType(MediaFormatInterface* type)
{
    QuellarPtr<VideoFormatInterface> dropped;
    ObjectLock guard(lock());
    return SetOutputTypeLocked(type, dropped);
}

ResultCode YV12Scaler::SetOutputTypeLocked(MediaFormatInterface* type, QuellarPtr<VideoFormatInterface>& dropped)
{
    // The plan depends on the output size, so it goes together with the old output. This happens
    // before the new type is read: a refused type leaves neither.
    dropped = std::move(output_);
    builtMethod_ = -1;
    plan_ = {};
    QuellarPtr<VideoFormatInterface> output;
    if (const ResultCode read = ReadScalerType(output, type); read < 0)
        return read;
    outputPicture_ = *output->GetRecord();
    output_ = std::move(output);
    return Result::Ok;
}

QuellarPtr<MediaFormatInterface>& YV12Scaler::GetOutputType(QuellarPtr<MediaFormatInterface>& out)
{
    ObjectLock guard(lock());
    out = output_;
    return out;
}

QuellarPtr<QuellarSmartArray>& YV12Scaler::GetOutputTypes(QuellarPtr<QuellarSmartArray>& out)
{
    out = Create<QuellarSmartArray>();
    ObjectLock guard(lock());
    if (out && defaultOutput_)
        out->Add(defaultOutput_.get());
    return out;
}

int32_t YV12Scaler::GetOutputSampleSize()
{
    ObjectLock guard(lock());
    return output_ ? outputPicture_.frameSize : 0;
}

// Changes only the method for the next plan. A plan already built keeps running with its own
// method until it is discarded, for instance by a new output type. Zero selects nearest pixels,
// also on an object that started as linear.
ResultCode YV12Scaler::SetHighQuality(int32_t on)
{
    ObjectLock guard(lock());
    method_ = on ? ScalerMethod::HighQuality : ScalerMethod::Nearest;
    return Result::Ok;
}

// Takes effect at the next SetInputType, which reads these values when it makes its proposal; a
// width of zero or less there means the input's own size.
ResultCode YV12Scaler::SetDefaultOutputSize(int32_t width, int32_t height)
{
    ObjectLock guard(lock());
    defaultOutputWidth_ = width;
    defaultOutputHeight_ = height;
    return Result::Ok;
}

ResultCode YV12Scaler::SetSourceRect(const Rect* rect)
{
    ObjectLock guard(lock());
    if (!rect) {
        sourceRect_ = {0, 0, inputPicture_.width, std::abs(inputPicture_.height)};
        return Result::Ok;
    }
    // An empty or inverted rectangle is refused and the former crop stays in force.
    if (rect->left >= rect->right || rect->top >= rect->bottom)
        return Result::Failed;
    sourceRect_ = *rect;
    return Result::Ok;
}

ResultCode YV12Scaler::SetTargetRect(const Rect* rect)
{
    ObjectLock guard(lock());
    if (!rect) {
        targetRect_ = {};
        return Result::Ok;
    }
    if (rect->left >= rect->right || rect->top >= rect->bottom)
        return Result::Failed;
    targetRect_ = *rect;
    return Result::Ok;
}

// An empty target rectangle, as left by a null one, sets no condition. Otherwise it must have the
// output's size too.
bool YV12Scaler::SizesMatchLocked(const Rect& source) const
{
    const int32_t width = outputPicture_.width, height = std::abs(outputPicture_.height);
    const bool target = Width(targetRect_) > 0 && Height(targetRect_) > 0;
    return Width(source) == width && Height(source) == height
        && (target ? Width(targetRect_) == width && Height(targetRect_) == height : true);
}

// Equal sizes are not enough: pitches and plane offsets must agree as well, since a frame passed
// on unchanged would otherwise be read with the wrong layout.
int32_t YV12Scaler::IsIdentity()
{
    ObjectLock guard(lock());
    const VideoPictureRecord &in = inputPicture_, &out = outputPicture_;
    return input_ && output_ && SizesMatchLocked(sourceRect_) && in.yPitch == out.yPitch
            && in.chromaPitch == out.chromaPitch && in.uOffset == out.uOffset && in.vOffset == out.vOffset
        ? 1
        : 0;
}

ResultCode YV12Scaler::Convert(const uint8_t* source, uint8_t* destination)
{
    ObjectLock guard(lock());
    if (!input_ || !output_ || !source || !destination)
        return Result::Failed;
    // The crop is not compared with the picture when it is set; only its part inside the picture
    // is read.
    const Rect picture {0, 0, inputPicture_.width, std::abs(inputPicture_.height)};
    Rect rect {};
    // A crop from column 100 to 740 of a 640 pixel wide picture shrinks to 540 columns. The
    // clipped rectangle is the one compared and read from here on, so such a crop is scaled to a
    // 640 pixel output, not copied.
    Rect::Intersect(&sourceRect_, &rect, &picture);
    if (Width(rect) <= 0 || Height(rect) <= 0)
        return Result::InvalidArgument;
    if (SizesMatchLocked(rect)) {
        // A plane block starts at column 0, so a crop further right goes row by row.
        if (rect.left == 0 && inputPicture_.yPitch == outputPicture_.yPitch
            && inputPicture_.chromaPitch == outputPicture_.chromaPitch)
            CopyPlanesLocked(source, destination, rect);
        else
            CopyRowsLocked(source, destination, rect);
        return Result::Ok;
    }
    ScaleLocked(source, destination, rect);
    return Result::Ok;
}

// Needs equal pitches, because each plane is copied in one piece with its row padding. The chroma
// offsets may differ, as each plane is placed separately.
void YV12Scaler::CopyPlanesLocked(const uint8_t* source, uint8_t* destination, const Rect& rect) const
{
    const VideoPictureRecord &in = inputPicture_, &out = outputPicture_;
    const int64_t height = std::abs(out.height);
    std::memcpy(destination, source + int64_t(rect.top) * in.yPitch, size_t(height * out.yPitch));
    const int64_t chromaTop = int64_t(rect.top / 2) * in.chromaPitch;
    const size_t chromaBytes = size_t(height / 2 * out.chromaPitch);
    std::memcpy(destination + out.uOffset, source + in.uOffset + chromaTop, chromaBytes);
    std::memcpy(destination + out.vOffset, source + in.vOffset + chromaTop, chromaBytes);
}

void YV12Scaler::CopyRowsLocked(const uint8_t* source, uint8_t* destination, const Rect& rect) const
{
    const VideoPictureRecord &in = inputPicture_, &out = outputPicture_;
    auto copy = [](const uint8_t* from, int64_t fromPitch, uint8_t* to, int64_t toPitch, const Rect& r) {
        from += int64_t(r.top) * fromPitch + r.left;
        for (int32_t y = r.top; y < r.bottom; ++y, from += fromPitch, to += toPitch)
            std::memcpy(to, from, size_t(Width(r)));
    };
    copy(source, in.yPitch, destination, out.yPitch, rect);
    // The right edge is the halved left edge plus half the width, not half the right edge. For
    // columns 1 to 4 this gives one chroma column, where 4 / 2 - 1 / 2 would give two and exceed
    // half the output width.
    const Rect half {rect.left / 2, rect.top / 2, rect.left / 2 + Width(rect) / 2, rect.top / 2 + Height(rect) / 2};
    copy(source + in.uOffset, in.chromaPitch, destination + out.uOffset, out.chromaPitch, half);
    copy(source + in.vOffset, in.chromaPitch, destination + out.vOffset, out.chromaPitch, half);
}

void YV12Scaler::BuildLocked(const Rect& rect, int32_t outputWidth)
{
    const int32_t chromaWidth = outputWidth / 2;
    // The step comes from the chroma widths and serves luma as well, whose row runs the same
    // pattern twice. A crop of 640 columns scaled to 320 gives 320 * 65536 / 160 = 131072, two
    // source pixels per output pixel.
    const int32_t step = static_cast<int32_t>(MulDiv(Width(rect) / 2, 65536, chromaWidth));
    // The high quality scaler gets sizes with each call and needs no columns or taps, so its plan
    // only records the method and the common values.
    if (method_ == ScalerMethod::HighQuality) {
        plan_ = {};
        plan_.method = method_;
    } else {
        const YV12RowPattern pattern(chromaWidth, step, method_ == ScalerMethod::Nearest);
        // The available widths run from the crop's left edge to the edge of the picture, so taps
        // may reach past the crop but not past the picture.
        plan_ = YV12RowPlan::Build(method_, pattern, inputPicture_.width - rect.left,
            inputPicture_.width / 2 - rect.left / 2);
    }
    plan_.outputWidth = outputWidth;
    // Also derived from chroma rows and used for all three planes: 480 rows scaled to 240 give 240
    // * 65536 / 120 = 131072.
    plan_.verticalStep = static_cast<int32_t>(
        MulDiv(rect.bottom / 2 - rect.top / 2, 65536, std::abs(outputPicture_.height) / 2));
    builtMethod_ = method_;
}

void YV12Scaler::ScaleLocked(const uint8_t* source, uint8_t* destination, const Rect& rect)
{
    const VideoPictureRecord &in = inputPicture_, &out = outputPicture_;
    // One group makes four chroma and eight luma pixels, so only multiples of eight are scaled: of
    // 100 columns 96 are, and FillRemainderLocked supplies the other four.
    const int32_t scaledWidth = out.width / 8 * 8;
    const int32_t height = std::abs(out.height);
    // A plan built for a crop further left would read past the picture with this one.
    if (builtMethod_ >= 0 && builtMethod_ != ScalerMethod::HighQuality
        && (rect.left + plan_.lumaReach > in.width || rect.left / 2 + plan_.chromaReach > in.width / 2))
        builtMethod_ = -1;
    if (builtMethod_ < 0)
        BuildLocked(rect, scaledWidth);

    const int32_t inHeight = std::abs(in.height);
    // The source pointers start at the crop's left column but at row 0 of the plane. The crop's
    // top goes into firstRow, because SourceRow clamps against the rows of the whole plane.
    const YV12PlanePass passes[3] = {
        {source + rect.left, in.yPitch, inHeight, rect.top, destination, out.yPitch, height},
        {source + in.uOffset + rect.left / 2, in.chromaPitch, inHeight / 2, rect.top / 2,
            destination + out.uOffset, out.chromaPitch, height / 2},
        {source + in.vOffset + rect.left / 2, in.chromaPitch, inHeight / 2, rect.top / 2,
            destination + out.vOffset, out.chromaPitch, height / 2},
    };
    if (scaledWidth > 0) {
        // Goes by the method the plan was built for, not by method_, since the plan holds either
        // columns or taps and SetHighQuality may have changed method_ since.
        switch (builtMethod_) {
        case ScalerMethod::Nearest:
            RunNearestRows(plan_.lumaColumns, plan_.verticalStep, passes[0]);
            RunNearestRows(plan_.chromaColumns, plan_.verticalStep, passes[1]);
            RunNearestRows(plan_.chromaColumns, plan_.verticalStep, passes[2]);
            break;
        case ScalerMethod::Linear:
            RunLinearRows(plan_.lumaTaps, plan_.verticalStep, passes[0]);
            RunLinearRows(plan_.chromaTaps, plan_.verticalStep, passes[1]);
            RunLinearRows(plan_.chromaTaps, plan_.verticalStep, passes[2]);
            break;
        default: {
            const int32_t chromaRows = rect.bottom / 2 - rect.top / 2;
            // This scaler is handed the crop as a picture of its own, so the top row is added to
            // the pointer here instead of passing through firstRow.
            highQuality_.Scale({passes[0].source + int64_t(rect.top) * in.yPitch, in.yPitch, Width(rect), Height(rect)},
                passes[0].destination, out.yPitch, scaledWidth, height);
            for (int32_t plane = 1; plane < 3; ++plane)
                highQuality_.Scale({passes[plane].source + int64_t(rect.top / 2) * in.chromaPitch, in.chromaPitch,
                                       Width(rect) / 2, chromaRows},
                    passes[plane].destination, out.chromaPitch, scaledWidth / 2, height / 2);
            break;
        }
        }
    }
    // Also needed when nothing was scaled: an output narrower than eight pixels is filled here
    // completely.
    FillRemainderLocked(destination, scaledWidth);
}

void YV12Scaler::FillRemainderLocked(uint8_t* destination, int32_t scaledWidth) const
{
    const VideoPictureRecord& out = outputPicture_;
    const int32_t height = std::abs(out.height);
    if (scaledWidth == out.width)
        return;
    // Columns past the last whole group repeat the last scaled column; a row without groups
    // is black.
    auto fill = [scaledWidth](uint8_t* plane, int64_t pitch, int32_t rows, int32_t from, int32_t to, uint8_t blank) {
        for (int32_t y = 0; y < rows; ++y) {
            uint8_t* row = plane + y * pitch;
            std::memset(row + from, scaledWidth > 0 ? row[from - 1] : blank, size_t(to - from));
        }
    };
    // With 100 columns, luma 96 to 99 repeat column 95 and chroma 48 and 49 repeat column 47. For
    // rows without groups, 0 in luma and 0x80, the neutral chroma value, make black.
    fill(destination, out.yPitch, height, scaledWidth, out.width, 0);
    fill(destination + out.uOffset, out.chromaPitch, height / 2, scaledWidth / 2, out.width / 2, 0x80);
    fill(destination + out.vOffset, out.chromaPitch, height / 2, scaledWidth / 2, out.width / 2, 0x80);
}

// The method passed here and in the constructors below is only a starting value, which
// SetHighQuality can change later.
QuellarVideoResizerYV12_YV12_Nearest::QuellarVideoResizerYV12_YV12_Nearest()
    : YV12Scaler(ScalerMethod::Nearest)
    , ClassInfoView(ownRefBlock())
{
}

// The scaler's views are asked first, and class info answers only the ids they leave open. The
// other three classes use the same order.
InterfaceView* QuellarVideoResizerYV12_YV12_Nearest::QueryInterface(InterfaceId id)
{
    if (InterfaceView* view = AnswerScalerViews(id))
        return view;
    return AnswerClassInfo(id);
}

QuellarVideoResizerYV12_YV12_Linear::QuellarVideoResizerYV12_YV12_Linear()
    : YV12Scaler(ScalerMethod::Linear)
    , ClassInfoView(ownRefBlock())
{
}

InterfaceView* QuellarVideoResizerYV12_YV12_Linear::QueryInterface(InterfaceId id)
{
    if (InterfaceView* view = AnswerScalerViews(id))
        return view;
    return AnswerClassInfo(id);
}

QuellarVideoResizerYV12_YV12_Cubic::QuellarVideoResizerYV12_YV12_Cubic()
    : YV12Scaler(ScalerMethod::HighQuality)
    , ClassInfoView(ownRefBlock())
{
}

InterfaceView* QuellarVideoResizerYV12_YV12_Cubic::QueryInterface(InterfaceId id)
{
    if (InterfaceView* view = AnswerScalerViews(id))
        return view;
    return AnswerClassInfo(id);
}

// Starts with the same method as the Cubic class, so both scale alike until SetHighQuality is
// called.
QuellarVideoResizerYV12_YV12_Resizer::QuellarVideoResizerYV12_YV12_Resizer()
    : YV12Scaler(ScalerMethod::HighQuality)
    , ClassInfoView(ownRefBlock())
{
}

InterfaceView* QuellarVideoResizerYV12_YV12_Resizer::QueryInterface(InterfaceId id)
{
    if (InterfaceView* view = AnswerScalerViews(id))
        return view;
    return AnswerClassInfo(id);
}

} // namespace quellar
