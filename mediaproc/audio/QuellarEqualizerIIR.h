#pragma once

#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "media/stage/MediaStageInterfaces.h"
#include "media/types/MediaTypeInterfaces.h"
#include "mediaproc/audio/AudioConverterInterfaces.h"

#include <array>
#include <vector>

namespace quellar {

// A ten-band graphic equaliser for 16-bit PCM: each band is a second-order IIR band-pass tuned
// from the sample rate, scaled by its band value (0-100, 50 unchanged, +-18 dB at the ends); the
// bands are summed with a quarter of the dry signal in fixed point. Its output type is its input
// type; a flat setting copies.
class QuellarEqualizerIIR final
    : public LockableObjectBase
    , public EqualizerInterface
    , public MediaNodeInterface
    , public ClassInfoView<"QuellarEqualizerIIR", PcmConverterIds::Equalizer> {
public:
    static constexpr int32_t kBandCount = 10;
    static constexpr int32_t kFlatValue = 50;
    static constexpr int32_t kBlockFrames = 512;

    // The fixed-point coefficients of one band: alpha with 26 fraction bits, beta and gamma with
    // 27; all 0 for a band whose design has no real root (it stays silent).
    struct Coefficients {
        int32_t alpha = 0;
        int32_t beta = 0;
        int32_t gamma = 0;
    };

    QuellarEqualizerIIR();

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    ResultCode SetInputType(MediaFormatInterface* type) override;
    QuellarPtr<MediaFormatInterface>& GetOutputType(QuellarPtr<MediaFormatInterface>& out) override;
    ResultCode SetOutputType(MediaFormatInterface* type) override;
    QuellarPtr<QuellarSmartArray>& GetOutputTypes(QuellarPtr<QuellarSmartArray>& out) override;
    ResultCode Convert(const uint8_t* source, int32_t frames, uint8_t* destination) override;
    int32_t GetOutputSize(int32_t frames, int32_t* outFrames) override;
    int32_t GetFrameGranularity() override { return kBlockFrames; }
    int32_t IsActive() override;
    int32_t GetBand(int32_t index) override;
    ResultCode SetBand(int32_t index, int32_t value) override;
    ResultCode SetBands(const int32_t* values, int32_t count) override;
    ResultCode Reset() override;

    // The band centres (Hz) used at a sample rate.
    static const std::array<int32_t, kBandCount>& BandCentres(uint32_t sampleRate);
    // The band-pass design for a centre frequency at a sample rate, without gain.
    static Coefficients DesignBand(int32_t centre, uint32_t sampleRate);
    // The band's current coefficients (gain included once recomputed).
    Coefficients GetCoefficients(int32_t band);

private:
    void RecomputeGains();
    void FilterChannel(const uint8_t* source, int32_t frames, uint8_t* destination, int32_t channel);

    std::array<int32_t, kBandCount> bandValues_;
    std::array<Coefficients, kBandCount> base_ {};
    std::array<Coefficients, kBandCount> current_ {};
    QuellarPtr<MediaFormatInterface> inputType_;
    AudioFormatRecord input_ {};
    // Per channel: x(n - 1), x(n - 2) of the input scaled by 2^14.
    std::vector<int32_t> xHistory_;
    // Per channel and band: y(n - 1), y(n - 2). Band outputs are kept in 64 bits so that gains
    // beyond the usual range clip at the output instead of wrapping.
    std::vector<int64_t> yHistory_;
    std::vector<int64_t> accumulator_;
    std::vector<int32_t> difference_;
    bool recompute_ = true;
    bool active_ = true;
    QuellarPtr<MediaTypeConstructorInterface> formats_;
};

} // namespace quellar
