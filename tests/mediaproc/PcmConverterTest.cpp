// The three PCM format converters: channel mixer, sample-rate converter and width converter.

#include "mediaproc/audio/QuellarMediaPCMSampleRateConverter.h"
#include "tests/mediaproc/PcmTestSupport.h"
#include "tests/support/VirtualSlot.h"

#include <gtest/gtest.h>

namespace quellar::testing {
namespace {

// Checks the converters on their own, without the adapter that normally cuts their input into
// blocks. The helpers build a converter with both types set, and Run asks it for the output size,
// converts into a marked buffer and returns the samples to compare. The input type has to come
// before the output type, and both before a conversion. Besides the sample values, the tests pin
// down which formats are refused, what is left unwritten after a failure and how the equalizer
// shares the same interface.
class PcmConverterTest : public PcmFixture {
protected:
    // One rate serves both sides, because the mixer refuses an output type of another rate.
    QuellarPtr<AudioConverterInterface> Mixer(uint32_t in, uint32_t out, uint32_t rate = 44100)
    {
        return Configured(PcmConverterIds::Mixer, AudioType(rate, 16, in).get(), AudioType(rate, 16, out).get());
    }
    // Both sides share the channel count, since this converter refuses to change it. A refused
    // ratio gives null, which the granularity test relies on.
    QuellarPtr<AudioConverterInterface> Rate(uint32_t in, uint32_t out, uint32_t channels = 1)
    {
        return Configured(PcmConverterIds::SampleRate, AudioType(in, 16, channels).get(),
            AudioType(out, 16, channels).get());
    }
    // Takes the output type from the converter's own offer instead of building one, so each use
    // also checks that the converter accepts what it offers. Null means that one of the steps
    // failed.
    QuellarPtr<AudioConverterInterface> To16(MediaFormatInterface* in)
    {
        QuellarPtr<AudioConverterInterface> converter = PcmConverter(PcmConverterIds::To16);
        if (!converter || SetInput(converter.get(), in) < 0)
            return nullptr;
        // The one offer is the 16-bit type of the same rate and channels.
        QuellarPtr<QuellarSmartArray> offers;
        converter->GetOutputTypes(offers);
        QuellarPtr<> offer;
        // The checks run from left to right, so the list is known to exist and to hold one entry
        // before the entry is fetched and cast.
        if (!offers || offers->Count() != 1 || !offers->GetAt(offer, 0)
            || converter->SetOutputType(static_cast<MediaFormatInterface*>(offer.get())) < 0)
            return nullptr;
        return converter;
    }

    // Converts `frames` frames of input into a destination prefilled with 0xAA.
    static std::vector<int32_t> Run(AudioConverterInterface* converter, const std::vector<uint8_t>& input,
        int32_t frames, ResultCode expected = Result::Ok)
    {
        int32_t outFrames = 0;
        const int32_t bytes = converter->GetOutputSize(frames, &outFrames);
        // Four extra bytes follow the reported size, and the first of them shows an overrun. The
        // fill also makes unwritten samples visible: 0xAAAA reads as -21846.
        std::vector<uint8_t> out(size_t(bytes) + 4, 0xAA);
        EXPECT_EQ(converter->Convert(input.data(), frames, out.data()), expected);
        EXPECT_EQ(out[size_t(bytes)], 0xAA) << "wrote past the output size";
        // Cuts the guard bytes off, so only real output is decoded into samples.
        out.resize(size_t(bytes));
        return Samples16(out);
    }
};

TEST_F(PcmConverterTest, OperationsSitInTheirSlotsAndEveryConverterAnswersItsViews)
{
    using A = AudioConverterInterface;
    using E = EqualizerInterface;
    // Callers reach these methods by their position in the table, so inserting or moving a virtual
    // method breaks them even though the sources still compile. The equalizer's own methods begin
    // at 9, right after the 8 of IsActive, because it extends the converter interface.
    ExpectSlots({Slot("GetOutputType", &A::GetOutputType, 2), Slot("SetOutputType", &A::SetOutputType, 3),
        Slot("GetOutputTypes", &A::GetOutputTypes, 4), Slot("Convert", &A::Convert, 5),
        Slot("GetOutputSize", &A::GetOutputSize, 6), Slot("GetFrameGranularity", &A::GetFrameGranularity, 7),
        Slot("IsActive", &A::IsActive, 8), Slot("GetBand", &E::GetBand, 9), Slot("SetBand", &E::SetBand, 10),
        Slot("SetBands", &E::SetBands, 11), Slot("Reset", &E::Reset, 12),
        Slot("SetConverter", &AudioConverterAdapterInterface::SetConverter, 6)});
    const struct {
        InterfaceId id;
        const char* name;
    } classes[] = {{PcmConverterIds::Mixer, "QuellarMediaPCMMixer"},
        {PcmConverterIds::SampleRate, "QuellarMediaPCMSampleRateConverter"},
        {PcmConverterIds::To16, "MediaPCMTo16Converter"}, {PcmConverterIds::Equalizer, "QuellarEqualizerIIR"}};
    for (const auto& c : classes) {
        QuellarPtr<AudioConverterInterface> converter = PcmConverter(c.id);
        ASSERT_TRUE(converter) << c.name;
        InterfaceView* main = converter->QueryInterface(AudioConverterInterface::kId);
        // These ids must all lead to the same pointer, so a caller may use the result of any of
        // them as the main view.
        for (InterfaceId id : {InterfaceId(1), AudioConverterInterface::kMediaConverterId, MediaOutputTypeInterface::kId, c.id})
            EXPECT_EQ(converter->QueryInterface(id), main) << c.name << " " << id;
        // The node view only has to exist; unlike the ids above, its address is not compared with
        // the main one.
        EXPECT_TRUE(converter->QueryInterface(MediaNodeInterface::kId)) << c.name;
        EXPECT_STREQ(QueryAs<ClassInfoInterface>(converter.get())->GetClassName(), c.name);
    }
}

// ---- mixer ----------------------------------------------------------------------------------

struct MixCase {
    uint32_t in;
    uint32_t out;
    // One interleaved frame with one value per input channel; the expected list has one value per
    // output channel.
    std::vector<int16_t> frame;
    std::vector<int32_t> expected;
};

TEST_F(PcmConverterTest, MixerKernelsMixAndSaturate)
{
    // Halving rounds down, so -1001 gives -501. From 6 to 4 channels, 1000 and 400 add 600 to the
    // first pair and 300 to the second: 10 becomes 610 and 30 becomes 330. From 6 to 1, the
    // average 2000 of the first pair is joined by the same 600 and by 200, half the average of the
    // last pair.
    const MixCase cases[] = {
        {1, 2, {1000}, {1000, 1000}},
        {2, 1, {1000, 3000}, {2000}},
        {1, 4, {-1001}, {-1001, -1001, -501, -501}},
        {1, 6, {1000}, {1000, 1000, 1000, 0, 500, 500}},
        {2, 4, {1000, -3000}, {1000, -3000, 500, -1500}},
        {2, 6, {1000, 3000}, {1000, 3000, 2000, 0, 500, 1500}},
        {4, 1, {100, 200, 300, 400}, {250}},
        {4, 6, {1000, 3000, 800, 800}, {1000, 3000, 2200, 0, 800, 800}},
        {6, 2, {0, 0, 1000, 400, 0, 0}, {600, 600}},
        {6, 1, {1000, 3000, 1000, 400, 400, 400}, {2000 + 600 + 200}},
        {6, 4, {10, 20, 1000, 400, 30, 40}, {610, 620, 330, 340}},
        // Wrapped sums would be clicks: the outputs saturate.
        {4, 2, {30000, 0, 10000, 0}, {32767, 0}},
        {4, 2, {-30000, 0, -10000, 0}, {-32768, 0}},
        {6, 2, {32767, 32767, 32767, 32767, 32767, 32767}, {32767, 32767}},
    };
    for (const MixCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.in << " -> " << c.out);
        QuellarPtr<AudioConverterInterface> mixer = Mixer(c.in, c.out);
        ASSERT_TRUE(mixer);
        EXPECT_EQ(mixer->IsActive(), 1);
        // One frame per case is enough for the kernels, but each case needs a new mixer, because
        // the stereo to mono mix depends on what it has heard before.
        EXPECT_EQ(Run(mixer.get(), Pcm16(c.frame), 1), c.expected);
    }
}

TEST_F(PcmConverterTest, StereoToMonoFollowsPhaseInversionAndRestartsWithEachInputType)
{
    QuellarPtr<AudioConverterInterface> mixer = Mixer(2, 1);
    ASSERT_TRUE(mixer);
    const std::vector<uint8_t> inverted = Pcm16({8000, -8000, 8000, -8000});
    // The plain average of 8000 and -8000 is 0, which would silence the signal. A new mixer picks
    // the difference instead: (8000 + 8000) / 2 = 8000.
    EXPECT_EQ(Run(mixer.get(), inverted, 2), (std::vector<int32_t> {8000, 8000}));

    // A long stretch of correlated stereo builds up the sum level, so one inverted call is summed.
    ASSERT_TRUE(mixer = Mixer(2, 1));
    const std::vector<uint8_t> correlated = Pcm16({8000, 8000, 8000, 8000});
    // Each call adds to the level of the sum while the difference stays at 0. After 20 calls the
    // sum outweighs a short inverted stretch.
    for (int32_t call = 0; call < 20; ++call)
        Run(mixer.get(), correlated, 2);
    // The same input as before now gives 0, so the choice between sum and difference follows the
    // history and not just the current call.
    EXPECT_EQ(Run(mixer.get(), inverted, 2), (std::vector<int32_t> {0, 0}));
    // A new input type restarts the levels.
    ASSERT_EQ(SetInput(mixer.get(), AudioType(44100, 16, 2).get()), Result::Ok);
    // The difference is chosen again, as in a new mixer. No output type was set in between, so the
    // earlier one still applies after a new input type of the same format.
    EXPECT_EQ(Run(mixer.get(), inverted, 2), (std::vector<int32_t> {8000, 8000}));
}

TEST_F(PcmConverterTest, MixerRefusalsPassThroughAndPairsWithoutKernel)
{
    QuellarPtr<AudioConverterInterface> mixer = PcmConverter(PcmConverterIds::Mixer);
    ASSERT_TRUE(mixer);
    EXPECT_EQ(mixer->SetOutputType(AudioType(44100, 16, 2).get()), Result::Failed) << "before an input type";
    EXPECT_EQ(SetInput(mixer.get(), AudioType(44100, 8, 2).get()), Result::Failed);
    ASSERT_EQ(SetInput(mixer.get(), AudioType(44100, 16, 2).get()), Result::Ok);
    EXPECT_EQ(mixer->SetOutputType(AudioType(48000, 16, 1).get()), Result::Failed) << "another rate";
    EXPECT_EQ(mixer->SetOutputType(AudioType(44100, 8, 1).get()), Result::Failed) << "8 bits";
    EXPECT_EQ(mixer->SetOutputType(AudioType(44100, 16, 3).get()), Result::Failed) << "3 channels";
    // Serves as source and destination alike; the call has to be refused before it touches either.
    uint8_t sink[4];
    EXPECT_EQ(mixer->Convert(sink, 1, sink), Result::Failed) << "no output type";

    QuellarPtr<AudioConverterInterface> copy = Mixer(2, 2);
    ASSERT_TRUE(copy);
    // Inactive tells a stage that it may skip the converter. Convert must still work when it is
    // called anyway, and then copies the samples.
    EXPECT_EQ(copy->IsActive(), 0);
    EXPECT_EQ(Run(copy.get(), Pcm16({1, -2, 3, -4}), 2), (std::vector<int32_t> {1, -2, 3, -4}));
    EXPECT_EQ(copy->Convert(nullptr, 1, sink), Result::Failed);

    // Three and five channels are taken as input, but no kernel mixes them: a conversion answers
    // an error rather than pass on a buffer it never wrote.
    for (uint32_t channels : {3u, 5u}) {
        QuellarPtr<AudioConverterInterface> unmixable = Mixer(channels, 2);
        ASSERT_TRUE(unmixable);
        // The two samples are the untouched 0xAA fill, which proves that the failed call wrote
        // nothing.
        EXPECT_EQ(Run(unmixable.get(), Pcm16(std::vector<int16_t>(channels, 1)), 1, Result::Failed),
            (std::vector<int32_t> {-21846, -21846}))
            << channels;
    }

    QuellarPtr<QuellarSmartArray> offers;
    copy->GetOutputTypes(offers);
    ASSERT_EQ(offers->Count(), 4);
    QuellarPtr<> last;
    offers->GetAt(last, 3);
    // The last offer has six channels of 2 bytes, hence 12 bytes per frame and six bits set in the
    // mask.
    const AudioFormatRecord* six = RecordOf(static_cast<MediaFormatInterface*>(last.get()));
    ASSERT_TRUE(six);
    EXPECT_EQ(six->channels, 6u);
    EXPECT_EQ(six->blockAlign, 12u);
    EXPECT_EQ(six->channelMask, 0x3Fu);
}

// ---- sample-rate converter ------------------------------------------------------------------

TEST_F(PcmConverterTest, RateConverterAveragesFourSubSamples)
{
    QuellarPtr<AudioConverterInterface> up = Rate(22050, 44100, 2);
    ASSERT_TRUE(up);
    // At twice the rate, all four sub-samples of an output frame fall into the same input frame,
    // so the frame is repeated. Different values left and right show that the channels stay apart.
    EXPECT_EQ(Run(up.get(), Pcm16({1234, -77}), 1), (std::vector<int32_t> {1234, -77, 1234, -77}));

    QuellarPtr<AudioConverterInterface> down = Rate(44100, 22050);
    ASSERT_TRUE(down);
    // At half the rate, two sub-samples fall into each input frame: (2 * 1000 + 2 * 3001) / 4 =
    // 2000.5, cut to 2000.
    EXPECT_EQ(Run(down.get(), Pcm16({1000, 3001}), 2), (std::vector<int32_t> {2000}));
    // (2a + 2b) / 4 divides toward zero: -10 / 4 is -2.
    EXPECT_EQ(Run(down.get(), Pcm16({-3, -2}), 2), (std::vector<int32_t> {-2}));
    // Four frames in, two out: each from its own pair.
    EXPECT_EQ(Run(down.get(), Pcm16({100, 300, -100, -300}), 4), (std::vector<int32_t> {200, -200}));
}

TEST_F(PcmConverterTest, RateConverterGranularityRatioAndRefusals)
{
    // The granularity is the input rate divided by the greatest common divisor of both rates:
    // 44100 / 300 = 147 and 48000 / 300 = 160. That many input frames give a whole number of
    // output frames. The last pair has a ratio of 127, the largest whole one accepted.
    const struct {
        uint32_t in, out;
        int32_t granularity;
    } cases[] = {{44100, 48000, 147}, {48000, 44100, 160}, {22050, 44100, 1}, {8000, 1016000, 1}};
    for (const auto& c : cases) {
        QuellarPtr<AudioConverterInterface> rate = Rate(c.in, c.out);
        ASSERT_TRUE(rate) << c.in << " -> " << c.out;
        EXPECT_EQ(rate->GetFrameGranularity(), c.granularity);
    }
    // One step above the 127 accepted earlier, and the limit holds in both directions.
    EXPECT_FALSE(Rate(8000, 1024000)) << "ratio 128";
    EXPECT_FALSE(Rate(1024000, 8000)) << "ratio 128";

    QuellarPtr<AudioConverterInterface> rate = PcmConverter(PcmConverterIds::SampleRate);
    ASSERT_EQ(SetInput(rate.get(), AudioType(44100, 16, 2).get()), Result::Ok);
    // Without a second rate there is no ratio. An adapter sees this 0 as an empty block and
    // refuses samples.
    EXPECT_EQ(rate->GetFrameGranularity(), 0) << "no output type";
    EXPECT_EQ(rate->SetOutputType(AudioType(48000, 16, 1).get()), Result::Failed);
    EXPECT_EQ(rate->SetOutputType(AudioType(48000, 8, 2).get()), Result::Failed);
    EXPECT_EQ(SetInput(rate.get(), AudioType(44100, 8, 2).get()), Result::Failed);

    QuellarPtr<AudioConverterInterface> same = Rate(44100, 44100, 2);
    ASSERT_TRUE(same);
    // Equal rates are accepted, not refused: the converter is merely inactive and copies when
    // asked to convert.
    EXPECT_EQ(same->IsActive(), 0);
    EXPECT_EQ(Run(same.get(), Pcm16({5, 6, 7, 8}), 2), (std::vector<int32_t> {5, 6, 7, 8}));
}

TEST_F(PcmConverterTest, RateConverterWithoutOutputFrameWritesNothingAndCountsIn64Bits)
{
    QuellarPtr<AudioConverterInterface> down = Rate(48000, 44100);
    ASSERT_TRUE(down);
    // Starts at -1, so the 0 expected below must have been written by the call.
    int32_t frames = -1;
    // 1 * 44100 / 48000 rounds down to 0 output frames, so the size is 0 as well.
    EXPECT_EQ(down->GetOutputSize(1, &frames), 0);
    EXPECT_EQ(frames, 0);
    uint8_t out[4] = {0xAA, 0xAA, 0xAA, 0xAA};
    const std::vector<uint8_t> one = Pcm16({1000});
    // Too little input for an output frame is not an error. The converter answers Ok and leaves
    // the destination alone.
    EXPECT_EQ(down->Convert(one.data(), 1, out), Result::Ok);
    EXPECT_EQ(out[0], 0xAA);

    // 1,016,000 x 5,000,000 leaves 32 bits; the count does not.
    QuellarPtr<AudioConverterInterface> up = Rate(8000, 1016000);
    ASSERT_TRUE(up);
    // The product is 5,080,000,000,000. Divided by 8000 it gives 635,000,000 frames of 2 bytes,
    // and that result fits 32 bits again.
    EXPECT_EQ(up->GetOutputSize(5'000'000, &frames), 1'270'000'000);
    EXPECT_EQ(frames, 635'000'000);
}

// ---- width converter ------------------------------------------------------------------------

TEST_F(PcmConverterTest, WidthConverterTurnsEveryWidthInto16Bits)
{
    // 8-bit samples are unsigned around 0x80, so 0xFF becomes 127 * 256 = 32512. 24-bit samples
    // keep their upper two bytes. Narrower ones are read from the low bits up: 0x7F gives the
    // nibble 0xF first, -1 * 4096 = -4096, then 7 * 4096 = 28672. A set single bit becomes -32768
    // and a clear one 0.
    const struct {
        QuellarPtr<MediaTypeInterface> type;
        std::vector<uint8_t> input;
        // Frames, not samples: the case with eight 1-bit channels turns one byte and one frame
        // into eight output samples.
        int32_t frames;
        std::vector<int32_t> expected;
    } cases[] = {
        {AudioType(22050, 8, 1), {0x00, 0x80, 0xFF}, 3, {-32768, 0, 32512}},
        {AudioType(48000, 24, 1), {0x12, 0x34, 0x56}, 1, {0x5634}},
        {AudioType(8000, 4, 2), {0x7F}, 1, {-4096, 28672}},
        {WaveType(8000, 8, 1, 8000), {0x05}, 1, {-32768, 0, -32768, 0, 0, 0, 0, 0}},
        // The samples of a last partial byte are written as silence.
        {WaveType(8000, 1, 4, 4000), {0x7F, 0x7F}, 3, {-4096, 28672, 0}},
        {WaveType(8000, 1, 1, 1000), {0xFF, 0xFF}, 10, {-32768, -32768, -32768, -32768, -32768, -32768, -32768, -32768, 0, 0}},
        // The byte rate decides the width, not the bits field.
        {WaveType(22050, 1, 16, 22050), {0x80, 0x00}, 2, {0, -32768}},
        {AudioType(44100, 16, 1), {0x34, 0x12}, 1, {0x1234}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "case with " << c.input.size() << " bytes, " << c.frames << " frames");
        QuellarPtr<AudioConverterInterface> converter = To16(c.type.get());
        ASSERT_TRUE(converter);
        // This converter counts as active even for the 16-bit case, where the values come out
        // unchanged.
        EXPECT_EQ(converter->IsActive(), 1);
        EXPECT_EQ(Run(converter.get(), c.input, c.frames), c.expected);
    }
}

TEST_F(PcmConverterTest, WidthConverterRefusesWidthsItCannotRead)
{
    QuellarPtr<AudioConverterInterface> converter = PcmConverter(PcmConverterIds::To16);
    ASSERT_TRUE(converter);
    EXPECT_EQ(SetInput(converter.get(), AudioType(44100, 32, 2).get()), Result::Failed);
    // 3 bytes per frame over 2 channels are 12 bits per sample, a width the converter has no
    // reader for.
    EXPECT_EQ(SetInput(converter.get(), WaveType(44100, 2, 12, 44100 * 3).get()), Result::Failed);
    // The width is worked out from the byte rate, which has no answer at a sample rate of 0.
    EXPECT_EQ(SetInput(converter.get(), WaveType(0, 2, 16, 0).get()), Result::Failed);
    // A byte rate claiming wider samples than the bits field would read past the blocks a stage
    // sizes by that field.
    EXPECT_EQ(SetInput(converter.get(), WaveType(44100, 1, 8, 44100 * 3).get()), Result::Failed);
    // None of the refused types may stay behind as the input type, so an output type is still too
    // early here.
    EXPECT_EQ(converter->SetOutputType(AudioType(44100, 16, 1).get()), Result::Failed) << "no input type";

    // With a valid input in place, each refusal below differs from the offered type in just one
    // field: rate, channels or bits.
    ASSERT_EQ(SetInput(converter.get(), AudioType(44100, 8, 2).get()), Result::Ok);
    EXPECT_EQ(converter->SetOutputType(AudioType(48000, 16, 2).get()), Result::Failed);
    EXPECT_EQ(converter->SetOutputType(AudioType(44100, 16, 1).get()), Result::Failed);
    EXPECT_EQ(converter->SetOutputType(AudioType(44100, 24, 2).get()), Result::Failed);
    uint8_t sink[4];
    // An input type alone is not enough, and the refused output types have not taken effect.
    EXPECT_EQ(converter->Convert(sink, 1, sink), Result::Failed) << "no output type";
}

} // namespace
} // namespace quellar::testing
