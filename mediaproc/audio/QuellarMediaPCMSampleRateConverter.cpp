/*
 * Resamples interleaved 16-bit frames by averaging four input frames, picked at evenly spaced
 * positions, for every output frame. SetOutputType accepts a rate once the input type is known,
 * OutputFrames turns an input length into an output length, and ConvertFrames uses that length to
 * run Resample for the channel count. GetFrameGranularity gives the block length at which that
 * division leaves no remainder.
 */
#include "mediaproc/audio/QuellarMediaPCMSampleRateConverter.h"

#include <algorithm>
#include <limits>
#include <numeric>

namespace quellar {

namespace {

// One output frame: per channel the mean of the four frames, dividing toward zero.
template<int32_t C>
inline void Average(const uint8_t* a, const uint8_t* b, const uint8_t* c, const uint8_t* d, uint8_t* out)
{
    for (int32_t k = 0; k < C; ++k) {
        const int32_t sum = LoadPcm16(a + 2 * k) + LoadPcm16(b + 2 * k) + LoadPcm16(c + 2 * k) + LoadPcm16(d + 2 * k);
        // The shift alone rounds down, so negative sums are raised by 3 first: -5 becomes -2 >> 2
        // = -1, where -5 >> 2 would be -2.
        StorePcm16(out + 2 * k, (sum < 0 ? sum + 3 : sum) >> 2);
    }
}

// The n output frames of C channels. Sub-sample i sits at input frame (i x step) >> 12, except
// the very last, which takes its exact position instead of the accumulated one.
template<int32_t C>
void Resample(const uint8_t* source, int64_t frames, int64_t n, uint8_t* destination)
{
    constexpr int64_t kFrameBytes = 2 * C;
    // A quarter of an output frame, measured in input frames with 12 fraction bits; n must not be
    // 0. Two frames into one give a step of 2048 and pick frames 0, 0, 1 and 1. Truncating the
    // step makes positions lag and not run ahead, so they stay inside the source.
    const int64_t step = 1024 * frames / n;
    // ((4096 n - 1024) x frames / n) >> 12, without the product that could leave 64 bits.
    const int64_t lastIndex = (4096 * frames - (1024 * frames + n - 1) / n) >> 12;
    int64_t position = 0;
    for (int64_t j = 0; j < n; ++j, position += 4 * step, destination += kFrameBytes) {
        const uint8_t* a = source + (position >> 12) * kFrameBytes;
        const uint8_t* b = source + ((position + step) >> 12) * kFrameBytes;
        const uint8_t* c = source + ((position + 2 * step) >> 12) * kFrameBytes;
        const uint8_t* d = source + (j == n - 1 ? lastIndex : (position + 3 * step) >> 12) * kFrameBytes;
        Average<C>(a, b, c, d, destination);
    }
}

} // namespace

QuellarMediaPCMSampleRateConverter::QuellarMediaPCMSampleRateConverter()
    : ClassInfoView(ownRefBlock())
{
}

InterfaceView* QuellarMediaPCMSampleRateConverter::QueryInterface(InterfaceId id)
{
    if (InterfaceView* view = AnswerConverterViews(id, PcmConverterIds::SampleRate))
        return view;
    return AnswerClassInfo(id);
}

ResultCode QuellarMediaPCMSampleRateConverter::SetInputType(MediaFormatInterface* type)
{
    return AcceptPcm16Input(type);
}

ResultCode QuellarMediaPCMSampleRateConverter::SetOutputType(MediaFormatInterface* type)
{
    AudioFormatRecord record;
    if (!ReadAudioType(type, &record))
        return Result::Failed;
    ObjectLock guard(lock());
    const uint32_t in = input_.samplesPerSec;
    const uint32_t out = record.samplesPerSec;
    // The zero tests come before the divisions they protect. One of the two whole quotients is 0
    // unless the rates are equal: 8000 to 48000 gives 6 and 0, so 6 is compared with the limit.
    if (!inputSet_ || record.bitsPerSample != 16 || record.channels != input_.channels || in == 0 || out == 0
        || std::max(out / in, in / out) >= kRatioLimit)
        return Result::Failed;
    AcceptOutput(Pcm16Format(out, record.channels), in == out);
    return Result::Ok;
}

QuellarPtr<QuellarSmartArray>& QuellarMediaPCMSampleRateConverter::Offers(QuellarPtr<QuellarSmartArray>& out)
{
    auto at = [this](uint32_t rate) {
        AudioFormatRecord offer = input_;
        offer.samplesPerSec = rate;
        return offer;
    };
    return MakeOffers(out, {at(8000), at(11025), at(22050), at(44100), at(48000)});
}

int64_t QuellarMediaPCMSampleRateConverter::OutputFrames(int32_t frames)
{
    // The product is formed in 64 bits and the quotient cut: from 44100 to 48000 Hz, 147 frames
    // give exactly 160, but 100 frames give 108. SetOutputType has already refused an input rate
    // of 0.
    return int64_t(output_.samplesPerSec) * frames / input_.samplesPerSec;
}

int32_t QuellarMediaPCMSampleRateConverter::GetFrameGranularity()
{
    ObjectLock guard(lock());
    if (!inputSet_ || !outputSet_)
        return 0;
    // The smallest input block that gives a whole number of output frames: 44100 to 48000 has a
    // common divisor of 300, so 147.
    const uint32_t granularity = input_.samplesPerSec / std::gcd(input_.samplesPerSec, output_.samplesPerSec);
    return static_cast<int32_t>(std::min<uint32_t>(granularity, std::numeric_limits<int32_t>::max()));
}

ResultCode QuellarMediaPCMSampleRateConverter::ConvertFrames(const uint8_t* source, int32_t frames,
    uint8_t* destination)
{
    const int64_t n = OutputFrames(frames);
    // Too few frames for one output frame: there is nothing to write.
    if (n == 0)
        return Result::Ok;
    switch (input_.channels) {
    case 1:
        Resample<1>(source, frames, n, destination);
        return Result::Ok;
    case 2:
        Resample<2>(source, frames, n, destination);
        return Result::Ok;
    case 4:
        Resample<4>(source, frames, n, destination);
        return Result::Ok;
    case 6:
        Resample<6>(source, frames, n, destination);
        return Result::Ok;
    default:
        return Result::Failed;
    }
}

} // namespace quellar
