/*
 * Tests the manager that chooses an audio renderer for an input type, adds a PCM converter where
 * the device needs another format, and turns to the next registered renderer when one refuses. The
 * fakes are registered through a test module before the services start, and their static options
 * and logs tell the tests what was made. Samples, status text, position and stream flags then go
 * through the manager to the renderer chosen.
 */
#include "media/playback/MediaAudioRendererManager.h"
#include "tests/media/FakeAudio.h"
#include "tests/media/FakeGraph.h"
#include "tests/media/MediaTestSupport.h"
#include "tests/support/TestModule.h"

#include <gtest/gtest.h>

namespace quellar::testing {
namespace {

class AudioRendererManagerTest : public MediaFixture {
protected:
    void BeforeInitialize(ClassRegistry& registry) override
    {
        MediaFixture::BeforeInitialize(registry);
        // Static, like the converter's log, so left-over refusals or counts from an earlier test
        // have to be cleared.
        FakeWaveOut::options = {};
        FakeOtherSoundOutput::options = {};
        FakePcmConverter::log = {};
        QuellarPtr<TestModule> module(new TestModule);
        // Both renderers share id 598, and their order here is the order in which the manager
        // tries them: the wave output first, the other output as the fallback.
        module->Add(598, FakeWaveOut::Make);
        module->Add(598, FakeOtherSoundOutput::Make);
        module->Add(511, FakePcmConverter::Make);
        extraModules_.push_back(QuellarPtr<ModuleInterface>(module.get()));
    }

    void SetUp() override
    {
        MediaFixture::SetUp();
        manager = Create<AudioRendererInterface>(275);
        ASSERT_TRUE(manager);
    }

    void TearDown() override
    {
        manager = nullptr;
        // The log holds references to media types, which should go before the base fixture shuts
        // down.
        FakePcmConverter::log = {};
        MediaFixture::TearDown();
    }

    QuellarPtr<MediaFormatInterface> Pcm(uint16_t channels, uint32_t rate) { return PcmType(types.get(), channels, rate); }

    std::u16string Status()
    {
        QuellarPtr<QuellarUString> text;
        QueryAs<StatusTextInterface>(manager)->GetStatusText(text);
        return TextOf(text);
    }

    QuellarPtr<AudioRendererInterface> manager;
};

TEST_F(AudioRendererManagerTest, TheDevicesOwnFormatConnectsWithoutAConverter)
{
    EXPECT_EQ(Status(), u"");
    ASSERT_EQ(manager->SetInputType(Pcm(2, 44100).get()), 0);
    EXPECT_EQ(FakePcmConverter::log.made, 0);
    ASSERT_TRUE(FakeWaveOut::lastMade);
    const uint8_t sample[4] = {5, 6, 7, 8};
    EXPECT_EQ(manager->Receive(sample, 4, 10, 0), 0);
    EXPECT_EQ(FakeWaveOut::lastMade->samples.size(), 1u);

    EXPECT_EQ(Status(), u"\n    WaveOutRenderer");
    // The position joins the status text once the renderer reports one; at first the name stood
    // alone.
    FakeWaveOut::lastMade->position = 1234 * kTicksPerMs;
    EXPECT_EQ(Status(), u"\n    WaveOutRenderer (1234 ms)");
    EXPECT_EQ(QueryAs<RendererPositionInterface>(manager)->GetRenderedTime(), 1234 * kTicksPerMs);
    EXPECT_EQ(QueryAs<StreamFlagsInterface>(manager)->GetStreamFlags(), 4);
}

TEST_F(AudioRendererManagerTest, OtherRatesGoThroughAPcmConverter)
{
    ASSERT_EQ(manager->SetInputType(Pcm(2, 22050).get()), 0);
    EXPECT_EQ(FakePcmConverter::log.made, 1);
    ASSERT_FALSE(FakePcmConverter::log.outputTypes.empty());
    const auto output = QueryAs<AudioFormatInterface>(FakePcmConverter::log.outputTypes.back());
    ASSERT_TRUE(output);
    // The device is not given 22,050 Hz: the converter's output is 32,000 Hz at 16 bits.
    EXPECT_EQ(output->GetRecord()->samplesPerSec, 32000u);
    EXPECT_EQ(output->GetRecord()->bitsPerSample, 16u);
}

TEST_F(AudioRendererManagerTest, ARefusingRendererGivesWayToTheNextIndex)
{
    ASSERT_EQ(manager->SetInputType(Pcm(2, 44100).get()), 0);
    // The renderer already in use refuses the new type, so the manager has to drop it and move on
    // instead of keeping it.
    FakeWaveOut::options.refuse = true;
    ASSERT_EQ(manager->SetInputType(Pcm(1, 44100).get()), 0);
    EXPECT_EQ(FakeOtherSoundOutput::options.made, 1);
    EXPECT_EQ(Status(), u"\n    OtherSoundOutput");

    FakeOtherSoundOutput::options.refuse = true;
    EXPECT_EQ(manager->SetInputType(Pcm(2, 44100).get()), -1);
    // With both refusing, no renderer stays behind: the status is empty, samples are answered with
    // -1 and the flags are 0.
    EXPECT_EQ(Status(), u"");
    EXPECT_EQ(manager->Receive(nullptr, 0, 0, 0), -1);
    EXPECT_EQ(QueryAs<StreamFlagsInterface>(manager)->GetStreamFlags(), 0);
}

} // namespace
} // namespace quellar::testing
