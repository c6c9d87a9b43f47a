/*
 * Checks how a decoder node builds, replaces and drops the decoder stages between fake upstreams
 * and a recording next node. The fixture registers two scripted decoder classes and connects the
 * node to a next node that refuses compressed video unless told otherwise. A test sets the
 * scripts, adds a stream and pushes marked samples into the receiver its upstream was connected
 * to; what gets through is found in a RecordingReceiver behind the next node. The scripts are
 * static per class, because the node creates the decoder instances itself and a test can steer
 * them only from outside.
 */
#include "media/codec/MediaCodecBase.h"
#include "media/decode/MediaTransDecoder.h"
#include "os/testing/ManualClock.h"
#include "platform/linux/PlatformClasses.h"
#include "tests/media/FakeGraph.h"
#include "tests/media/MediaTestSupport.h"
#include "tests/support/CapturingLogger.h"
#include "tests/support/TestModule.h"
#include "tests/support/Utf8Text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>

namespace quellar::testing {
namespace {

// What the decoders of one class are told to do, shared by every instance of the class.
struct DecoderScript {
    // While this is 0, the AVC1 and MP4V streams of these tests are refused, so a decoder class
    // stays out of play until a test names its FourCC.
    uint32_t accepts = 0;
    // Results of the coming Decode calls; 0 once used up. `always` answers every call instead.
    std::deque<ResultCode> results;
    // Only a negative value wins over the queue, which then stays untouched.
    ResultCode always = 0;
    bool inPlace = false;
    int made = 0;
    // Counts calls over all instances of the class, failed ones included, so a replacement of the
    // same class adds to the same number.
    int decodes = 0;
};

// A decoder that takes one compression, "decodes" by passing each sample on unchanged and offers
// a raw YV12 picture.
template<ClassName Name>
class ScriptedDecoder final
    : public MediaCodecBase
    , public TypeChangeInterface {
public:
    ScriptedDecoder()
        : MediaCodecBase(Name.value)
        , TypeChangeInterface(ownRefBlock())
    {
        ++script.made;
    }

    static ClassInfoInterface* Make() { return new ScriptedDecoder; }
    static inline DecoderScript script;

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        // The view is offered by script, so the same class can play a decoder that takes a new
        // input type in place or one that does not show that ability.
        if (id == TypeChangeInterface::kId && script.inPlace)
            return static_cast<TypeChangeInterface*>(this);
        return MediaCodecBase::QueryInterface(id);
    }
    int32_t AcceptsTypeChange() override { return 1; }

    ResultCode OnSetInputType(MediaFormatInterface* type) override
    {
        Guid major;
        Guid subtype;
        // A null type, a type without GUIDs and a subtype with another FourCC all end in -1, so
        // the base class sees accepted types only.
        if (!type || mediaOps()->GetTypeGuids(type, &major, &subtype) < 0
            || mediaOps()->GuidToFourCC(subtype) != script.accepts)
            return -1;
        return MediaCodecBase::OnSetInputType(type);
    }
    ResultCode Decode(const uint8_t* data, int32_t size, Ticks start, uint32_t flags) override
    {
        ++script.decodes;
        ResultCode result = script.always;
        // One queued result is used per call, whichever instance asks. With results {-57} the
        // first instance fails; its successor finds the queue empty, keeps 0 and delivers the
        // sample.
        if (result >= 0 && !script.results.empty()) {
            result = script.results.front();
            script.results.pop_front();
        }
        return result < 0 ? result : DeliverOutput(data, size, start, flags);
    }
    QuellarPtr<MediaFormatInterface>& MakeOutputType(QuellarPtr<MediaFormatInterface>& out) override
    {
        // The picture is 64x48 at 12 bits per pixel whatever the input size, even after a change
        // to 32x24.
        const std::vector<uint8_t> header = BitmapHeader(64, 48, 12, FourCC("YV12"));
        QuellarPtr<MediaTypeInterface> type;
        dsTypeConstructor()->NewVideoTypeFromHeader(type, 0, header.data(), 0, 0);
        out = QuellarPtr<MediaFormatInterface>(std::move(type));
        return out;
    }
    ResultCode ApplyOutputType(MediaFormatInterface*) override { return 0; }
};

using DecoderA = ScriptedDecoder<"DecoderA">;
using DecoderB = ScriptedDecoder<"DecoderB">;

// A next node that takes raw streams, or every stream while `takesAll`; each to a new receiver
// that serves as its own output path.
class RawNextNode final
    : public ObjectBase
    , public MediaTransNodeInterface {
public:
    RawNextNode()
        : MediaTransNodeInterface(ownRefBlock())
    {
    }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        return id == 1 || id == MediaTransNodeInterface::kId ? static_cast<MediaTransNodeInterface*>(this) : nullptr;
    }

    ResultCode AddStream(MediaOutputConnectInterface* stream) override
    {
        QuellarPtr<MediaFormatInterface> type;
        if (const auto output = QueryAs<MediaOutputTypeInterface>(stream))
            output->GetOutputType(type);
        // Recorded before the choice below, so refused offers count too, and a stream without an
        // output type leaves a null entry.
        offered.push_back(type);
        QuellarPtr<VideoFormatInterface> raw;
        if (type)
            Create<MediaTypeConstructorInterface>()->GetVideoFormat(raw, type.get());
        // AVC1 yields no raw video format and is turned down here unless takesAll is set, which
        // makes the node depend on a decoder.
        if (!raw && !takesAll)
            return -1;
        auto* receiver = new RecordingReceiver(true);
        receivers.emplace_back(static_cast<MediaReceiverExInterface*>(receiver));
        return stream->ConnectOutput(receiver);
    }
    ResultCode RemoveStream(MediaOutputConnectInterface*) override { return 0; }
    ResultCode Flush() override { return 0; }

    // Needs at least one accepted stream, since back() on an empty vector is undefined. The cast
    // holds because AddStream stores nothing but RecordingReceiver objects.
    RecordingReceiver* last() const { return static_cast<RecordingReceiver*>(receivers.back().get()); }

    bool takesAll = false;
    // Lines up with receivers index for index only while no offer is refused.
    std::vector<QuellarPtr<MediaFormatInterface>> offered;
    std::vector<QuellarPtr<MediaReceiverExInterface>> receivers;
};

class ScriptedFallback final
    : public ObjectBase
    , public DecoderFallbackHandler {
public:
    ScriptedFallback()
        : DecoderFallbackHandler(ownRefBlock())
    {
    }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        return id == 1 ? static_cast<DecoderFallbackHandler*>(this) : nullptr;
    }
    ResultCode OnNoDecoder(QuellarSmartArray*) override
    {
        ++asked;
        // Running out of answers means giving up, so a test that lists too few ends instead of
        // building again and again.
        if (answers.empty())
            return DecoderFallbackHandler::kGiveUp;
        const ResultCode answer = answers.front();
        answers.pop_front();
        return answer;
    }

    std::deque<ResultCode> answers;
    int asked = 0;
};

class DecoderNodeTest : public MediaFixture {
protected:
    void BeforeInitialize(ClassRegistry& registry) override
    {
        MediaFixture::BeforeInitialize(registry);
        RegisterPlatformClasses(registry);
        registry.Replace(LoggerInterface::kId, 0, &MakeObject<CapturingLogger>);
        // The scripts outlive a test; without this, counts and FourCCs would leak into the next
        // one.
        DecoderA::script = {};
        DecoderB::script = {};
        QuellarPtr<TestModule> module(new TestModule);
        // The order matters: when both classes accept a stream, the tests expect DecoderA first
        // and DecoderB as its substitute.
        module->Add(MediaDecoderInterface::kId, DecoderA::Make);
        module->Add(MediaDecoderInterface::kId, DecoderB::Make);
        extraModules_.push_back(QuellarPtr<ModuleInterface>(module.get()));
    }

    void SetUp() override
    {
        MediaFixture::SetUp();
        logger_ = QuellarPtr<>::Adopt(services().CreateInstance(LoggerInterface::kId));
        node = Create<DecoderNodeInterface>();
        ASSERT_TRUE(node);
        next = new RawNextNode;
        nextView = QuellarPtr<MediaTransNodeInterface>(next);
        QueryAs<MediaTransConnectInterface>(node)->Connect(next);
    }

    void TearDown() override
    {
        // Streams are disconnected while held still keeps the upstreams alive and the node exists.
        // A null pointer marks one that has no connection left. All references are dropped before
        // the base class tears down its part.
        for (FakeUpstream* upstream : upstreams) {
            if (upstream->connected)
                upstream->connected->Disconnect();
            upstream->connected = nullptr;
        }
        held.clear();
        node = nullptr;
        nextView = nullptr;
        logger_ = nullptr;
        MediaFixture::TearDown();
    }

    // The unchecked cast relies on BeforeInitialize having put CapturingLogger in the logger's
    // place.
    CapturingLogger& logger() { return *static_cast<CapturingLogger*>(static_cast<LoggerInterface*>(logger_.get())); }

    ResultCode Add(QuellarPtr<MediaFormatInterface> type)
    {
        upstreams.push_back(new FakeUpstream(std::move(type)));
        // The upstreams list holds bare pointers; this reference keeps the object alive until
        // TearDown, even when AddStream refuses it.
        held.emplace_back(static_cast<MediaOutputConnectInterface*>(upstreams.back()));
        return node->AddStream(upstreams.back());
    }

    QuellarPtr<DecoderStageInterface> Stage(int32_t index)
    {
        QuellarPtr<QuellarSmartArray> stages;
        node->GetStages(stages);
        QuellarPtr<> stage;
        if (stages)
            stages->GetAt(stage, index);
        return QueryAs<DecoderStageInterface>(stage);
    }

    int32_t StageCount()
    {
        QuellarPtr<QuellarSmartArray> stages;
        node->GetStages(stages);
        // Here -1 sets a missing list apart from an empty one.
        return stages ? stages->Count() : -1;
    }

    std::string DecoderName(int32_t stage)
    {
        QuellarPtr<MediaDecoderInterface> decoder;
        if (const auto s = Stage(stage))
            s->GetDecoder(decoder);
        const auto info = QueryAs<ClassInfoInterface>(decoder);
        // A missing stage, a stage without a decoder and a decoder without class info all end as
        // "none", so the name alone does not tell them apart.
        return info ? info->GetClassName() : "none";
    }

    std::u16string Status()
    {
        QuellarPtr<QuellarUString> text;
        QueryAs<StatusTextInterface>(node)->GetStatusText(text);
        return TextOf(text);
    }

    // A compressed video type of 25 frames per second and 300,000 bits per second.
    QuellarPtr<MediaFormatInterface> RatedVideo()
    {
        // 400,000 ticks of 100 ns per frame give 10,000,000 / 400,000 = 25 frames per second. The
        // bytes sit in a fixture member so that they outlast this call; the next call overwrites
        // them.
        block = VideoInfoBlock(BitmapHeader(64, 48, 12, FourCC("AVC1")), {}, {}, 400'000, 300'000);
        Guid subtype;
        ops->FourCCToGuid(&subtype, FourCC("AVC1"));
        return QuellarPtr<MediaFormatInterface>(FromRecord(RecordOver(MediaGuids::MajorVideo, subtype,
            MediaGuids::FormatVideoInfo, block)));
    }

    static ResultCode Push(MediaReceiverInterface* input, uint8_t marker, Ticks start = 0, uint32_t flags = 0)
    {
        const uint8_t data[2] = {marker, 0};
        return input->Receive(data, 2, start, flags);
    }

    QuellarPtr<> logger_;
    QuellarPtr<DecoderNodeInterface> node;
    RawNextNode* next = nullptr;
    QuellarPtr<MediaTransNodeInterface> nextView;
    std::vector<FakeUpstream*> upstreams;
    std::vector<QuellarPtr<MediaOutputConnectInterface>> held;
    std::vector<uint8_t> block;
};

TEST_F(DecoderNodeTest, AStreamTheNextNodeTakesPassesHollow)
{
    next->takesAll = true;
    // With both scripts cleared no decoder accepts AVC1, so the stream can only go through
    // undecoded.
    ASSERT_EQ(Add(VideoType(64, 48, FourCC("AVC1"))), 0);
    EXPECT_EQ(DecoderName(0), "none");
    // Searching backwards from position 0 can match only at the start, so this checks the prefix
    // and leaves the rest of the text open.
    EXPECT_EQ(Status().rfind(u"Decoders:\r\n  0.Hollow[", 0), 0u) << Utf8(Status());
    ASSERT_EQ(Push(upstreams[0]->connected.get(), 'x', 40), 0);
    ASSERT_EQ(next->last()->received.size(), 1u);
    EXPECT_EQ(next->last()->received[0].marker, 'x');
    // The first sample marks the start of the stream.
    EXPECT_EQ(next->last()->received[0].flags, SampleFlags::Discontinuity);
}

TEST_F(DecoderNodeTest, TheFirstDecoderThatTakesTheStreamIsUsed)
{
    // DecoderA wants MP4V and refuses, so the choice falls to DecoderB, whose YV12 output the next
    // node takes.
    DecoderA::script.accepts = FourCC("MP4V");
    DecoderB::script.accepts = FourCC("AVC1");
    ASSERT_EQ(Add(VideoType(64, 48, FourCC("AVC1"))), 0);
    EXPECT_EQ(DecoderName(0), "DecoderB");
    EXPECT_EQ(Status().rfind(u"Decoders:\r\n  0.DecoderB", 0), 0u) << Utf8(Status());
    ASSERT_EQ(Push(upstreams[0]->connected.get(), 'y'), 0);
    EXPECT_EQ(DecoderB::script.decodes, 1);
    ASSERT_EQ(next->last()->received.size(), 1u);
}

TEST_F(DecoderNodeTest, FallbackHandlerBuildsAgainThenGivesUp)
{
    QuellarPtr<ScriptedFallback> handler(new ScriptedFallback);
    handler->answers = {DecoderFallbackHandler::kBuildAgain, DecoderFallbackHandler::kGiveUp};
    node->SetFallbackHandler(handler.get());
    // No decoder accepts AVC1 and the next node refuses it, so the build fails. The first answer
    // starts a second build, which fails alike; the second answer ends the attempt with -31.
    EXPECT_EQ(Add(VideoType(64, 48, FourCC("AVC1"))), -31);
    EXPECT_EQ(handler->asked, 2);
    // Each build tried the passthrough once.
    EXPECT_EQ(next->offered.size(), 2u);
    EXPECT_EQ(StageCount(), 0);

    node->SetFallbackHandler(nullptr);
    // Without a handler any negative result will do, but again no stage may remain.
    EXPECT_LT(Add(VideoType(64, 48, FourCC("AVC1"))), 0);
    EXPECT_EQ(StageCount(), 0);
}

TEST_F(DecoderNodeTest, AutoVideoModeHalvesTheSecondVideoStream)
{
    next->takesAll = true;
    DecoderOptions options;
    options.flags[DecoderOptions::kAutoVideoMode] = 1;
    node->SetDecoderOptions(&options);
    ASSERT_EQ(Add(RatedVideo()), 0);
    ASSERT_EQ(Add(RatedVideo()), 0);
    ASSERT_EQ(next->offered.size(), 2u);
    int32_t rate[2] = {};
    ops->GetFrameRate(&rate[0], next->offered[0].get());
    ops->GetFrameRate(&rate[1], next->offered[1].get());
    // Rates count in 1/256 frames per second: 25 * 256 = 6400 for the first stream, 3200 for the
    // second. The bit rate falls by a third only, from 300,000 to 200,000.
    EXPECT_EQ(rate[0], 25 * 256);
    EXPECT_EQ(rate[1], 25 * 256 / 2);
    EXPECT_EQ(ops->GetBitRate(next->offered[0].get()), 300'000u);
    EXPECT_EQ(ops->GetBitRate(next->offered[1].get()), 200'000u);

    auto* second = static_cast<RecordingReceiver*>(next->receivers[1].get());
    auto* first = static_cast<RecordingReceiver*>(next->receivers[0].get());
    for (MediaReceiverInterface* input : {upstreams[0]->connected.get(), upstreams[1]->connected.get()}) {
        EXPECT_EQ(Push(input, 'k', 0, SampleFlags::SyncPoint), 0);
        // Reports success on both streams, although the second one drops this sample, so the loss
        // shows only at the receiver.
        EXPECT_EQ(Push(input, 'd', 1, SampleFlags::Droppable), 0);
    }
    EXPECT_EQ(first->received.size(), 2u);
    ASSERT_EQ(second->received.size(), 1u);
    EXPECT_EQ(second->received[0].marker, 'k');
}

TEST_F(DecoderNodeTest, NoVideoRefusesVideoStreams)
{
    next->takesAll = true;
    DecoderOptions options;
    options.flags[DecoderOptions::kNoVideo] = 1;
    node->SetDecoderOptions(&options);
    // The refusal comes before the next node is offered anything, even though it would take every
    // stream.
    EXPECT_EQ(Add(VideoType(64, 48, FourCC("AVC1"))), -30);
    EXPECT_EQ(StageCount(), 0);
    EXPECT_TRUE(next->offered.empty());
}

TEST_F(DecoderNodeTest, FailingDecodersAreReplaced)
{
    struct Case {
        ResultCode failure;
        const char* then;
    };
    // -57 lets the same class be chosen again: a new instance of it takes the sample.
    const Case cases[] = {{-57, "DecoderA"}, {-1, "DecoderB"}};
    // Each round adds another stream to the same node, so the newest stage, upstream and receiver
    // are the last ones. Clearing the scripts keeps the counts and queue of one round out of the
    // next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failure);
        DecoderA::script = {};
        DecoderB::script = {};
        DecoderA::script.accepts = FourCC("AVC1");
        DecoderB::script.accepts = FourCC("AVC1");
        DecoderA::script.results = {c.failure};
        ASSERT_EQ(Add(VideoType(64, 48, FourCC("AVC1"))), 0);
        const int32_t stage = StageCount() - 1;
        EXPECT_EQ(DecoderName(stage), "DecoderA");
        // Holding the failing decoder keeps its address in use, so the replacement cannot be
        // created there and the pointer comparison below is meaningful.
        QuellarPtr<MediaDecoderInterface> failing;
        Stage(stage)->GetDecoder(failing);
        EXPECT_EQ(Push(upstreams.back()->connected.get(), 'z'), 0);
        EXPECT_EQ(DecoderName(stage), c.then);
        QuellarPtr<MediaDecoderInterface> replacement;
        Stage(stage)->GetDecoder(replacement);
        EXPECT_NE(replacement.get(), failing.get());
        // A single sample shows that the failed try delivered nothing and that the replacement got
        // the same sample without a second push.
        ASSERT_EQ(next->last()->received.size(), 1u);
        EXPECT_EQ(next->last()->received[0].marker, 'z');
    }
}

TEST_F(DecoderNodeTest, ASampleThatKeepsFailingEndsOncePerClass)
{
    struct Case {
        ResultCode failure;
        int decodesA;
        int decodesB;
    };
    // With -1 each class gets one call. With -57 DecoderA gets a second one but DecoderB does not,
    // so a sample that fails everywhere ends after three calls.
    const Case cases[] = {{-1, 1, 1}, {-57, 2, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failure);
        DecoderA::script = {};
        DecoderB::script = {};
        DecoderA::script.accepts = FourCC("AVC1");
        DecoderB::script.accepts = FourCC("AVC1");
        ASSERT_EQ(Add(VideoType(64, 48, FourCC("AVC1"))), 0);
        DecoderA::script.always = c.failure;
        DecoderB::script.always = c.failure;
        // The decoders' own failure code reaches the sender unchanged.
        EXPECT_EQ(Push(upstreams.back()->connected.get(), 'z'), c.failure);
        EXPECT_EQ(DecoderA::script.decodes, c.decodesA);
        EXPECT_EQ(DecoderB::script.decodes, c.decodesB);
    }
}

TEST_F(DecoderNodeTest, ATypeChangeTheDecoderTakesKeepsIt)
{
    DecoderA::script.accepts = FourCC("AVC1");
    DecoderA::script.inPlace = true;
    ASSERT_EQ(Add(VideoType(64, 48, FourCC("AVC1"))), 0);
    QuellarPtr<MediaDecoderInterface> before;
    Stage(0)->GetDecoder(before);
    // Only the size changes; the FourCC stays AVC1, so OnSetInputType accepts the new type.
    ASSERT_EQ(upstreams[0]->connected->SetInputType(VideoType(32, 24, FourCC("AVC1")).get()), 0);
    QuellarPtr<MediaDecoderInterface> after;
    Stage(0)->GetDecoder(after);
    EXPECT_EQ(before.get(), after.get());
    QuellarPtr<MediaFormatInterface> input;
    Stage(0)->GetInputType(input);
    EXPECT_EQ(ops->CompareFormats(input.get(), VideoType(32, 24, FourCC("AVC1")).get()), 0);
}

TEST_F(DecoderNodeTest, DisconnectLogsTheDeliveryStatistics)
{
    os::testing::ManualClock clock;
    next->takesAll = true;
    ASSERT_EQ(Add(VideoType(64, 48, FourCC("AVC1"))), 0);
    // The first delivery starts the stopwatch; 250 more follow over 10 s.
    for (int i = 0; i <= 250; ++i) {
        ASSERT_EQ(Push(upstreams[0]->connected.get(), 'f', i), 0);
        // The clock moves after each push, so delivery i happens at i * 40 ms: the last at 10,000
        // ms, the disconnect at 10,040. The logged 10000 ms therefore run from the first delivery
        // to the last, and 250 frames in that time make 25 per second, or 40,000 microseconds
        // each.
        clock.Advance(40);
    }
    upstreams[0]->connected->Disconnect();
    // Cleared so that TearDown does not disconnect it a second time.
    upstreams[0]->connected = nullptr;
    const auto lines = logger().loggedLines();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                  u"DecoderManager Stats: 250 frames, 10000 ms 25 fps 40000 micro sec"),
        lines.end());
}

TEST_F(DecoderNodeTest, CanDecodeAsksForRawOutput)
{
    DecoderA::script.accepts = FourCC("AVC1");
    next->takesAll = true;
    ASSERT_EQ(Add(VideoType(64, 48, FourCC("MP4V"))), 0);
    const auto stage = Stage(0);
    // YV12 is raw already and passes although DecoderA would refuse it; AVC1 passes by way of
    // DecoderA. MP4V fails even though the next node takes it and this very stage carries it,
    // because no decoder turns it into raw video.
    EXPECT_EQ(stage->CanDecode(VideoType(64, 48, FourCC("YV12")).get()), 0);
    EXPECT_EQ(stage->CanDecode(VideoType(64, 48, FourCC("AVC1")).get()), 0);
    EXPECT_EQ(stage->CanDecode(VideoType(64, 48, FourCC("MP4V")).get()), -1);
}

} // namespace
} // namespace quellar::testing
