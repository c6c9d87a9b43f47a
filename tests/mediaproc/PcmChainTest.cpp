// The PCM conversion chain and the stage adapter it builds its stages from.

#include "mediaproc/audio/QuellarMediaRAWPCMConverter.h"
#include "mediaproc/audio/QuellarSimpleAudioConverterAdapter.h"
#include "tests/mediaproc/PcmTestSupport.h"
#include "tests/support/Utf8Text.h"

#include <gtest/gtest.h>

#include <string>

namespace quellar::testing {
namespace {

// Checks, against a recording receiver, how a chain turns one PCM format into another and how one
// adapter feeds a single converter. A test sets the input type, then the output type, then
// connects the receiver; that order matters, since the output type depends on the input and a
// connection made too early does not hold. Samples pushed in with Receive are cut into whole
// blocks, converted and handed to the receiver, whose record the tests compare with the expected
// bytes, start times and flags. Times are in ticks, 10,000 to the millisecond.
constexpr Ticks kMs = 10'000;

// Adds the receiver that ends the path under test. One receiver serves one test, so its counts
// start from zero each time.
class PcmChainTest : public PcmFixture {
protected:
    void SetUp() override
    {
        // The base sets up first and tears down last, so the receiver exists only while the base's
        // environment does.
        PcmFixture::SetUp();
        receiver.Assign(new FakeReceiver());
    }
    void TearDown() override
    {
        receiver = nullptr;
        PcmFixture::TearDown();
    }

    QuellarPtr<PcmConversionChainInterface> Chain() { return Create<PcmConversionChainInterface>(); }

    // The casts to the concrete classes are unchecked. They hold as long as Create answers exactly
    // these classes for the two interfaces; registering another class would make them undefined
    // behaviour. They are needed for StageCount, GetStage, BlockFrames and PendingBytes.
    static QuellarMediaRAWPCMConverter* Of(const QuellarPtr<PcmConversionChainInterface>& chain)
    {
        return static_cast<QuellarMediaRAWPCMConverter*>(chain.get());
    }
    static QuellarSimpleAudioConverterAdapter* Of(const QuellarPtr<AudioConverterAdapterInterface>& adapter)
    {
        return static_cast<QuellarSimpleAudioConverterAdapter*>(adapter.get());
    }

    // The output type is set through a separate view of the object. Failed therefore has two
    // sources here: the object refuses the type, or it has no such view.
    static ResultCode SetOutput(InterfaceView* object, MediaFormatInterface* type)
    {
        auto types = QueryAs<MediaOutputTypeInterface>(object);
        return types ? types->SetOutputType(type) : Result::Failed;
    }
    static ResultCode Connect(InterfaceView* object, MediaReceiverInterface* next)
    {
        auto connect = QueryAs<MediaOutputConnectInterface>(object);
        return connect ? connect->ConnectOutput(next) : Result::Failed;
    }

    // A configured chain connected to the receiver; null when a type is refused.
    QuellarPtr<PcmConversionChainInterface> Connected(MediaFormatInterface* in, MediaFormatInterface* out)
    {
        QuellarPtr<PcmConversionChainInterface> chain = Chain();
        // The conditions run left to right, which gives the order the chain needs: an output type
        // is refused while there is no input type.
        if (!chain || chain->SetInputType(in) < 0 || SetOutput(chain.get(), out) < 0)
            return nullptr;
        // Connecting comes last because a chain without an output type answers Ok but does not
        // keep the connection, as SamplesNeedAConfiguredAndConnectedChain shows.
        Connect(chain.get(), receiver.get());
        return chain;
    }

    // An adapter around a new converter of that id with both types set, connected to the receiver.
    QuellarPtr<AudioConverterAdapterInterface> Adapter(InterfaceId converterId, MediaFormatInterface* in,
        MediaFormatInterface* out)
    {
        QuellarPtr<AudioConverterAdapterInterface> adapter = Create<AudioConverterAdapterInterface>();
        // The converter must be in place before the types, because the adapter refuses an input
        // type without one.
        adapter->SetConverter(PcmConverter(converterId).get());
        EXPECT_EQ(adapter->SetInputType(in), Result::Ok);
        // A null output leaves the converter half configured on purpose, for the tests of block
        // sizes and of an empty block.
        if (out) {
            EXPECT_EQ(SetOutput(adapter.get(), out), Result::Ok);
        }
        EXPECT_EQ(Connect(adapter.get(), receiver.get()), Result::Ok);
        return adapter;
    }

    QuellarPtr<FakeReceiver> receiver;
};

// ---- building the chain ---------------------------------------------------------------------

TEST_F(PcmChainTest, SameTypesGiveAHollowChainThatPassesSamplesUnchanged)
{
    QuellarPtr<PcmConversionChainInterface> chain = Connected(AudioType(44100, 16, 2).get(), AudioType(44100, 16, 2).get());
    ASSERT_TRUE(chain);
    // Equal rate, width and channels need no conversion, so no stage is built and the chain hands
    // samples straight to the receiver.
    EXPECT_EQ(Of(chain)->StageCount(), 0);
    EXPECT_EQ(StatusOf(chain.get()), u"Hollow");
    const std::vector<uint8_t> bytes = Pcm16({1, 2, 3, 4, 5, 6});
    EXPECT_EQ(chain->Receive(bytes.data(), int32_t(bytes.size()), 1234, 0), Result::Ok);
    ASSERT_EQ(receiver->received.size(), 1u);
    EXPECT_EQ(receiver->received[0].bytes, bytes);
    EXPECT_EQ(receiver->received[0].start, 1234);
    // The receiver must also learn the format, not just the bytes: with no stage in between, it
    // gets 44100 as its input type.
    const AudioFormatRecord* given = RecordOf(receiver->inputType.get());
    ASSERT_TRUE(given);
    EXPECT_EQ(given->samplesPerSec, 44100u);
}

// Each case compares the order of stages with the format between them. Going from 1 to 2 channels
// the mixer comes before the rate stage, while from 6 to 2 the rate stage works on all six
// channels first and the mixer follows.
TEST_F(PcmChainTest, StagesFollowTheConversionsAndUpmixRunsBeforeResampling)
{
    const struct {
        QuellarPtr<MediaTypeInterface> in;
        QuellarPtr<MediaTypeInterface> out;
        std::u16string status;
        // Rate and channels of each stage's output.
        std::vector<std::pair<uint32_t, uint32_t>> outputs;
    } cases[] = {
        {AudioType(22050, 8, 1), AudioType(44100, 16, 2),
            u"QuellarSimpleAudioConverterAdapter[MediaPCMTo16Converter] - "
            u"QuellarSimpleAudioConverterAdapter[QuellarMediaPCMMixer] - "
            u"QuellarSimpleAudioConverterAdapter[QuellarMediaPCMSampleRateConverter]",
            {{22050, 1}, {22050, 2}, {44100, 2}}},
        {AudioType(48000, 16, 6), AudioType(44100, 16, 2),
            u"QuellarSimpleAudioConverterAdapter[QuellarMediaPCMSampleRateConverter] - "
            u"QuellarSimpleAudioConverterAdapter[QuellarMediaPCMMixer]",
            {{44100, 6}, {44100, 2}}},
        {AudioType(44100, 24, 2), AudioType(44100, 16, 2), u"QuellarSimpleAudioConverterAdapter[MediaPCMTo16Converter]",
            {{44100, 2}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Utf8(c.status));
        QuellarPtr<PcmConversionChainInterface> chain = Connected(c.in.get(), c.out.get());
        ASSERT_TRUE(chain);
        EXPECT_EQ(StatusOf(chain.get()), c.status);
        // This has to stop the test on a mismatch, because the loop below uses the stage index to
        // read the expected outputs.
        ASSERT_EQ(Of(chain)->StageCount(), int32_t(c.outputs.size()));
        for (int32_t index = 0; index < Of(chain)->StageCount(); ++index) {
            QuellarPtr<MediaFormatInterface> output;
            // Reads the type from the stage itself, so a wrong format in the middle shows up even
            // when the chain's final type is right.
            QueryAs<MediaOutputTypeInterface>(Of(chain)->GetStage(index).get())->GetOutputType(output);
            const AudioFormatRecord* record = RecordOf(output.get());
            ASSERT_TRUE(record);
            EXPECT_EQ(record->samplesPerSec, c.outputs[size_t(index)].first);
            EXPECT_EQ(record->channels, c.outputs[size_t(index)].second);
            // Width conversion runs first where it is needed, so the mixer and rate stages see
            // 16-bit samples; each stage in these cases also delivers 16 bits.
            EXPECT_EQ(record->bitsPerSample, 16u);
        }
    }
}

TEST_F(PcmChainTest, TypesNoStageCanDeliverAreRefused)
{
    QuellarPtr<PcmConversionChainInterface> chain = Chain();
    ASSERT_TRUE(chain);
    EXPECT_EQ(SetOutput(chain.get(), AudioType(44100, 16, 2).get()), Result::Failed) << "before an input type";
    // No width stage reads 32 bits; mono 4-bit and 1-bit frames are not whole bytes.
    EXPECT_EQ(chain->SetInputType(AudioType(44100, 32, 2).get()), Result::Failed);
    EXPECT_EQ(chain->SetInputType(AudioType(8000, 4, 1).get()), Result::Failed);
    EXPECT_EQ(chain->SetInputType(AudioType(8000, 1, 2).get()), Result::Failed);
    EXPECT_EQ(chain->SetInputType(AudioType(8000, 16, 3).get()), Result::Failed);
    // Two channels of 4 bits fill exactly one byte, so this frame is accepted where the mono one
    // of half a byte is not.
    EXPECT_EQ(chain->SetInputType(AudioType(8000, 4, 2).get()), Result::Ok);
    // A valid input type is needed from here on, or the output refusals below would come from the
    // missing input instead of from the output types themselves.
    ASSERT_EQ(chain->SetInputType(AudioType(44100, 16, 2).get()), Result::Ok);
    EXPECT_EQ(SetOutput(chain.get(), AudioType(44100, 8, 2).get()), Result::Failed);
    EXPECT_EQ(SetOutput(chain.get(), AudioType(44100, 16, 3).get()), Result::Failed);
    // Every stage delivers 16 bits.
    EXPECT_EQ(SetOutput(chain.get(), AudioType(44100, 24, 2).get()), Result::Failed);
    // The rate stage refuses a ratio of 128.
    EXPECT_EQ(SetOutput(chain.get(), AudioType(44100 * 128, 16, 2).get()), Result::Failed);
    // After the refused attempts there is still no output type: a refusal must not leave the
    // rejected type behind.
    QuellarPtr<MediaFormatInterface> output;
    EXPECT_FALSE(QueryAs<MediaOutputTypeInterface>(chain.get())->GetOutputType(output));
}

TEST_F(PcmChainTest, OutputTypesOfferTheCurrentTypeThenTwentyLayouts)
{
    QuellarPtr<PcmConversionChainInterface> chain = Chain();
    QuellarPtr<QuellarSmartArray> offers;
    QueryAs<MediaOutputTypeInterface>(chain.get())->GetOutputTypes(offers);
    ASSERT_TRUE(offers);
    // Without an input type the list exists but is empty, so a caller can walk it without a
    // special case.
    EXPECT_EQ(offers->Count(), 0);
    ASSERT_EQ(chain->SetInputType(AudioType(32000, 8, 1).get()), Result::Ok);
    QueryAs<MediaOutputTypeInterface>(chain.get())->GetOutputTypes(offers);
    // Five rates times four channel layouts give 20 offers. The input rate of 32000 is not among
    // them, so the list does not depend on it.
    EXPECT_EQ(offers->Count(), 20);
    ASSERT_EQ(SetOutput(chain.get(), AudioType(16000, 16, 4).get()), Result::Ok);
    QueryAs<MediaOutputTypeInterface>(chain.get())->GetOutputTypes(offers);
    // The chosen type goes in front and the 20 fixed offers keep their order behind it, which
    // shifts them to indexes 1 to 20.
    ASSERT_EQ(offers->Count(), 21);
    // Returns the record by value, so it does not depend on the offer held inside the lambda. A
    // missing record comes back zeroed and fails the comparisons rather than being dereferenced.
    auto recordAt = [&](int32_t index) {
        QuellarPtr<> offer;
        offers->GetAt(offer, index);
        const AudioFormatRecord* record = RecordOf(static_cast<MediaFormatInterface*>(offer.get()));
        return record ? *record : AudioFormatRecord {};
    };
    EXPECT_EQ(recordAt(0).samplesPerSec, 16000u);
    EXPECT_EQ(recordAt(0).channels, 4u);
    const uint32_t rates[] = {8000, 11025, 22050, 44100, 48000};
    const uint32_t channels[] = {1, 2, 4, 6};
    // The channels change fastest. Index 7, for example, gives 6 / 4 = 1 and 6 % 4 = 2, which is
    // 11025 with 4 channels.
    for (int32_t index = 1; index <= 20; ++index) {
        const AudioFormatRecord record = recordAt(index);
        EXPECT_EQ(record.samplesPerSec, rates[(index - 1) / 4]);
        EXPECT_EQ(record.channels, channels[(index - 1) % 4]);
        EXPECT_EQ(record.bitsPerSample, 16u);
        EXPECT_EQ(record.blockAlign, 2 * record.channels);
        // One bit per channel from the lowest up: 6 channels give (1 << 6) - 1 = 0x3F.
        EXPECT_EQ(record.channelMask, (1u << record.channels) - 1);
    }
}

TEST_F(PcmChainTest, SamplesNeedAConfiguredAndConnectedChain)
{
    const std::vector<uint8_t> bytes = Pcm16({1, 2});
    QuellarPtr<PcmConversionChainInterface> chain = Chain();
    EXPECT_EQ(chain->Receive(bytes.data(), 4, 0, 0), Result::Failed);
    ASSERT_EQ(chain->SetInputType(AudioType(44100, 16, 2).get()), Result::Ok);
    // Ok here says nothing about a connection: the chain has no output type yet, and after one is
    // set it still refuses samples until it is connected again.
    EXPECT_EQ(Connect(chain.get(), receiver.get()), Result::Ok) << "always 0";
    EXPECT_EQ(chain->Receive(bytes.data(), 4, 0, 0), Result::Failed) << "no output type";
    EXPECT_EQ(chain->Flush(), Result::Failed);
    ASSERT_EQ(SetOutput(chain.get(), AudioType(44100, 16, 1).get()), Result::Ok);
    EXPECT_EQ(chain->Receive(bytes.data(), 4, 0, 0), Result::Failed) << "not connected";
    ASSERT_EQ(Connect(chain.get(), receiver.get()), Result::Ok);
    // One stereo frame is less than the 16 frames the mixer stage gathers, so Ok means the bytes
    // were accepted, not that the receiver has them.
    EXPECT_EQ(chain->Receive(bytes.data(), 4, 0, 0), Result::Ok);
    // A new input type stops the samples until the output type is set again.
    ASSERT_EQ(chain->SetInputType(AudioType(22050, 16, 2).get()), Result::Ok);
    EXPECT_EQ(chain->Receive(bytes.data(), 4, 0, 0), Result::Failed);
}

TEST_F(PcmChainTest, StatusShowsTheStageRate)
{
    QuellarPtr<PcmConversionChainInterface> chain = Connected(AudioType(44100, 16, 2).get(), AudioType(44100, 16, 1).get());
    ASSERT_TRUE(chain);
    // 16 frames of 4 bytes make exactly one block of the mixer stage, so each Receive gives one
    // delivery and nothing waits.
    const std::vector<uint8_t> block(16 * 4, 0);
    for (int32_t sample = 0; sample < 11; ++sample)
        ASSERT_EQ(chain->Receive(block.data(), int32_t(block.size()), sample * 100 * kMs, 0), Result::Ok);
    EXPECT_EQ(receiver->received.size(), 11u);
    // Eleven samples at 0, 100 and so on up to 1000 ms span ten intervals in one second, hence
    // 10.0 and not 11.0.
    EXPECT_EQ(StatusOf(chain.get()), u"QuellarSimpleAudioConverterAdapter[QuellarMediaPCMMixer -  FPS:10.0]");
    // A flush reaches the receiver once and also restarts the rate measurement, so the status
    // drops the rate again.
    EXPECT_EQ(chain->Flush(), Result::Ok);
    EXPECT_EQ(receiver->flushes, 1);
    EXPECT_EQ(StatusOf(chain.get()), u"QuellarSimpleAudioConverterAdapter[QuellarMediaPCMMixer]");
}

// ---- stage adapter --------------------------------------------------------------------------

TEST_F(PcmChainTest, AdapterCarriesIncompleteBlocksAndMovesTheStartBack)
{
    QuellarPtr<AudioConverterAdapterInterface> adapter
        = Adapter(PcmConverterIds::Mixer, AudioType(44100, 16, 2).get(), AudioType(44100, 16, 1).get());
    EXPECT_EQ(Of(adapter)->BlockFrames(), 16);
    std::vector<int16_t> first, second;
    // Frame n holds 100 * n in both channels, so its mono mix is 100 * n too. Any lost, doubled or
    // swapped frame at the seam between the two samples shows up in the values.
    for (int16_t n = 0; n < 20; ++n)
        (n < 10 ? first : second).insert((n < 10 ? first : second).end(), {int16_t(100 * n), int16_t(100 * n)});
    const std::vector<uint8_t> a = Pcm16(first), b = Pcm16(second);

    EXPECT_EQ(adapter->Receive(a.data(), int32_t(a.size()), 0, 0), Result::Ok);
    EXPECT_TRUE(receiver->received.empty());
    // 10 frames of 4 bytes stay below the block of 16 * 4 = 64 bytes, so they wait.
    EXPECT_EQ(Of(adapter)->PendingBytes(), 40);

    // This start does not follow on from the first sample, which began at 0. The block must be
    // timed back from the sample that completes it, not from the time of the bytes that waited. At
    // 176,400 bytes per second a byte lasts 10,000,000 * 16 / 176,400 = 907 sixteenths of a tick,
    // and 40 * 907 / 16 is 2267.
    const Ticks start = 1'000'000;
    EXPECT_EQ(adapter->Receive(b.data(), int32_t(b.size()), start, 0), Result::Ok);
    ASSERT_EQ(receiver->received.size(), 1u);
    // 40 pending bytes of 907 / 16 ticks each.
    EXPECT_EQ(receiver->received[0].start, start - 2267);
    const std::vector<int32_t> mono = Samples16(receiver->received[0].bytes);
    ASSERT_EQ(mono.size(), 16u);
    for (int32_t n = 0; n < 16; ++n)
        EXPECT_EQ(mono[size_t(n)], 100 * n);
    // 40 + 40 bytes less one block of 64 leaves 16, which is 4 frames.
    EXPECT_EQ(Of(adapter)->PendingBytes(), 16);

    // A flush leaves nothing pending, so frames from before it cannot join samples that come after
    // it.
    EXPECT_EQ(adapter->Flush(), Result::Ok);
    EXPECT_EQ(Of(adapter)->PendingBytes(), 0);
    EXPECT_EQ(StatusOf(adapter.get()), u"QuellarMediaPCMMixer");
}

TEST_F(PcmChainTest, AdapterBlocksFollowTheGranularity)
{
    // The block needs no output type for the equalizer. The temporary adapter lives until the end
    // of the full expression, which keeps the raw pointer from Of valid for the call.
    EXPECT_EQ(Of(Adapter(PcmConverterIds::Equalizer, AudioType(44100, 16, 2).get(), nullptr))->BlockFrames(), 512);
    EXPECT_EQ(Of(Adapter(PcmConverterIds::SampleRate, AudioType(44100, 16, 2).get(), AudioType(48000, 16, 2).get()))
                  ->BlockFrames(),
        147);
    // Doubling the rate has a granularity of one frame, yet the block is 16 frames: small
    // granularities are raised, while 147 above is used as it is.
    EXPECT_EQ(Of(Adapter(PcmConverterIds::SampleRate, AudioType(22050, 16, 2).get(), AudioType(44100, 16, 2).get()))
                  ->BlockFrames(),
        16);
    // Whole blocks only, so 127 / 2 gives 63. An empty block or a negative size gives 0, which
    // avoids a division by zero and a negative count.
    const struct {
        int32_t size, block, blocks;
    } cases[] = {{100, 0, 0}, {100, 64, 1}, {127, 2, 63}, {100, 12, 8}, {-4, 4, 0}, {256, 128, 2}};
    for (const auto& c : cases)
        EXPECT_EQ(QuellarSimpleAudioConverterAdapter::BlocksIn(c.size, c.block), c.blocks) << c.size << " / " << c.block;
}

TEST_F(PcmChainTest, AdapterPassesSamplesUnchangedWhenNothingIsToConvert)
{
    QuellarPtr<AudioConverterAdapterInterface> adapter
        = Adapter(PcmConverterIds::Mixer, AudioType(44100, 16, 2).get(), AudioType(44100, 16, 2).get());
    // Ten frames would wait for a 16-frame block if the converter were asked.
    const std::vector<uint8_t> bytes(40, 7);
    // Equal types make the mixer inactive, so the adapter skips blocking and the sample keeps its
    // bytes and its flags.
    EXPECT_EQ(adapter->Receive(bytes.data(), 40, 55, 0x4), Result::Ok);
    ASSERT_EQ(receiver->received.size(), 1u);
    EXPECT_EQ(receiver->received[0].bytes, bytes);
    EXPECT_EQ(receiver->received[0].flags, 0x4u);

    // A null sample carries no bytes, but its size and flags still have to arrive as they are, or
    // the receiver would miss the end of the stream.
    EXPECT_EQ(adapter->Receive(nullptr, 12, 66, SampleFlags::EndOfStream), Result::Ok);
    ASSERT_EQ(receiver->received.size(), 2u);
    EXPECT_TRUE(receiver->received[1].null);
    EXPECT_EQ(receiver->received[1].size, 12);
    EXPECT_EQ(receiver->received[1].flags, SampleFlags::EndOfStream);
}

// Nothing completes the frames carried over at the stream's end: they are converted as they are,
// timed from their own first frame, before the end passes on.
TEST_F(PcmChainTest, TheEndConvertsTheFramesCarriedOver)
{
    QuellarPtr<AudioConverterAdapterInterface> adapter
        = Adapter(PcmConverterIds::SampleRate, AudioType(48000, 16, 2).get(), AudioType(44100, 16, 2).get());
    ASSERT_EQ(Of(adapter)->BlockFrames(), 160);
    // 200 frames: one block of 160 becomes 147, 40 wait.
    const std::vector<uint8_t> bytes(200 * 4, 3);
    // The first 160 frames start at 1000 ms. The 40 left over start 160 / 48000 s later, about
    // 33,333 ticks, and that is the time they must carry.
    EXPECT_EQ(adapter->Receive(bytes.data(), int32_t(bytes.size()), 1000 * kMs, 0), Result::Ok);
    // The end has a start of 0 marked NoTime, so that 0 must not be used to time the carried
    // frames.
    EXPECT_EQ(adapter->Receive(nullptr, 0, 0, SampleFlags::EndOfStream | SampleFlags::NoTime), Result::Ok);
    // Three deliveries in order: the full block, the carried frames, then the end itself.
    ASSERT_EQ(receiver->received.size(), 3u);
    EXPECT_EQ(receiver->received[0].bytes.size(), 147u * 4);
    // Integer division from the left: 40 * 147 / 160 = 36 frames, and 36 * 4 = 144 bytes.
    EXPECT_EQ(receiver->received[1].bytes.size(), 40u * 147 / 160 * 4);
    // Within the adapter's byte time, which has four fraction bits.
    EXPECT_NEAR(double(receiver->received[1].start), double(1000 * kMs + 160 * kTicksPerSecond / 48000), 100.0);
    // The end flag belongs to the null sample after it. On this one it would announce the end too
    // early.
    EXPECT_EQ(receiver->received[1].flags, 0u);
    EXPECT_TRUE(receiver->received[2].null);
    EXPECT_EQ(receiver->received[2].flags, SampleFlags::EndOfStream | SampleFlags::NoTime);
    EXPECT_EQ(Of(adapter)->PendingBytes(), 0);
}

TEST_F(PcmChainTest, AdapterWithoutBlockOrPathKeepsNothing)
{
    // A rate converter without output type has no granularity: the block is empty.
    QuellarPtr<AudioConverterAdapterInterface> adapter
        = Adapter(PcmConverterIds::SampleRate, AudioType(44100, 16, 2).get(), nullptr);
    EXPECT_EQ(Of(adapter)->BlockBytes(), 0);
    const std::vector<uint8_t> bytes(64, 1);
    // With an empty block no amount of data could ever complete one, so the adapter reports an
    // error and drops the bytes instead of piling them up.
    EXPECT_EQ(adapter->Receive(bytes.data(), 64, 0, 0), Result::NotConfigured);
    EXPECT_EQ(Of(adapter)->PendingBytes(), 0);
    EXPECT_TRUE(receiver->received.empty());

    // An adapter fresh from Create has no converter, and each of these calls answers Failed rather
    // than reaching for it.
    auto made = Create<AudioConverterAdapterInterface>();
    EXPECT_EQ(made->Receive(bytes.data(), 64, 0, 0), Result::Failed);
    EXPECT_EQ(made->SetInputType(AudioType(44100, 16, 2).get()), Result::Failed) << "no converter";
    EXPECT_EQ(made->Flush(), Result::Failed);
    EXPECT_EQ(made->Disconnect(), Result::Failed);
    EXPECT_EQ(Connect(made.get(), nullptr), Result::Failed);
}

TEST_F(PcmChainTest, AdapterStatusLeavesOutARateOverNoTime)
{
    QuellarPtr<AudioConverterAdapterInterface> adapter
        = Adapter(PcmConverterIds::Mixer, AudioType(44100, 16, 2).get(), AudioType(44100, 16, 1).get());
    // 64 bytes are one full block, so both samples are delivered and the missing rate cannot be
    // blamed on waiting frames.
    const std::vector<uint8_t> block(64, 0);
    // Two samples 0.5 ms apart: the elapsed milliseconds are 0.
    adapter->Receive(block.data(), 64, 0, 0);
    // 5000 ticks / 10,000 is 0 whole milliseconds. A rate divided by that has no meaning, so the
    // status shows the converter's name alone.
    adapter->Receive(block.data(), 64, 5000, 0);
    EXPECT_EQ(receiver->received.size(), 2u);
    EXPECT_EQ(StatusOf(adapter.get()), u"QuellarMediaPCMMixer");
}

} // namespace
} // namespace quellar::testing
