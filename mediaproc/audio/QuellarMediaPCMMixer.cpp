/*
 * Remixes interleaved 16-bit frames from one channel count to another at the same rate.
 * SetInputType and SetOutputType fix the two counts, and ConvertFrames picks the kernel for that
 * pair, which MixFrames applies frame by frame with saturation. The kernels keep no memory, except
 * that stereo to mono consults StereoCancels, whose running levels last from call to call until a
 * new input type is accepted.
 */
#include "mediaproc/audio/QuellarMediaPCMMixer.h"

#include <algorithm>
#include <array>
#include <cstdlib>

namespace quellar {

namespace {

// Sums of up to three samples leave the 16-bit range; a wrapped sample is a loud click.
inline void StoreSaturated(uint8_t* at, int32_t value)
{
    StorePcm16(at, std::clamp(value, -32768, 32767));
}

// One input frame; samples are read where they lie, so the kernels keep their values in
// registers.
struct Frame {
    const uint8_t* at;
    int32_t operator[](int32_t channel) const { return LoadPcm16(at + 2 * channel); }
};

template<int32_t N>
using Mixed = std::array<int32_t, N>;

// Runs `mix` over every frame: it maps one frame of `In` samples to `Out` output samples.
template<int32_t In, int32_t Out, typename Mix>
void MixFrames(const uint8_t* source, int32_t frames, uint8_t* destination, Mix mix)
{
    for (int32_t n = 0; n < frames; ++n) {
        // The whole output frame is computed before its first sample is stored, so a kernel with
        // no more outputs than inputs can also work in place.
        const Mixed<Out> d = mix(Frame {source});
        for (int32_t c = 0; c < Out; ++c)
            StoreSaturated(destination + 2 * c, d[c]);
        source += 2 * In;
        destination += 2 * Out;
    }
}

} // namespace

QuellarMediaPCMMixer::QuellarMediaPCMMixer()
    : ClassInfoView(ownRefBlock())
{
}

InterfaceView* QuellarMediaPCMMixer::QueryInterface(InterfaceId id)
{
    if (InterfaceView* view = AnswerConverterViews(id, PcmConverterIds::Mixer))
        return view;
    return AnswerClassInfo(id);
}

ResultCode QuellarMediaPCMMixer::SetInputType(MediaFormatInterface* type)
{
    ObjectLock guard(lock());
    // The lock spans both steps, so the new format and the cleared levels appear together; a
    // refused type leaves the levels as they were.
    const ResultCode result = AcceptPcm16Input(type);
    if (result >= 0)
        sumLevel_ = differenceLevel_ = 0;
    return result;
}

ResultCode QuellarMediaPCMMixer::SetOutputType(MediaFormatInterface* type)
{
    AudioFormatRecord record;
    if (!ReadAudioType(type, &record))
        return Result::Failed;
    ObjectLock guard(lock());
    if (!inputSet_ || record.bitsPerSample != 16 || record.samplesPerSec != input_.samplesPerSec
        || !IsPcmChannelCount(record.channels))
        return Result::Failed;
    // The last argument tells that the counts are equal, a pair for which ConvertFrames has no
    // kernel.
    AcceptOutput(Pcm16Format(record.samplesPerSec, record.channels), record.channels == input_.channels);
    return Result::Ok;
}

QuellarPtr<QuellarSmartArray>& QuellarMediaPCMMixer::Offers(QuellarPtr<QuellarSmartArray>& out)
{
    const uint32_t rate = input_.samplesPerSec;
    return MakeOffers(out, {Pcm16Format(rate, 1), Pcm16Format(rate, 2), Pcm16Format(rate, 4), Pcm16Format(rate, 6)});
}

// Compares the smoothed sum of |L + R| with a quarter of the smoothed sum of |L| + |R|, which is
// what differenceLevel_ holds. For 100 frames of 1000 and -1000 after a reset the levels become 0
// and 50000, and 0 < 12500 answers true. Silence gives 0 < 0, so false.
bool QuellarMediaPCMMixer::StereoCancels(const uint8_t* source, int32_t frames)
{
    int64_t difference = 0;
    int64_t sum = 0;
    for (int32_t n = 0; n < frames; ++n, source += 4) {
        const int32_t left = LoadPcm16(source);
        const int32_t right = LoadPcm16(source + 2);
        difference += std::abs(left) + std::abs(right);
        sum += std::abs(left + right);
    }
    // Each call weighs a quarter against the past, so one odd block does not flip the choice. From
    // equal levels of 200000, inverted blocks of the same loudness take sumLevel_ below 50000 only
    // at the fifth call.
    sumLevel_ = (3 * sumLevel_ + sum) / 4;
    differenceLevel_ = (3 * differenceLevel_ + difference) / 4;
    return sumLevel_ < differenceLevel_ / 4;
}

ResultCode QuellarMediaPCMMixer::ConvertFrames(const uint8_t* source, int32_t frames, uint8_t* destination)
{
    const uint8_t* in = source;
    uint8_t* out = destination;
    // The input count is the tens digit and the output count the units digit: six channels to two
    // is 62.
    switch (input_.channels * 10 + output_.channels) {
    case 12:
        MixFrames<1, 2>(in, frames, out, [](Frame s) { return Mixed<2> {s[0], s[0]}; });
        break;
    case 14:
        MixFrames<1, 4>(in, frames, out, [](Frame s) { return Mixed<4> {s[0], s[0], s[0] >> 1, s[0] >> 1}; });
        break;
    // The low-frequency slot, index 3, is written as silence whenever six channels are made from
    // fewer.
    case 16:
        MixFrames<1, 6>(in, frames, out, [](Frame s) { return Mixed<6> {s[0], s[0], s[0], 0, s[0] >> 1, s[0] >> 1}; });
        break;
    case 21:
        // StereoCancels updates the levels, so it must run exactly once per call. For 1000 and
        // -1000 the difference kernel gives 1000 where the sum would give 0.
        if (StereoCancels(in, frames))
            MixFrames<2, 1>(in, frames, out, [](Frame s) { return Mixed<1> {(s[0] - s[1]) >> 1}; });
        else
            MixFrames<2, 1>(in, frames, out, [](Frame s) { return Mixed<1> {(s[0] + s[1]) >> 1}; });
        break;
    case 24:
        MixFrames<2, 4>(in, frames, out, [](Frame s) { return Mixed<4> {s[0], s[1], s[0] >> 1, s[1] >> 1}; });
        break;
    case 26:
        MixFrames<2, 6>(in, frames, out, [](Frame s) { return Mixed<6> {s[0], s[1], (s[0] + s[1]) >> 1, 0, s[0] >> 1, s[1] >> 1}; });
        break;
    case 41:
        MixFrames<4, 1>(in, frames, out, [](Frame s) { return Mixed<1> {(s[0] + s[1] + s[2] + s[3]) >> 2}; });
        break;
    // Front and rear are added at full level, so 20000 + 20000 relies on the saturation and is
    // stored as 32767.
    case 42:
        MixFrames<4, 2>(in, frames, out, [](Frame s) { return Mixed<2> {s[0] + s[2], s[1] + s[3]}; });
        break;
    // The centre takes half the front sum and an eighth of the rear sum: with 8000 in every input
    // it is 8000 + 2000 = 10000.
    case 46:
        MixFrames<4, 6>(in, frames, out, [](Frame s) { return Mixed<6> {s[0], s[1], ((s[2] + s[3]) >> 3) + ((s[0] + s[1]) >> 1), 0, s[2], s[3]}; });
        break;
    // Six channels: front left, front right, centre, low frequency, rear left, rear right; the
    // centre carries half the low-frequency channel.
    case 61:
        MixFrames<6, 1>(in, frames, out, [](Frame s) {
            const int32_t c = s[2] + (s[3] >> 1);
            return Mixed<1> {(c >> 1) + ((s[4] + s[5]) >> 2) + ((s[0] + s[1]) >> 1)};
        });
        break;
    // With 8000 in every input, c is 12000 and each output is 8000 + 6000 + 4000 = 18000.
    case 62:
        MixFrames<6, 2>(in, frames, out, [](Frame s) {
            const int32_t c = s[2] + (s[3] >> 1);
            return Mixed<2> {s[0] + (c >> 1) + (s[4] >> 1), s[1] + (c >> 1) + (s[5] >> 1)};
        });
        break;
    case 64:
        MixFrames<6, 4>(in, frames, out, [](Frame s) {
            const int32_t c = s[2] + (s[3] >> 1);
            return Mixed<4> {s[0] + (c >> 1), s[1] + (c >> 1), s[4] + (c >> 2), s[5] + (c >> 2)};
        });
        break;
    default:
        // No kernel for this pair (an input of 3 or 5 channels): nothing is written, and the
        // caller must not pass the buffer on as converted.
        return Result::Failed;
    }
    return Result::Ok;
}

} // namespace quellar
