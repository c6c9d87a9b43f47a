#include "mediaproc/convert/FConverterYUV_RGB.h"

#include "kernel/services/Create.h"
#include "kernel/services/QuellarServices.h"
#include "os/CpuFeatures.h"

#include <cstdlib>
#include <utility>

namespace quellar {

namespace {

uint32_t ProcessCpuFeatures()
{
    QuellarServices* services = ProcessServices();
    return services ? services->GetCpuFeatures() : 0;
}

// No Wireless MMX or DSP-multiply routines exist for this processor: those slots run the plain
// routines, which compute the reference results.
constexpr YUVRowRoutines kRgb555 {YUVRowPairToRGB555, YUVRowPairToRGB555Rotated};
constexpr YUVRowRoutines kRgb565 {YUVRowPairToRGB565, YUVRowPairToRGB565Rotated};
constexpr YUVRowRoutines kRgb32 {YUVRowPairToRGB32, YUVRowPairToRGB32Rotated};

} // namespace

const YUVRowRoutines& ChooseRowRoutines(uint32_t cpuFeatures, const YUVRowRoutines& wmmx, const YUVRowRoutines& dsp,
    const YUVRowRoutines& plain)
{
    if (cpuFeatures & os::CpuFeatureWmmx)
        return wmmx;
    if (cpuFeatures & os::CpuFeatureDsp)
        return dsp;
    return plain;
}

FConverterYUV_RGB::FConverterYUV_RGB(const Format& format)
    : format_(format)
    , proposals_(Create<QuellarSmartArray>())
{
}

void FConverterYUV_RGB::ClearLocked(Dropped& dropped)
{
    dropped.input = std::move(input_);
    dropped.output = std::move(output_);
    dropped.straight = std::move(straightProposal_);
    picture_ = nullptr;
    if (proposals_)
        proposals_->Clear();
    mode_ = -1;
}

ResultCode FConverterYUV_RGB::SetInputType(MediaFormatInterface* type)
{
    Dropped dropped;
    ObjectLock guard(lock());
    ClearLocked(dropped);
    if (!type)
        return Result::Ok;
    QuellarPtr<VideoFormatInterface> input;
    const ResultCode read = ReadPlanarType(input, type);
    if (read < 0)
        return read;
    const VideoPictureRecord& picture = *input->GetRecord();
    QuellarPtr<MediaTypeInterface> straight = MakeBitmapType(format_.proposedBitCount, picture.width, picture.height,
        picture.orientation, picture.aspectX, picture.aspectY);
    if (!straight || !proposals_ || !ops_ || ops_->VideoFormatRecordOf(straight.get(), &outputDescription_) < 0)
        return Result::NotOfThisKind;
    proposals_->Add(straight.get());
    if (picture.height >= 0) {
        for (int32_t turn : {-1, 1}) {
            const int32_t orientation = static_cast<int32_t>((static_cast<uint32_t>(picture.orientation) + turn) & 3u);
            QuellarPtr<MediaTypeInterface> turned = MakeBitmapType(format_.proposedBitCount, picture.height,
                picture.width, orientation == 3 ? -1 : orientation, picture.aspectY, picture.aspectX);
            if (turned)
                proposals_->Add(turned.get());
        }
    }
    input_ = std::move(input);
    picture_ = input_->GetRecord();
    straightProposal_ = straight;
    output_ = std::move(straight);
    mode_ = 0;
    return Result::Ok;
}

QuellarPtr<MediaFormatInterface>& FConverterYUV_RGB::GetOutputType(QuellarPtr<MediaFormatInterface>& out)
{
    ObjectLock guard(lock());
    out = output_;
    return out;
}

ResultCode FConverterYUV_RGB::SetOutputType(MediaFormatInterface* type)
{
    QuellarPtr<MediaTypeInterface> dropped;
    ObjectLock guard(lock());
    dropped = std::move(output_);
    mode_ = -1;
    if (!input_)
        return Result::NotConfigured;
    if (!type)
        return Result::Ok;
    QuellarPtr<MediaTypeInterface> offered;
    VideoFormatRecord description {};
    if (DescribeBitmapType(offered, &description, type) < 0)
        return Result::NotOfThisKind;
    Guid offeredSubtype {}, proposedSubtype {};
    offered->GetSubType(&offeredSubtype);
    straightProposal_->GetSubType(&proposedSubtype);
    if (!(offeredSubtype == proposedSubtype) || description.bitCount != format_.acceptedBitCount
        || description.compression != Compression::Rgb)
        return Result::NotOfThisKind;
    const Rect& source = description.sourceRect;
    const int64_t absHeight = std::llabs(int64_t(description.height));
    const bool sourceEmpty = int64_t(source.right) - source.left <= 0 || int64_t(source.bottom) - source.top <= 0;
    if (!sourceEmpty
        && !(source.left == 0 && source.top == 0 && source.right == description.width && source.bottom == absHeight))
        return Result::NotOfThisKind;
    const VideoPictureRecord& in = *picture_;
    const int32_t turn = QuarterTurnsBetween(in.orientation, description.orientation);
    int32_t mode = -1;
    if (description.width == in.width && absHeight == std::llabs(int64_t(in.height)) && turn == 0)
        mode = 0;
    else if (description.width == in.height && absHeight == in.width && turn == 3)
        mode = 1;
    else if (description.width == in.height && absHeight == in.width && turn == 1)
        mode = 2;
    if (mode < 0)
        return Result::NotOfThisKind;
    output_ = std::move(offered);
    outputDescription_ = description;
    mode_ = mode;
    return Result::Ok;
}

QuellarPtr<QuellarSmartArray>& FConverterYUV_RGB::GetOutputTypes(QuellarPtr<QuellarSmartArray>& out)
{
    ObjectLock guard(lock());
    out = proposals_;
    return out;
}

int32_t FConverterYUV_RGB::GetOutputSampleSize()
{
    ObjectLock guard(lock());
    return output_ ? outputDescription_.imageSize : 0;
}

ResultCode FConverterYUV_RGB::Convert(const uint8_t* source, uint8_t* destination)
{
    ObjectLock guard(lock());
    if (!input_ || !output_ || mode_ < 0)
        return Result::NotConfigured;
    if (!source || !destination)
        return Result::InvalidArgument;
    const VideoPictureRecord& in = *picture_;
    const int32_t width = in.width;
    const int32_t height = in.height < 0 ? -in.height : in.height;
    const int32_t outputWidth = mode_ == 0 ? width : height;
    if (!BitmapHolds(outputDescription_, outputWidth, format_.bytesPerPixel))
        return Result::NotOfThisKind;

    // The first picture row of a bottom-up bitmap is its last row in memory.
    int64_t stride = outputDescription_.stride;
    uint8_t* start = destination;
    if (outputDescription_.height > 0) {
        start += (int64_t(outputDescription_.height) - 1) * stride;
        stride = -stride;
    }
    const uint8_t* luma = source;
    const uint8_t* u = source + in.uOffset;
    const uint8_t* v = source + in.vOffset;
    int64_t lumaPitch = in.yPitch;
    int64_t chromaPitch = in.chromaPitch;
    const int32_t pairs = height / 2;
    YUVRowPairRoutine routine = format_.routines.turned;
    int64_t step = 2 * format_.bytesPerPixel;
    if (mode_ == 0) {
        routine = format_.routines.straight;
        step = 2 * stride;
    } else if (mode_ == 1) {
        start += (int64_t(width) - 1) * stride;
    } else {
        luma += (int64_t(height) - 1) * lumaPitch;
        u += (int64_t(pairs) - 1) * chromaPitch;
        v += (int64_t(pairs) - 1) * chromaPitch;
        lumaPitch = -lumaPitch;
        chromaPitch = -chromaPitch;
        stride = -stride;
    }
    uint8_t* out = start;
    for (int32_t p = 0; p < pairs; ++p) {
        routine(luma, luma + lumaPitch, u, v, out, static_cast<int32_t>(stride), width, format_.ramps);
        luma += 2 * lumaPitch;
        u += chromaPitch;
        v += chromaPitch;
        out += step;
    }
    return Result::Ok;
}

QuellarVideoFConverterYUV_RGB15::QuellarVideoFConverterYUV_RGB15()
    : FConverterYUV_RGB({0, 0, 2, &YUVRampsRGB555, kRgb555})
    , ClassInfoView(ownRefBlock())
{
}

InterfaceView* QuellarVideoFConverterYUV_RGB15::QueryInterface(InterfaceId id)
{
    if (InterfaceView* view = AnswerConverterViews(id))
        return view;
    return AnswerClassInfo(id);
}

QuellarVideoFConverterYUV_RGB16::QuellarVideoFConverterYUV_RGB16()
    : FConverterYUV_RGB({13, 16, 2, &YUVRampsRGB565, ChooseRowRoutines(ProcessCpuFeatures(), kRgb565, kRgb565, kRgb565)})
    , ClassInfoView(ownRefBlock())
{
}

InterfaceView* QuellarVideoFConverterYUV_RGB16::QueryInterface(InterfaceId id)
{
    if (InterfaceView* view = AnswerConverterViews(id))
        return view;
    return AnswerClassInfo(id);
}

QuellarVideoFConverterYUV_RGB32::QuellarVideoFConverterYUV_RGB32()
    : FConverterYUV_RGB({32, 32, 4, &YUVRampsRGB32, ChooseRowRoutines(ProcessCpuFeatures(), kRgb32, kRgb32, kRgb32)})
    , ClassInfoView(ownRefBlock())
{
}

InterfaceView* QuellarVideoFConverterYUV_RGB32::QueryInterface(InterfaceId id)
{
    if (InterfaceView* view = AnswerConverterViews(id))
        return view;
    return AnswerClassInfo(id);
}

} // namespace quellar
