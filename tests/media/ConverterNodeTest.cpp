/*
 * Checks how a converter node decides, stream by stream, between passing media through and putting
 * a converter in front of the next node. The node under test is real, while the upstreams, the
 * next node and the two converters are fakes that log what they are told. A test adds streams and
 * then reads the status text, which names the stage chosen for each, along with the logs. The
 * converter logs are static and outlive a test, so the fixture clears them at both ends.
 */
#include "media/convert/MediaTransConverter.h"
#include "platform/linux/PlatformClasses.h"
#include "tests/media/FakeGraph.h"
#include "tests/media/MediaTestSupport.h"
#include "tests/support/TestModule.h"

#include <gtest/gtest.h>

namespace quellar::testing {
namespace {

class ConverterNodeTest : public MediaFixture {
protected:
    void BeforeInitialize(ClassRegistry& registry) override
    {
        MediaFixture::BeforeInitialize(registry);
        // The string converter that names the converters in the status text.
        RegisterPlatformClasses(registry);
        // Cleared before the node exists, so that counts such as `made` start from zero in each
        // test.
        FakeRawVideoConverter::log = {};
        FakePcmConverter::log = {};
        QuellarPtr<TestModule> module(new TestModule);
        // Binds the two converter class ids to the fakes' factories, so that the node's converters
        // report to the logs.
        module->Add(581, FakeRawVideoConverter::Make);
        module->Add(511, FakePcmConverter::Make);
        // The list keeps the module alive once the local pointer is gone.
        extraModules_.push_back(QuellarPtr<ModuleInterface>(module.get()));
    }

    void SetUp() override
    {
        MediaFixture::SetUp();
        node = Create<ConverterNodeInterface>();
        ASSERT_TRUE(node);
        next = new FakeNextNode;
        // This counted pointer keeps the fake alive; `next` is a plain pointer for reaching its
        // recorders.
        nextView = QuellarPtr<MediaTransNodeInterface>(next);
        // Must precede any AddStream, because building a stage without a next node fails.
        QueryAs<MediaTransConnectInterface>(node)->Connect(next);
        // By default the video converter can produce one raw type, YV12 at 64x48. Without it coded
        // video would be refused.
        FakeRawVideoConverter::log.offered.push_back(VideoType(64, 48, FourCC("YV12")));
    }

    // Streams and node are dropped first, and the next node forgets its streams while it is still
    // alive. Clearing nextView comes after that, since `next` may dangle from then on.
    void TearDown() override
    {
        upstreams.clear();
        held.clear();
        node = nullptr;
        next->ForgetStreams();
        nextView = nullptr;
        FakeRawVideoConverter::log = {};
        FakePcmConverter::log = {};
        MediaFixture::TearDown();
    }

    ResultCode Add(QuellarPtr<MediaFormatInterface> type)
    {
        upstreams.push_back(new FakeUpstream(std::move(type)));
        // `held` owns the fake and `upstreams` is for inspection; both grow together, so an index
        // means the same stream in each.
        held.emplace_back(static_cast<MediaOutputConnectInterface*>(upstreams.back()));
        return node->AddStream(upstreams.back());
    }

    QuellarPtr<MediaFormatInterface> Audio(const std::vector<uint8_t>& wave)
    {
        QuellarPtr<MediaTypeInterface> type;
        types->NewAudioType(type, 0, wave.data(), nullptr);
        return QuellarPtr<MediaFormatInterface>(std::move(type));
    }

    QuellarPtr<MediaFormatInterface> Stereo(uint32_t rate = 22050)
    {
        // Two 16-bit channels make 4 bytes a frame, so the default rate gives 22050 * 4 = 88200
        // bytes a second.
        return Audio(WaveFormat(kWaveTagPcm, 2, rate, 16, 4, rate * 4));
    }

    std::u16string Status() const
    {
        QuellarPtr<QuellarUString> text;
        QueryAs<StatusTextInterface>(node)->GetStatusText(text);
        return TextOf(text);
    }

    // The audio description that the PCM converter was told to produce last.
    AudioFormatRecord PcmOutput() const
    {
        const auto& outputs = FakePcmConverter::log.outputTypes;
        // With no logged output, or one that is not audio, the result is an all-zero record, which
        // fails the comparisons instead of crashing.
        auto audio = outputs.empty() ? QuellarPtr<AudioFormatInterface>() : QueryAs<AudioFormatInterface>(outputs.back());
        return audio ? *audio->GetRecord() : AudioFormatRecord {};
    }

    QuellarPtr<ConverterNodeInterface> node;
    FakeNextNode* next = nullptr;
    QuellarPtr<MediaTransNodeInterface> nextView;
    std::vector<FakeUpstream*> upstreams;
    std::vector<QuellarPtr<MediaOutputConnectInterface>> held;
};

// "Hollow" in the status stands for a stage without a converter, which is why no fake converter
// may have been made.
TEST_F(ConverterNodeTest, RawVideoPassesThroughAHollowStage)
{
    ASSERT_EQ(Add(VideoType(64, 48, FourCC("YV12"))), 0);
    EXPECT_EQ(Status(), u"Converter:\r\n  0.Hollow\r\n");
    EXPECT_EQ(FakeRawVideoConverter::log.made, 0);

    // Samples reach the next node's receiver through the stage, which the upstream now feeds.
    ASSERT_TRUE(upstreams[0]->connected);
    const uint8_t sample[3] = {7, 8, 9};
    EXPECT_EQ(upstreams[0]->connected->Receive(sample, 3, 40, 0), 0);
    ASSERT_EQ(next->recorders.size(), 1u);
    ASSERT_EQ(next->recorders[0]->received.size(), 1u);
    // The marker is the sample's first byte, 7.
    EXPECT_EQ(next->recorders[0]->received[0].marker, 7);
    EXPECT_EQ(next->recorders[0]->received[0].start, 40);
}

// The mode is set before the streams are added. Of two identical coded streams the first stays
// hollow and the second gets the converter.
TEST_F(ConverterNodeTest, ModeFourConvertsOnlyTheSecondCodedVideo)
{
    node->SetConversionMode(4, 0);
    ASSERT_EQ(Add(VideoType(64, 48, FourCC("AVC1"))), 0);
    ASSERT_EQ(Add(VideoType(64, 48, FourCC("AVC1"))), 0);
    EXPECT_EQ(Status(), u"Converter:\r\n  0.Hollow\r\n  1.RAWConvManager\r\n");
    // The second stream's downstream was told the converter's raw output type.
    ASSERT_EQ(next->recorders.size(), 2u);
    ASSERT_FALSE(next->recorders[1]->types.empty());
    // Zero means the formats match, here with the YV12 type offered in SetUp.
    EXPECT_EQ(ops->CompareFormats(next->recorders[1]->types.back().get(),
                  FakeRawVideoConverter::log.offered[0].get()),
        0);
}

// Two ways to fail: the converter offers nothing but another coded type, or it rejects the input.
// The status then lists no stage, so a refused stream leaves nothing behind.
TEST_F(ConverterNodeTest, CodedVideoWithoutARawOutputIsRefused)
{
    FakeRawVideoConverter::log.offered = {VideoType(64, 48, FourCC("AVC1"))};
    EXPECT_EQ(Add(VideoType(64, 48, FourCC("AVC1"))), -1);
    FakeRawVideoConverter::log.offered.clear();
    FakeRawVideoConverter::log.inputResult = -1;
    EXPECT_EQ(Add(VideoType(64, 48, FourCC("AVC1"))), -1);
    EXPECT_EQ(Status(), u"Converter:\r\n");
}

// Mode 1 leaves the first audio stream alone and converts the second; the force flag makes it
// convert both, as mode 0 does without the flag.
TEST_F(ConverterNodeTest, AudioConversionFollowsTheModeAndTheForceFlag)
{
    struct Case {
        int32_t mode;
        uint8_t force;
        const char16_t* status;
    };
    const Case cases[] = {
        {1, 0, u"Converter:\r\n  0.Hollow\r\n  1.QuellarMediaRAWPCMConverter\r\n"},
        {1, 1, u"Converter:\r\n  0.QuellarMediaRAWPCMConverter\r\n  1.QuellarMediaRAWPCMConverter\r\n"},
        {0, 0, u"Converter:\r\n  0.QuellarMediaRAWPCMConverter\r\n  1.QuellarMediaRAWPCMConverter\r\n"},
    };
    for (const Case& c : cases) {
        // Labels a failure with both values in one number: mode 1 with force shows as 11.
        SCOPED_TRACE(c.mode * 10 + c.force);
        // A fresh node per case, since streams from the previous case would otherwise appear in
        // the status. The next node is reused.
        node = Create<ConverterNodeInterface>();
        QueryAs<MediaTransConnectInterface>(node)->Connect(next);
        node->SetConversionMode(c.mode, c.force);
        ASSERT_EQ(Add(Stereo()), 0);
        ASSERT_EQ(Add(Stereo()), 0);
        EXPECT_EQ(Status(), c.status);
        const AudioFormatRecord pcm = PcmOutput();
        EXPECT_EQ(pcm.bitsPerSample, 16u);
        EXPECT_EQ(pcm.samplesPerSec, 22050u);
        EXPECT_EQ(pcm.channels, 2u);
    }
}

// The 24-bit input comes out as 16-bit, while the rate, the six channels and their mask 0x3F, six
// set bits, are kept.
TEST_F(ConverterNodeTest, ExtensibleAudioKeepsItsChannelMask)
{
    ASSERT_EQ(Add(Audio(ExtensibleWave(6, 48000, 24, 0x3F, MediaGuids::SubtypePCM))), 0);
    const AudioFormatRecord pcm = PcmOutput();
    EXPECT_EQ(pcm.channels, 6u);
    EXPECT_EQ(pcm.samplesPerSec, 48000u);
    EXPECT_EQ(pcm.bitsPerSample, 16u);
    EXPECT_EQ(pcm.channelMask, 0x3Fu);
}

TEST_F(ConverterNodeTest, SideStreamsPassSilentlyAndTextIsRefused)
{
    QuellarPtr<MediaTypeInterface> side;
    types->NewSideStreamType(side);
    ASSERT_EQ(Add(QuellarPtr<MediaFormatInterface>(side)), 0);
    ASSERT_EQ(next->recorders.size(), 1u);
    // The next node gets a receiver for the side stream but is never told a type.
    EXPECT_TRUE(next->recorders[0]->types.empty());
    EXPECT_EQ(Status(), u"Converter:\r\n  0.Hollow\r\n");

    // An unsupported major type has its own code, distinct from the -1 of a failed build.
    EXPECT_EQ(Add(TypeOf(MediaGuids::MajorText, MediaGuids::Null)), -30);
}

TEST_F(ConverterNodeTest, DisconnectRemovesTheStreamFromTheNextNode)
{
    ASSERT_EQ(Add(VideoType(64, 48, FourCC("YV12"))), 0);
    QuellarPtr<QuellarSmartArray> stages;
    node->GetStages(stages);
    ASSERT_TRUE(stages);
    QuellarPtr<> element;
    stages->GetAt(element, 0);
    auto stage = QueryAs<ConverterStageInterface>(element);
    ASSERT_TRUE(stage);
    // The -1 does not mean that nothing happened: the next node loses the stream, its receiver
    // sees one disconnect, and the stage refuses samples from then on.
    EXPECT_EQ(stage->Disconnect(), -1);
    EXPECT_EQ(next->removed.size(), 1u);
    EXPECT_EQ(next->recorders[0]->disconnects, 1);
    EXPECT_EQ(stage->Receive(nullptr, 0, 0, 0), -1);

    // The node still lists the disconnected stage, so it is removed by its own output view. The
    // second attempt no longer finds it.
    EXPECT_EQ(node->RemoveStream(QueryAs<MediaOutputConnectInterface>(element).get()), 0);
    EXPECT_EQ(node->RemoveStream(QueryAs<MediaOutputConnectInterface>(element).get()), -1);
}

TEST_F(ConverterNodeTest, BuildingNeedsANextNodeAndAnUpstream)
{
    auto stage = Create<ConverterStageInterface>();
    ASSERT_TRUE(stage);
    FakeUpstream* upstream = new FakeUpstream(VideoType(64, 48, FourCC("YV12")));
    QuellarPtr<MediaOutputConnectInterface> held(upstream);
    // The same call succeeds below once a next node is connected, so the upstream is not the cause
    // of this failure.
    EXPECT_EQ(stage->BuildConverter(upstream), -1);
    QueryAs<MediaTransConnectInterface>(stage)->Connect(next);
    EXPECT_EQ(stage->BuildConverter(nullptr), -1);
    EXPECT_EQ(stage->BuildConverter(upstream), 0);
    EXPECT_EQ(node->AddStream(nullptr), -1);
}

} // namespace
} // namespace quellar::testing
