/*
 * Filters 16-bit PCM through ten parallel band-pass sections and adds a quarter of the dry signal,
 * in integer arithmetic. SetInputType designs the bands for the sample rate; SetBand only stores a
 * value and marks the gains stale. The next Convert lets RecomputeGains fold the values into the
 * coefficients before FilterChannel runs on each channel. The filter histories carry over between
 * Convert calls so that blocks join, until a recomputation clears them.
 */
#include "mediaproc/audio/QuellarEqualizerIIR.h"

#include "kernel/container/QuellarSmartArray.h"
#include "kernel/geometry/PixelBuffer.h"
#include "kernel/services/Create.h"
#include "mediaproc/audio/PcmConverterBase.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace quellar {

namespace {

// A double as a fixed-point word, truncated; false when it is no number or leaves 32 bits.
bool ToFixed(double value, int32_t* out)
{
    // The range test is negated as a whole so that NaN, for which both comparisons are false, is
    // refused too; casting it or an out-of-range value would be undefined.
    value = std::trunc(value);
    if (!(value >= std::numeric_limits<int32_t>::min() && value <= std::numeric_limits<int32_t>::max()))
        return false;
    *out = static_cast<int32_t>(value);
    return true;
}

// Band outputs beyond this are far outside what the 16-bit output can show; the limit keeps the
// 64-bit products and sums of the filter from overflowing whatever the band values.
constexpr int64_t kBandOutputLimit = int64_t(1) << 34;

} // namespace

QuellarEqualizerIIR::QuellarEqualizerIIR()
    : EqualizerInterface(ownRefBlock())
    , MediaNodeInterface(ownRefBlock())
    , ClassInfoView(ownRefBlock())
    , formats_(Create<MediaTypeConstructorInterface>())
{
    // The array has no initialiser of its own; without this the bands would start indeterminate.
    bandValues_.fill(kFlatValue);
}

InterfaceView* QuellarEqualizerIIR::QueryInterface(InterfaceId id)
{
    switch (id) {
    case EqualizerInterface::kId:
    case AudioConverterInterface::kId:
    case AudioConverterInterface::kMediaConverterId:
    case MediaOutputTypeInterface::kId:
    case kAnyInterfaceId:
        return static_cast<EqualizerInterface*>(this);
    case MediaNodeInterface::kId:
        return static_cast<MediaNodeInterface*>(this);
    default:
        return AnswerClassInfo(id);
    }
}

const std::array<int32_t, QuellarEqualizerIIR::kBandCount>& QuellarEqualizerIIR::BandCentres(uint32_t sampleRate)
{
    static constexpr std::array<int32_t, kBandCount> kHigh {60, 170, 310, 600, 1000, 3000, 6000, 12000, 14000, 16000};
    static constexpr std::array<int32_t, kBandCount> kMiddle {31, 62, 125, 250, 500, 1000, 2000, 4000, 8000, 11000};
    static constexpr std::array<int32_t, kBandCount> kLow {31, 62, 125, 250, 500, 1000, 2000, 3000, 4000, 5500};
    // Both limits are exclusive: 44100 Hz gets kHigh, 32000 and 22050 Hz get kMiddle, 16000 Hz
    // gets kLow.
    if (sampleRate > 32000)
        return kHigh;
    return sampleRate > 16000 ? kMiddle : kLow;
}

// Solves a quadratic, built from the wanted gains at the centre and the lower band edge, for the
// root that sets the band's width. The root and the cosine of the centre frequency then give the
// three factors of the recursion.
QuellarEqualizerIIR::Coefficients QuellarEqualizerIIR::DesignBand(int32_t centre, uint32_t sampleRate)
{
    const double fs = sampleRate;
    const double w0 = 2 * std::numbers::pi * centre / fs;
    // The lower edge lies half an octave under the centre, cut to whole Hz: 707 for a centre of
    // 1000.
    const double w1 = 2 * std::numbers::pi * std::trunc(centre / std::sqrt(2.0)) / fs;
    const double c0 = std::cos(w0);
    const double c1 = std::cos(w1);
    const double s1 = std::sin(w1);
    // The gain at the band edges is 1/sqrt(2), the centre gain 1.
    const double g1 = 1 / std::pow(2.0, 0.5);
    const double g1sq = g1 * g1;
    const double g0sq = 1;
    const double c0sq = c0 * c0;
    const double c1sq = c1 * c1;
    const double s1sq = s1 * s1;
    const double a = g1sq * c0sq - (2 * g1sq) * c0 * c1 + g1sq - g0sq * s1sq;
    const double b = (2 * g1sq) * c1sq + g1sq * c0sq - (2 * g1sq) * c0 * c1 - g1sq + g0sq * s1sq;
    const double c = (0.25 * g1sq) * c0sq - (0.5 * g1sq) * c0 * c1 + (0.25 * g1sq) - 0.25 * g0sq * s1sq;
    // The smaller root of a x^2 + b x + c = 0.
    const double h = -b / (2 * a);
    const double q = (b * b / (4 * a) - c) / a;
    Coefficients band;
    // Also taken for NaN, which a sample rate of 0 leads to, so such a band comes back all zero.
    if (!(q >= 0))
        return band;
    const double root = std::min(h - std::sqrt(q), h + std::sqrt(q));
    Coefficients designed;
    if (!ToFixed((0.5 - root) * 67108864.0, &designed.alpha) || !ToFixed(-root * 134217728.0, &designed.beta)
        || !ToFixed((0.5 + root) * c0 * 134217728.0, &designed.gamma))
        return band;
    return designed;
}

ResultCode QuellarEqualizerIIR::SetInputType(MediaFormatInterface* type)
{
    if (!type)
        return Result::InvalidArgument;
    QuellarPtr<AudioFormatInterface> format;
    if (formats_)
        formats_->GetAudioFormat(format, type);
    if (!format || !format->GetRecord() || !IsPackedPcm16(*format->GetRecord()))
        return Result::Failed;
    const AudioFormatRecord record = *format->GetRecord();
    std::array<Coefficients, kBandCount> designed;
    const std::array<int32_t, kBandCount>& centres = BandCentres(record.samplesPerSec);
    for (int32_t band = 0; band < kBandCount; ++band)
        designed[band] = DesignBand(centres[band], record.samplesPerSec);
    // Declared before the guard: after the swap it holds the old type, which is released once the
    // lock has been left.
    QuellarPtr<MediaFormatInterface> previous(type);
    ObjectLock guard(lock());
    input_ = record;
    base_ = designed;
    current_ = designed;
    // The histories may still be sized for the old channel count; the flag makes the next Convert
    // resize them before it filters.
    recompute_ = true;
    active_ = true;
    std::swap(previous, inputType_);
    return Result::Ok;
}

QuellarPtr<MediaFormatInterface>& QuellarEqualizerIIR::GetOutputType(QuellarPtr<MediaFormatInterface>& out)
{
    ObjectLock guard(lock());
    out = inputType_;
    return out;
}

ResultCode QuellarEqualizerIIR::SetOutputType(MediaFormatInterface*)
{
    // The output type is always the input type.
    return NotImplementedStub();
}

QuellarPtr<QuellarSmartArray>& QuellarEqualizerIIR::GetOutputTypes(QuellarPtr<QuellarSmartArray>& out)
{
    out = Create<QuellarSmartArray>();
    ObjectLock guard(lock());
    if (out && inputType_)
        out->Add(inputType_.get());
    return out;
}

int32_t QuellarEqualizerIIR::GetOutputSize(int32_t frames, int32_t* outFrames)
{
    ObjectLock guard(lock());
    // The 64-bit product cannot wrap, and a size beyond 32 bits is reported as 0 bytes and 0
    // frames. 16-bit stereo has 4 bytes a frame, so 512 frames give 2048.
    int64_t bytes = inputType_ && frames > 0 ? int64_t(input_.blockAlign) * frames : 0;
    if (bytes > std::numeric_limits<int32_t>::max())
        bytes = 0;
    if (outFrames)
        *outFrames = bytes > 0 ? frames : 0;
    return static_cast<int32_t>(bytes);
}

int32_t QuellarEqualizerIIR::IsActive()
{
    ObjectLock guard(lock());
    return active_ ? 1 : 0;
}

int32_t QuellarEqualizerIIR::GetBand(int32_t index)
{
    ObjectLock guard(lock());
    return index >= 0 && index < kBandCount ? bandValues_[index] : -1;
}

ResultCode QuellarEqualizerIIR::SetBand(int32_t index, int32_t value)
{
    ObjectLock guard(lock());
    // A bad index or an unchanged value is ignored and still answers Ok. Skipping unchanged values
    // matters, because a recomputation clears the filter histories.
    if (index >= 0 && index < kBandCount && bandValues_[index] != value) {
        bandValues_[index] = value;
        recompute_ = true;
        active_ = true;
    }
    return Result::Ok;
}

ResultCode QuellarEqualizerIIR::SetBands(const int32_t* values, int32_t count)
{
    ObjectLock guard(lock());
    if (!values || count != kBandCount)
        return Result::Ok;
    // SetBand takes the lock again while it is held here, so the lock has to be re-entrant.
    for (int32_t band = 0; band < kBandCount; ++band)
        SetBand(band, values[band]);
    return Result::Ok;
}

ResultCode QuellarEqualizerIIR::Reset()
{
    ObjectLock guard(lock());
    std::fill(xHistory_.begin(), xHistory_.end(), 0);
    return Result::Ok;
}

QuellarEqualizerIIR::Coefficients QuellarEqualizerIIR::GetCoefficients(int32_t band)
{
    ObjectLock guard(lock());
    return band >= 0 && band < kBandCount ? current_[band] : Coefficients {};
}

void QuellarEqualizerIIR::RecomputeGains()
{
    for (int32_t band = 0; band < kBandCount; ++band) {
        const double gain = std::pow(10.0, (bandValues_[band] - kFlatValue) * 0.36 * 0.05);
        // Values far outside 0-100 would take alpha beyond its word.
        const double alpha = std::clamp(std::trunc(base_[band].alpha * gain),
            double(std::numeric_limits<int32_t>::min()), double(std::numeric_limits<int32_t>::max()));
        current_[band] = {static_cast<int32_t>(alpha), base_[band].beta, base_[band].gamma};
    }
    // FilterChannel indexes both histories without a check, so they must be sized for the current
    // channel count before it runs.
    xHistory_.assign(size_t(input_.channels) * 2, 0);
    yHistory_.assign(size_t(input_.channels) * kBandCount * 2, 0);
    active_ = std::any_of(bandValues_.begin(), bandValues_.end(), [](int32_t value) { return value != kFlatValue; });
    recompute_ = false;
}

ResultCode QuellarEqualizerIIR::Convert(const uint8_t* source, int32_t frames, uint8_t* destination)
{
    if (!source || !destination || frames < 1)
        return Result::InvalidArgument;
    ObjectLock guard(lock());
    if (!inputType_)
        return Result::NotConfigured;
    if (recompute_)
        RecomputeGains();
    if (!active_) {
        KernelMemMove(destination, source, int64_t(input_.blockAlign) * frames);
        return Result::Ok;
    }
    // Both buffers are resized together, so testing one is enough; the channels are filtered in
    // turn and share them.
    if (accumulator_.size() < size_t(frames)) {
        accumulator_.resize(size_t(frames));
        difference_.resize(size_t(frames));
    }
    for (uint32_t channel = 0; channel < input_.channels; ++channel)
        FilterChannel(source, frames, destination, static_cast<int32_t>(channel));
    return Result::Ok;
}

// Works in three passes: scale and difference the input, run the bands, store the result. The
// channel's input is read completely before its output is written, so source and destination can
// be the same buffer.
void QuellarEqualizerIIR::FilterChannel(const uint8_t* source, int32_t frames, uint8_t* destination, int32_t channel)
{
    const size_t stride = size_t(input_.blockAlign);
    const uint8_t* in = source + 2 * size_t(channel);
    int32_t* x = &xHistory_[2 * size_t(channel)];
    for (int32_t n = 0; n < frames; ++n, in += stride) {
        // The 14 added fraction bits still fit the word: -32768 * 16384 is -2^29, and the
        // difference of two such samples stays within 2^30.
        const int32_t sample = LoadPcm16(in) * 16384;
        accumulator_[n] = sample / 4;
        // The bands are fed x(n) - x(n - 2), which is 0 for a constant input; x[1] must be read
        // before the history shifts.
        difference_[n] = sample - x[1];
        x[1] = x[0];
        x[0] = sample;
    }
    // All bands advance together frame by frame: their recursions are independent, so the
    // processor overlaps them.
    int64_t alpha[kBandCount], beta[kBandCount], gamma[kBandCount], y1[kBandCount], y2[kBandCount];
    int64_t* y = &yHistory_[size_t(channel) * kBandCount * 2];
    for (int32_t band = 0; band < kBandCount; ++band) {
        alpha[band] = current_[band].alpha;
        beta[band] = current_[band].beta;
        gamma[band] = current_[band].gamma;
        y1[band] = y[2 * band];
        y2[band] = y[2 * band + 1];
    }
    for (int32_t n = 0; n < frames; ++n) {
        int64_t sum = accumulator_[n];
        for (int32_t band = 0; band < kBandCount; ++band) {
            // The shift removes 26 fraction bits. Alpha thus counts as 0.5 - root times the gain,
            // while beta and gamma, stored with 27, count as -2 * root and (1 + 2 * root) *
            // cos(w0).
            const int64_t out = std::clamp<int64_t>(
                (alpha[band] * difference_[n] + beta[band] * y2[band] + gamma[band] * y1[band]) >> 26,
                -kBandOutputLimit, kBandOutputLimit);
            sum += out / 2;
            y2[band] = y1[band];
            y1[band] = out;
        }
        accumulator_[n] = sum;
    }
    for (int32_t band = 0; band < kBandCount; ++band) {
        y[2 * band] = y1[band];
        y[2 * band + 1] = y2[band];
    }
    uint8_t* at = destination + 2 * size_t(channel);
    // Adding 0x2000, half of 2^14, rounds before the fraction bits are dropped. With silent bands
    // a sample of 1000 leaves 4096000 in the accumulator, and 4104192 >> 14 is 250, a quarter of
    // it.
    for (int32_t n = 0; n < frames; ++n, at += stride)
        StorePcm16(at, static_cast<int32_t>(std::clamp<int64_t>((accumulator_[n] + 0x2000) >> 14, -32768, 32767)));
}

} // namespace quellar
