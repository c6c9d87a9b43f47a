// The ten-band equaliser.

#include "mediaproc/audio/QuellarEqualizerIIR.h"
#include "tests/mediaproc/PcmTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace quellar::testing {
namespace {

// Gives each test a new equaliser with no input type. Tests that filter call SetInput first,
// because Convert answers NotConfigured until then.
class EqualizerTest : public PcmFixture {
protected:
    void SetUp() override
    {
        PcmFixture::SetUp();
        equalizer = Create<EqualizerInterface>();
        ASSERT_TRUE(equalizer);
    }
    void TearDown() override
    {
        equalizer = nullptr;
        PcmFixture::TearDown();
    }

    // An unchecked cast that reaches the coefficients, which the interface does not offer. It
    // relies on Create building this class for EqualizerInterface.
    QuellarEqualizerIIR* Of() { return static_cast<QuellarEqualizerIIR*>(equalizer.get()); }

    std::vector<uint8_t> Filter(const std::vector<uint8_t>& input, int32_t frames)
    {
        // Starts from 0xAA and not zero, so bytes that Convert leaves unwritten stand out. The
        // frame count is per channel: 512 stereo frames of 16 bits are 2,048 bytes.
        std::vector<uint8_t> out(input.size(), 0xAA);
        EXPECT_EQ(equalizer->Convert(input.data(), frames, out.data()), Result::Ok);
        return out;
    }

    QuellarPtr<EqualizerInterface> equalizer;
};

std::vector<uint8_t> Noise(size_t samples, int32_t amplitude, uint32_t seed)
{
    // The seed makes runs repeatable, but the standard does not fix how the distribution maps the
    // generator's numbers, so tests must not depend on particular samples. The amplitude has to
    // stay within 32,767 to fit the cast below.
    std::mt19937 random(seed);
    std::uniform_int_distribution<int32_t> value(-amplitude, amplitude);
    std::vector<int16_t> out(samples);
    for (int16_t& sample : out)
        sample = static_cast<int16_t>(value(random));
    return Pcm16(out);
}

TEST_F(EqualizerTest, FlatBandsCopyAndReportInactiveAfterTheFirstBlock)
{
    ASSERT_EQ(SetInput(equalizer.get(), AudioType(44100, 16, 2).get()), Result::Ok);
    // Flat bands still count as active until a block has been converted; that first block comes
    // out as a plain copy.
    EXPECT_EQ(equalizer->IsActive(), 1);
    const std::vector<uint8_t> input = Noise(2 * 512, 30000, 1);
    EXPECT_EQ(Filter(input, 512), input);
    EXPECT_EQ(equalizer->IsActive(), 0);
    EXPECT_EQ(equalizer->GetFrameGranularity(), 512);
    int32_t frames = 0;
    // 512 frames of 2 channels with 2 bytes each.
    EXPECT_EQ(equalizer->GetOutputSize(512, &frames), 2048);
    EXPECT_EQ(frames, 512);
    // A changed band activates it again until the next block.
    equalizer->SetBand(3, 60);
    EXPECT_EQ(equalizer->IsActive(), 1);
}

TEST_F(EqualizerTest, BandCentresFollowTheSampleRate)
{
    using Row = std::array<int32_t, QuellarEqualizerIIR::kBandCount>;
    EXPECT_EQ(QuellarEqualizerIIR::BandCentres(44100), (Row {60, 170, 310, 600, 1000, 3000, 6000, 12000, 14000, 16000}));
    EXPECT_EQ(QuellarEqualizerIIR::BandCentres(32001), QuellarEqualizerIIR::BandCentres(44100));
    EXPECT_EQ(QuellarEqualizerIIR::BandCentres(22050), (Row {31, 62, 125, 250, 500, 1000, 2000, 4000, 8000, 11000}));
    EXPECT_EQ(QuellarEqualizerIIR::BandCentres(16001), QuellarEqualizerIIR::BandCentres(22050));
    EXPECT_EQ(QuellarEqualizerIIR::BandCentres(8000), (Row {31, 62, 125, 250, 500, 1000, 2000, 3000, 4000, 5500}));
    // With the check for 16,001 above, this fixes the switch between the two lower tables: 16,000
    // takes the 8,000 Hz row and one hertz more takes the 22,050 Hz row.
    EXPECT_EQ(QuellarEqualizerIIR::BandCentres(16000), QuellarEqualizerIIR::BandCentres(8000));
}

TEST_F(EqualizerTest, BandDesignMatchesAnIndependentEvaluation)
{
    // The band-pass at 60 Hz for 44,100 Hz, evaluated step by step.
    const double pi = std::acos(-1.0);
    const double w0 = 2 * pi * 60 / 44100.0;
    const double w1 = 2 * pi * 42 / 44100.0; // 60 / sqrt(2) = 42.43 Hz, truncated
    const double c0 = std::cos(w0), c1 = std::cos(w1), s1 = std::sin(w1);
    const double edge = 1 / std::pow(2.0, 0.5);
    // The edge gain is 1 / sqrt(2), so its square is one half, the half-power point of the band.
    const double e2 = edge * edge;
    // a, b and c are the coefficients of a quadratic in beta. The order of the operations matters,
    // because the results are truncated to integers and compared without tolerance, so a different
    // rounding could shift one by a unit.
    const double a = e2 * (c0 * c0) - (2 * e2) * c0 * c1 + e2 - 1 * (s1 * s1);
    const double b = (2 * e2) * (c1 * c1) + e2 * (c0 * c0) - (2 * e2) * c0 * c1 - e2 + 1 * (s1 * s1);
    const double c = (0.25 * e2) * (c0 * c0) - (0.5 * e2) * c0 * c1 + (0.25 * e2) - 0.25 * 1 * (s1 * s1);
    // The roots are h - sqrt(q) and h + sqrt(q), with h midway between them. A negative q means
    // that there is no real root, and the smaller root is the one used.
    const double h = -b / (2 * a);
    const double q = (b * b / (4 * a) - c) / a;
    ASSERT_GE(q, 0);
    const double beta = std::min(h - std::sqrt(q), h + std::sqrt(q));
    // The coefficients are fixed-point numbers: alpha is scaled by 2^26, the other two by 2^27,
    // and beta is stored with its sign reversed. The casts drop the fraction.
    const auto expected = QuellarEqualizerIIR::Coefficients {static_cast<int32_t>((0.5 - beta) * 67108864.0),
        static_cast<int32_t>(-beta * 134217728.0), static_cast<int32_t>((0.5 + beta) * c0 * 134217728.0)};

    const QuellarEqualizerIIR::Coefficients band0 = QuellarEqualizerIIR::DesignBand(60, 44100);
    EXPECT_EQ(band0.alpha, expected.alpha);
    EXPECT_EQ(band0.beta, expected.beta);
    EXPECT_EQ(band0.gamma, expected.gamma);
    ASSERT_EQ(SetInput(equalizer.get(), AudioType(44100, 16, 1).get()), Result::Ok);
    // At this rate band 0 is centred on 60 Hz, and an untouched band has gain 1, so its alpha
    // equals the plain design.
    EXPECT_EQ(Of()->GetCoefficients(0).alpha, expected.alpha);

    // 5,657 Hz at 8,000 Hz has no real root: the band is silent.
    const QuellarEqualizerIIR::Coefficients silent = QuellarEqualizerIIR::DesignBand(5657, 8000);
    EXPECT_EQ(silent.alpha, 0);
    EXPECT_EQ(silent.beta, 0);
    EXPECT_EQ(silent.gamma, 0);
    // So is a design that divides by zero.
    EXPECT_EQ(QuellarEqualizerIIR::DesignBand(0, 8000).alpha, 0);
}

TEST_F(EqualizerTest, BandGainScalesAlphaAndTheOutputClips)
{
    ASSERT_EQ(SetInput(equalizer.get(), AudioType(44100, 16, 1).get()), Result::Ok);
    const int32_t base = Of()->GetCoefficients(4).alpha;
    ASSERT_EQ(equalizer->SetBand(4, 100), Result::Ok);
    const std::vector<uint8_t> input = Noise(512, 32767, 2);
    const std::vector<int32_t> out = Samples16(Filter(input, 512));
    // Setting 100 means +18 dB, which is 10^(18/20) = 10^0.9 or about 7.94 times the flat alpha,
    // with the fraction dropped.
    EXPECT_EQ(Of()->GetCoefficients(4).alpha, static_cast<int32_t>(std::trunc(base * std::pow(10.0, 0.9))));
    EXPECT_EQ(Of()->GetCoefficients(3).alpha, QuellarEqualizerIIR::DesignBand(600, 44100).alpha) << "gain 1";
    EXPECT_NE(std::find(out.begin(), out.end(), 32767), out.end());
    // The noise ends at -32,767, so this value cannot come from the input and shows that the
    // output was clamped at the lower limit.
    EXPECT_NE(std::find(out.begin(), out.end(), -32768), out.end());
}

// Root mean square of the second half of the equalised sine (after the filters settle).
double SineLevel(EqualizerInterface* equalizer, double frequency, int32_t band, int32_t value)
{
    // 8,192 samples are 16 blocks of 512. The measured half starts at sample 4,096, about 93 ms
    // into the tone.
    std::vector<int16_t> sine(8192);
    for (size_t n = 0; n < sine.size(); ++n)
        sine[n] = static_cast<int16_t>(2000 * std::sin(2 * 3.141592653589793 * frequency * double(n) / 44100));
    const int32_t flat[10] = {50, 50, 50, 50, 50, 50, 50, 50, 50, 50};
    // Resets all ten bands first, so that one band alone differs from flat whatever the previous
    // call left behind.
    equalizer->SetBands(flat, 10);
    equalizer->SetBand(band, value);
    const std::vector<uint8_t> input = Pcm16(sine);
    std::vector<uint8_t> out(input.size());
    EXPECT_EQ(equalizer->Convert(input.data(), int32_t(sine.size()), out.data()), Result::Ok);
    const std::vector<int32_t> samples = Samples16(out);
    double power = 0;
    // The squares are summed as doubles, because a few of them at full scale would already
    // overflow 32 bits.
    for (size_t n = samples.size() / 2; n < samples.size(); ++n)
        power += double(samples[n]) * samples[n];
    return std::sqrt(power / double(samples.size() / 2));
}

TEST_F(EqualizerTest, ABandRaisesAndLowersItsOwnFrequencyOnly)
{
    ASSERT_EQ(SetInput(equalizer.get(), AudioType(44100, 16, 1).get()), Result::Ok);
    // Band 4 is centred at 1 kHz: +18 dB against -18 dB changes a 1 kHz tone by far more than a
    // 60 Hz one, which band 0 carries.
    const double raised = SineLevel(equalizer.get(), 1000, 4, 100);
    const double lowered = SineLevel(equalizer.get(), 1000, 4, 0);
    // The two settings are 36 dB apart, a ratio of about 63 for the band by itself, so 4 is a
    // loose lower bound.
    EXPECT_GT(raised / lowered, 4);
    const double farRaised = SineLevel(equalizer.get(), 60, 4, 100);
    const double farLowered = SineLevel(equalizer.get(), 60, 4, 0);
    EXPECT_LT(farRaised / farLowered, 1.2);
    EXPECT_GT(farRaised / farLowered, 0.8);
}

TEST_F(EqualizerTest, LoudBandsClipInsteadOfWrapping)
{
    // A full-scale step: at +18 dB the first band outputs already leave 32 bits, and a wrapped
    // sum would turn the onset negative.
    for (int32_t value : {100, 1000}) {
        SCOPED_TRACE(value);
        ASSERT_EQ(SetInput(equalizer.get(), AudioType(44100, 16, 2).get()), Result::Ok);
        const int32_t loud[10] = {value, value, value, value, value, value, value, value, value, value};
        equalizer->SetBands(loud, 10);
        const std::vector<int32_t> out = Samples16(Filter(Pcm16(std::vector<int16_t>(2 * 512, 32767)), 512));
        EXPECT_EQ(out[0], 32767);
        // The samples are interleaved, so entries 0 and 1 are the left and right channel of the
        // very first frame, where the step begins.
        EXPECT_EQ(out[1], 32767);
    }
    // Far outside 0-100 the gain would take alpha beyond its word: it is held at the limit.
    EXPECT_EQ(Of()->GetCoefficients(0).alpha, std::numeric_limits<int32_t>::max());
}

TEST_F(EqualizerTest, BandOperationsAndErrors)
{
    uint8_t buffer[4] = {};
    // Has to come before a successful SetInput. The arguments are valid, one stereo frame in 4
    // bytes, so the missing type is the sole reason for the error.
    EXPECT_EQ(equalizer->Convert(buffer, 1, buffer), Result::NotConfigured);
    EXPECT_EQ(SetInput(equalizer.get(), nullptr), Result::InvalidArgument);
    EXPECT_EQ(SetInput(equalizer.get(), AudioType(44100, 8, 2).get()), Result::Failed);
    QuellarPtr<MediaTypeInterface> type = AudioType(22050, 16, 2);
    ASSERT_EQ(SetInput(equalizer.get(), type.get()), Result::Ok);
    EXPECT_EQ(equalizer->Convert(nullptr, 1, buffer), Result::InvalidArgument);
    EXPECT_EQ(equalizer->Convert(buffer, 0, buffer), Result::InvalidArgument);
    // Refused even for a format equal to the input, since the output type cannot be chosen and
    // follows the input.
    EXPECT_EQ(equalizer->SetOutputType(AudioType(22050, 16, 2).get()), Result::NotImplemented);
    // The output type is the input type itself.
    QuellarPtr<MediaFormatInterface> output;
    equalizer->GetOutputType(output);
    // Compares addresses: the very object passed to SetInput comes back, not an equal copy.
    EXPECT_EQ(QueryAs<MediaTypeInterface>(output.get()).get(), type.get());
    QuellarPtr<QuellarSmartArray> offers;
    equalizer->GetOutputTypes(offers);
    ASSERT_TRUE(offers);
    EXPECT_EQ(offers->Count(), 1);

    EXPECT_EQ(equalizer->GetBand(10), -1);
    EXPECT_EQ(equalizer->GetBand(-1), -1);
    EXPECT_EQ(equalizer->GetBand(9), 50);
    const int32_t nine[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    // A list that does not cover all ten bands is ignored as a whole, so band 0 is still 50 and
    // not 1.
    equalizer->SetBands(nine, 9);
    for (int32_t band = 0; band < 10; ++band)
        EXPECT_EQ(equalizer->GetBand(band), 50);
    equalizer->SetBand(9, 120);
    EXPECT_EQ(equalizer->GetBand(9), 120) << "values are not limited to 0-100";
}

} // namespace
} // namespace quellar::testing
