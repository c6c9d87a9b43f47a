/*
 * Converts a planar 4:2:0 picture to 32-bit RGB through clamp tables computed at compile time.
 * Convert checks the state, packs pointers, size and a signed stride into SliceArguments, and
 * passes itself as the job to the slice service, which runs RunSlice for the two halves. The
 * slices share only data they read and write separate rows. ModeFor admits only equal size and
 * orientation, which is why RunSlice neither scales nor turns.
 */
#include "mediaproc/convert/QuellarVideoConverterYUV_RGB32.h"

#include "kernel/services/Create.h"
#include "mediaproc/convert/YUVColour.h"

#include <cstdlib>
#include <cstring>
#include <utility>

namespace quellar {

namespace {

// Luma plus a chroma term lies in -237 .. 458; clamped to 0 .. 255, each channel already in its
// place in the pixel, so that a pixel is three look-ups and two ORs.
constexpr int32_t kClampLowest = -240;
// The entries cover -240 .. 463, slightly more than the range above, so the look-ups need no
// bounds test.
constexpr size_t kClampEntries = 704;
inline constexpr ChannelRamps<uint32_t, kClampEntries> kClampRamps = [] {
    ChannelRamps<uint32_t, kClampEntries> ramps {};
    for (size_t i = 0; i < kClampEntries; ++i) {
        // Entry 240 holds value 0 and entry 495 holds 255; the entries outside them repeat those
        // two ends.
        const int32_t value = static_cast<int32_t>(i) + kClampLowest;
        const uint32_t clamped = static_cast<uint32_t>(value < 0 ? 0 : (value > 255 ? 255 : value));
        ramps.blue[i] = clamped;
        ramps.green[i] = clamped << 8;
        ramps.red[i] = clamped << 16;
    }
    return ramps;
}();

} // namespace

QuellarVideoConverterYUV_RGB32::QuellarVideoConverterYUV_RGB32()
    : YUVToRGBConverter({32, 32, false, Result::NotThisDriver})
    , ClassInfoView(ownRefBlock())
    , slices_(Create<HyperThreadingEmulation>())
{
}

InterfaceView* QuellarVideoConverterYUV_RGB32::QueryInterface(InterfaceId id)
{
    if (InterfaceView* view = AnswerConverterViews(id))
        return view;
    return AnswerClassInfo(id);
}

int32_t QuellarVideoConverterYUV_RGB32::ModeFor(const VideoFormatRecord& output, const VideoPictureRecord& input)
{
    // Heights are compared without their sign, which tells only the row order.
    const bool sameSize = output.width == input.width
        && std::llabs(int64_t(output.height)) == std::llabs(int64_t(input.height));
    return sameSize && QuarterTurnsBetween(input.orientation, output.orientation) == 0 ? 0 : -1;
}

ResultCode QuellarVideoConverterYUV_RGB32::Convert(const uint8_t* source, uint8_t* destination)
{
    ObjectLock guard(lock());
    if (!ConfiguredLocked())
        return Result::NotConfigured;
    if (!source || !destination)
        return Result::InvalidArgument;
    // The service is created in the constructor, which returns no result code, so a failure is
    // reported here.
    if (!slices_)
        return Result::Failed;
    const VideoPictureRecord* picture = &InputLocked();
    const VideoFormatRecord& output = OutputLocked();
    if (!BitmapHolds(output, picture->width, 4))
        return Result::NotOfThisKind;
    SliceArguments arguments {picture, destination, source, output.width,
        static_cast<int32_t>(std::llabs(int64_t(output.height))), output.stride};
    // The first picture row of a bottom-up bitmap is its last row in memory.
    if (output.height > 0) {
        arguments.destination += (int64_t(arguments.height) - 1) * arguments.stride;
        arguments.stride = -arguments.stride;
    }
    // The arguments live on this stack frame, so the job relies on Run returning only when both
    // slices are done. RunSlice takes no lock itself; this call holds it.
    return slices_->Run(2, this, &arguments);
}

ResultCode QuellarVideoConverterYUV_RGB32::RunSlice(int32_t index, void* argument)
{
    const SliceArguments& a = *static_cast<const SliceArguments*>(argument);
    const VideoPictureRecord& in = *a.picture;
    // With 240 rows, slice 0 takes pairs 0 to 59 and slice 1 pairs 60 to 119. Slice 1 also takes
    // the remainder: of 6 rows, slice 0 does one pair and slice 1 two.
    const int32_t quarter = a.height / 4;
    const int32_t first = index == 0 ? 0 : quarter;
    const int32_t end = index == 0 ? quarter : a.height / 2;
    for (int32_t p = first; p < end; ++p) {
        const uint8_t* luma0 = a.source + int64_t(2 * p) * in.yPitch;
        const uint8_t* luma1 = luma0 + in.yPitch;
        const uint8_t* u = a.source + in.uOffset + int64_t(p) * in.chromaPitch;
        const uint8_t* v = a.source + in.vOffset + int64_t(p) * in.chromaPitch;
        uint8_t* row0 = a.destination + int64_t(2 * p) * a.stride;
        uint8_t* row1 = row0 + a.stride;
        for (int32_t c = 0; c < a.width / 2; ++c) {
            const int32_t du = u[c] - 128;
            const int32_t dv = v[c] - 128;
            // Each pointer is shifted so that a raw luma value indexes it directly, with the luma
            // offset of 16 already taken off. With u = v = 128, y = 16 reads entry 240, value 0,
            // and y = 235 gives 219 in each channel. The chroma terms are worked out once for the
            // four pixels that share them.
            const uint32_t* blue = kClampRamps.blue.data() - kClampLowest + (28370 * du) / 16384 - 16;
            const uint32_t* green = kClampRamps.green.data() - kClampLowest - 16 - (5498 * du + 11436 * dv) / 16384;
            const uint32_t* red = kClampRamps.red.data() - kClampLowest + (22487 * dv) / 16384 - 16;
            const auto pixel = [&](int32_t y) { return blue[y] | green[y] | red[y]; };
            // The left pixel sits in the low half, which comes first in memory on a little-endian
            // processor. Copying with memcpy puts no alignment demand on the rows.
            const uint64_t top = pixel(luma0[2 * c]) | uint64_t(pixel(luma0[2 * c + 1])) << 32;
            const uint64_t bottom = pixel(luma1[2 * c]) | uint64_t(pixel(luma1[2 * c + 1])) << 32;
            std::memcpy(row0 + 8 * c, &top, 8);
            std::memcpy(row1 + 8 * c, &bottom, 8);
        }
    }
    return Result::Ok;
}

} // namespace quellar
