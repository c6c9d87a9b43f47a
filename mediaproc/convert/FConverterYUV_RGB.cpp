/*
 * Converts planar 4:2:0 pictures to RGB555, RGB565 or RGB32 bitmaps, taking two luma rows and one
 * row of each chroma plane at a time. ModeFor reduces a pair of types to a mode: 0 straight, 1 or
 * 2 turned, -1 refused. Convert turns that mode into start addresses, signed pitches and a row
 * routine, so that one loop serves all three. The concrete classes add no conversion code; they
 * hand the constructor a Format with the bit counts, pixel size, ramps and routines.
 */
#include "mediaproc/convert/FConverterYUV_RGB.h"

#include "kernel/services/Create.h"
#include "kernel/services/QuellarServices.h"
#include "os/CpuFeatures.h"

#include <cstdlib>
#include <utility>

namespace quellar {

namespace {

// Without process services no feature is reported, and ChooseRowRoutines falls through to the
// plain set.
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

// Wireless MMX is tested first, so a processor with both flags gets that set. The result refers to
// one of the arguments, which must outlive its use; the constructors below pass namespace
// constants and copy the result into Format.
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
    : YUVToRGBConverter({format.proposedBitCount, format.acceptedBitCount, true, Result::NotOfThisKind})
    , format_(format)
{
}

int32_t FConverterYUV_RGB::ModeFor(const VideoFormatRecord& output, const VideoPictureRecord& input)
{
    const Rect& source = output.sourceRect;
    const int64_t height = std::llabs(int64_t(output.height));
    // An empty source rectangle is accepted; any other must cover the whole bitmap, since Convert
    // does no cropping.
    const bool sourceEmpty = int64_t(source.right) - source.left <= 0 || int64_t(source.bottom) - source.top <= 0;
    if (!sourceEmpty && !(source.left == 0 && source.top == 0 && source.right == output.width && source.bottom == height))
        return -1;
    // For a 320x240 input, a 240x320 output gives mode 1 at three quarter turns and mode 2 at one.
    // A square picture passes every size test, so there the turn alone decides.
    const int32_t turn = QuarterTurnsBetween(input.orientation, output.orientation);
    if (output.width == input.width && height == std::llabs(int64_t(input.height)) && turn == 0)
        return 0;
    if (output.width == input.height && height == input.width && turn == 3)
        return 1;
    if (output.width == input.height && height == input.width && turn == 1)
        return 2;
    return -1;
}

ResultCode FConverterYUV_RGB::Convert(const uint8_t* source, uint8_t* destination)
{
    // Held to the end, because in and output below are references to shared state.
    ObjectLock guard(lock());
    if (!ConfiguredLocked())
        return Result::NotConfigured;
    if (!source || !destination)
        return Result::InvalidArgument;
    const VideoPictureRecord& in = InputLocked();
    const VideoFormatRecord& output = OutputLocked();
    const int32_t mode = ModeLocked();
    const int32_t width = in.width;
    const int32_t height = in.height < 0 ? -in.height : in.height;
    // A turned picture has as many pixels in an output row as the source has rows.
    const int32_t outputWidth = mode == 0 ? width : height;
    if (!BitmapHolds(output, outputWidth, format_.bytesPerPixel))
        return Result::NotOfThisKind;

    // The first picture row of a bottom-up bitmap is its last row in memory.
    int64_t stride = output.stride;
    uint8_t* start = destination;
    if (output.height > 0) {
        // With 240 rows and a stride of 640, start moves 239 * 640 = 152960 bytes and the stride
        // becomes -640. From here on, adding stride moves down the picture in either row order.
        start += (int64_t(output.height) - 1) * stride;
        stride = -stride;
    }
    const uint8_t* luma = source;
    const uint8_t* u = source + in.uOffset;
    const uint8_t* v = source + in.vOffset;
    int64_t lumaPitch = in.yPitch;
    int64_t chromaPitch = in.chromaPitch;
    const int32_t pairs = height / 2;
    YUVRowPairRoutine routine = format_.routines.turned;
    // Turned, a pair of luma rows fills two output columns, so the next pair starts two pixels
    // further on; straight, it starts two rows further down.
    int64_t step = 2 * format_.bytesPerPixel;
    if (mode == 0) {
        routine = format_.routines.straight;
        step = 2 * stride;
    } else if (mode == 1) {
        // Mode 1 sends the first source rows to the left columns, starting at the bottom picture
        // row; the turned output has `width` rows.
        start += (int64_t(width) - 1) * stride;
    } else {
        // Mode 2 reads the source from its last rows upward and starts at the top picture row.
        // Negating the stride makes the same turned routine walk its columns the other way.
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
