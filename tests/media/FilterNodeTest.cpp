/*
 * Drives a filter node between fake streams and a fake rendering manager, and checks how samples
 * and formats get from one to the other. Adding a stream connects a receiver to it, and the
 * manager connects a recording renderer at the far end, so a sample pushed into that receiver can
 * be looked up in the renderer. SetUp connects the manager before a stream is added. Further tests
 * cover which streams are refused, how filters from side streams join the chain, when the chain is
 * bypassed, when a stage counts as ready, and what opening one logs.
 */
#include "media/filter/FilterNodeInterfaces.h"
#include "media/filter/VideoFilterBase.h"
#include "platform/linux/PlatformClasses.h"
#include "tests/media/FakeStages.h"
#include "tests/media/MediaTestSupport.h"
#include "tests/support/CapturingLogger.h"
#include "tests/support/VirtualSlot.h"

#include <gtest/gtest.h>

using namespace quellar;
using namespace quellar::testing;

namespace {

// The rendering manager: every stream added gets a recording renderer as its output.
class FakeRenderingManager final
    : public ObjectBase
    , public MediaTransNodeInterface {
public:
    FakeRenderingManager()
        : MediaTransNodeInterface(ownRefBlock())
    {
    }
    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        return id == 1 || id == MediaTransNodeInterface::kId ? static_cast<MediaTransNodeInterface*>(this) : nullptr;
    }
    // Makes a renderer for the stream and connects it as the stream's output. The renderer goes
    // into the list first, so it has an owner before its raw pointer is passed on. Renderers are
    // numbered in the order of these calls.
    ResultCode AddStream(MediaOutputConnectInterface* stream) override
    {
        auto* renderer = new RecordingReceiver(false);
        renderers.emplace_back(static_cast<MediaReceiverExInterface*>(renderer));
        return stream->ConnectOutput(renderer);
    }
    ResultCode RemoveStream(MediaOutputConnectInterface*) override
    {
        ++removed;
        return 0;
    }
    ResultCode Flush() override { return 0; }

    // The list holds interface views, so the cast goes back to the recording class; at() throws
    // for an index that has no renderer.
    RecordingReceiver* renderer(size_t i)
    {
        return static_cast<RecordingReceiver*>(renderers.at(i).get());
    }

    std::vector<QuellarPtr<MediaReceiverExInterface>> renderers;
    int removed = 0;
};

// A stream producer with one output type; a side stream also supplies a filter.
class FakeStream final
    : public ObjectBase
    , public MediaOutputConnectInterface
    , public MediaOutputTypeInterface
    , public FilterSourceInterface {
public:
    // A sideFilter makes the stream bring a filter along, and front tells on which side of the
    // regular filters it belongs: 1 before them, 0 after.
    FakeStream(MediaFormatInterface* type, InterfaceView* sideFilter = nullptr, uint8_t front = 0)
        : MediaOutputConnectInterface(ownRefBlock())
        , MediaOutputTypeInterface(ownRefBlock())
        , FilterSourceInterface(ownRefBlock())
        , type_(type)
        , sideFilter_(sideFilter)
        , front_(front)
    {
    }
    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        if (id == 1 || id == MediaOutputConnectInterface::kId)
            return static_cast<MediaOutputConnectInterface*>(this);
        if (id == MediaOutputTypeInterface::kId)
            return static_cast<MediaOutputTypeInterface*>(this);
        // Without a side filter this id is not answered, so a side stream made that way offers no
        // filter and the node refuses it with -30.
        if (id == FilterSourceInterface::kId && sideFilter_)
            return static_cast<FilterSourceInterface*>(this);
        return nullptr;
    }
    ResultCode ConnectOutput(MediaReceiverInterface* downstream) override
    {
        // Kept so that tests can push samples into the connected receiver or disconnect it, as a
        // real producer would.
        receiver.Assign(downstream);
        return 0;
    }
    QuellarPtr<MediaFormatInterface>& GetOutputType(QuellarPtr<MediaFormatInterface>& out) override
    {
        out = type_;
        return out;
    }
    ResultCode SetOutputType(MediaFormatInterface*) override { return 0; }
    QuellarPtr<QuellarSmartArray>& GetOutputTypes(QuellarPtr<QuellarSmartArray>& out) override
    {
        out = Create<QuellarSmartArray>();
        out->Add(type_.get());
        return out;
    }
    ResultCode GetFilter(QuellarPtr<>& out, uint8_t* front) override
    {
        out = sideFilter_;
        *front = front_;
        return 0;
    }

    QuellarPtr<MediaReceiverInterface> receiver;

private:
    QuellarPtr<MediaFormatInterface> type_;
    QuellarPtr<> sideFilter_;
    uint8_t front_;
};

class PassingFilter final : public VideoFilterBase { };

class CountingResizer final
    : public ObjectBase
    , public SmartResizerInterface {
public:
    CountingResizer()
        : SmartResizerInterface(ownRefBlock())
    {
    }
    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        return id == 1 || id == SmartResizerInterface::kId ? static_cast<SmartResizerInterface*>(this) : nullptr;
    }
    ResultCode SetWindowValue(int32_t, int32_t) override { return 0; }
    ResultCode SetWindowParams(const VideoWindowParams*) override { return 0; }
    ResultCode SetMode(int32_t) override { return 0; }
    // The three stages are left null; in these tests the resizer serves to count resends.
    QuellarPtr<>& GetStage0(QuellarPtr<>& out) override { return out = nullptr; }
    QuellarPtr<>& GetStage1(QuellarPtr<>& out) override { return out = nullptr; }
    QuellarPtr<>& GetStage2(QuellarPtr<>& out) override { return out = nullptr; }
    ResultCode SetHost(InterfaceView*) override { return 0; }
    ResultCode SetWindowTarget(InterfaceView*) override { return 0; }
    ResultCode ResendWindowParams() override
    {
        ++resends;
        return 0;
    }
    int resends = 0;
};

class FilterNodeTest : public MediaFixture {
protected:
    void BeforeInitialize(ClassRegistry& registry) override
    {
        MediaFixture::BeforeInitialize(registry);
        RegisterPlatformClasses(registry);
        // Comes after the platform classes are registered, so that the capturing logger is the one
        // left under LoggerInterface.
        registry.Replace(LoggerInterface::kId, 0, &MakeObject<CapturingLogger>);
    }

    void SetUp() override
    {
        MediaFixture::SetUp();
        // Adopt takes over the reference that CreateInstance returns. It is held for the whole
        // test, so the captured lines stay in reach.
        logger_ = QuellarPtr<>::Adopt(services().CreateInstance(LoggerInterface::kId));
        node = Create<FilterNodeInterface>();
        ASSERT_TRUE(node);
        manager = new FakeRenderingManager;
        managerView = QuellarPtr<MediaTransNodeInterface>(manager);
        // A stage without this connection fails to open with -1, so it is made before a test adds
        // streams.
        ASSERT_EQ(QueryAs<MediaTransConnectInterface>(node)->Connect(manager), 0);
    }

    void TearDown() override
    {
        // The node goes before the manager it was connected to.
        node = nullptr;
        managerView = nullptr;
        logger_ = nullptr;
        MediaFixture::TearDown();
    }

    // The pointer is stored as a plain InterfaceView, so the cast steps through LoggerInterface,
    // the base it was created as, to reach the whole object.
    CapturingLogger& logger() { return *static_cast<CapturingLogger*>(static_cast<LoggerInterface*>(logger_.get())); }

    // Streams are held by their connect view.
    QuellarPtr<MediaOutputConnectInterface> MakeStream(MediaFormatInterface* type, FakeStream** made,
        InterfaceView* sideFilter = nullptr, uint8_t front = 0)
    {
        auto* stream = new FakeStream(type, sideFilter, front);
        // This is a bare pointer for looking inside the fake; it stays valid as long as the
        // returned view, or another holder, keeps the stream.
        if (made)
            *made = stream;
        return QuellarPtr<MediaOutputConnectInterface>(stream);
    }

    QuellarPtr<MediaFormatInterface> SideType()
    {
        QuellarPtr<MediaTypeInterface> type;
        types->NewSideStreamType(type);
        return QuellarPtr<MediaFormatInterface>(std::move(type));
    }

    QuellarPtr<FilterStageInterface> Stage(int32_t index)
    {
        QuellarPtr<QuellarSmartArray> stages;
        node->GetStreams(stages);
        QuellarPtr<> stage;
        if (stages)
            stages->GetAt(stage, index);
        return QueryAs<FilterStageInterface>(stage);
    }

    // Lists the filters of a stage in chain order by identity. An object can be held through
    // different views, so each element is reduced to its answer for id 1 before pointers are
    // compared. The returned pointers hold no reference.
    std::vector<InterfaceView*> ChainOf(FilterStageInterface* stage)
    {
        stage->Flush(); // builds the chain when it is not built
        QuellarPtr<QuellarSmartArray> chain;
        stage->GetChain(chain);
        std::vector<InterfaceView*> views;
        for (int32_t i = 0; chain && i < static_cast<SmartCountInterface*>(chain.get())->Count(); ++i) {
            QuellarPtr<> element;
            chain->GetAt(element, i);
            views.push_back(element->QueryInterface(1));
        }
        return views;
    }

    // The cast picks the VideoFilterMainInterface view, and the comparisons with ChainOf rely on
    // that being the filter's answer for id 1.
    QuellarPtr<> NewFilter() { return QuellarPtr<>(static_cast<VideoFilterMainInterface*>(new PassingFilter)); }

    QuellarPtr<QuellarSmartArray> ListOf(std::initializer_list<InterfaceView*> elements)
    {
        auto list = Create<QuellarSmartArray>();
        for (InterfaceView* element : elements)
            list->Add(element);
        return list;
    }

    QuellarPtr<FilterNodeInterface> node;
    FakeRenderingManager* manager = nullptr;
    QuellarPtr<MediaTransNodeInterface> managerView;

private:
    QuellarPtr<> logger_;
};

TEST_F(FilterNodeTest, SlotsAndClasses)
{
    // The numbers fix the slot of each listed virtual method, so a method inserted ahead of one of
    // them, or moved past it, fails here.
    ExpectSlots({
        Slot("GetStreams", &FilterNodeInterface::GetStreams, 5),
        Slot("AllowSecondVideo", &FilterNodeInterface::AllowSecondVideo, 11),
        Slot("Open", &FilterStageInterface::Open, 6),
        Slot("RecheckBypass", &FilterStageInterface::RecheckBypass, 11),
        Slot("ResendWindowParams", &SmartResizerInterface::ResendWindowParams, 10),
    });
    EXPECT_STREQ(QueryAs<ClassInfoInterface>(node)->GetClassName(), "MediaTransFilter");
    auto stage = Create<FilterStageInterface>();
    ASSERT_TRUE(stage);
    EXPECT_STREQ(QueryAs<ClassInfoInterface>(stage)->GetClassName(), "QuellarMediaFilterManager");
    for (InterfaceId id : {1, 329, 457, 463, 300, 302, 504, 303, 372, 374, 602, 487, 269, 579, 270, 338, 328, 294,
             297, 499, 662, 314})
        EXPECT_NE(stage->QueryInterface(id), nullptr) << id;
}

TEST_F(FilterNodeTest, WithoutFiltersSamplesGoStraightToTheRenderer)
{
    const auto type = VideoType(176, 144, FourCC("YV12"));
    FakeStream* stream = nullptr;
    const auto streamView = MakeStream(type.get(), &stream);
    ASSERT_EQ(node->AddStream(streamView.get()), 0);
    ASSERT_TRUE(stream->receiver);
    ASSERT_EQ(manager->renderers.size(), 1u);
    const uint8_t frame[3] = {1, 2, 3};
    EXPECT_EQ(stream->receiver->Receive(frame, 3, 40, 0x4), 0);
    RecordingReceiver* renderer = manager->renderer(0);
    ASSERT_EQ(renderer->received.size(), 1u);
    // Addresses are compared, not bytes: the renderer must get the very buffer that the stream
    // pushed, without a copy.
    EXPECT_EQ(renderer->received[0].data, frame);
    EXPECT_EQ(renderer->received[0].start, 40);

    QuellarPtr<MediaFormatInterface> output;
    QueryAs<MediaOutputTypeInterface>(Stage(0))->GetOutputType(output);
    EXPECT_EQ(output.get(), type.get());
    QuellarPtr<QuellarUString> status;
    QueryAs<StatusTextInterface>(Stage(0))->GetStatusText(status);
    EXPECT_EQ(TextOf(status), u"Filters user: None");
}

TEST_F(FilterNodeTest, StreamsBeyondTheStagesAreRefused)
{
    const auto video = VideoType(176, 144, FourCC("YV12"));
    const auto audio = TypeOf(MediaGuids::MajorAudio, MediaGuids::SubtypePCM);
    const auto text = TypeOf(MediaGuids::MajorText, MediaGuids::Null);
    std::vector<QuellarPtr<MediaOutputConnectInterface>> streams;
    auto add = [&](MediaFormatInterface* type) {
        // The vector keeps the streams alive for the rest of the test, including those the node
        // refuses.
        streams.push_back(MakeStream(type, nullptr));
        return node->AddStream(streams.back().get());
    };
    EXPECT_EQ(node->AddStream(nullptr), -1);
    // At first there is room for one video and one audio stream, so the second video, the text and
    // the second audio get -30. AllowSecondVideo makes room for one more video, and the one after
    // that is refused again.
    EXPECT_EQ(add(video.get()), 0);
    EXPECT_EQ(add(video.get()), -30);
    EXPECT_EQ(add(text.get()), -30);
    EXPECT_EQ(add(audio.get()), 0);
    EXPECT_EQ(add(audio.get()), -30);
    ASSERT_EQ(node->AllowSecondVideo(1), 0);
    EXPECT_EQ(add(video.get()), 0);
    EXPECT_EQ(add(video.get()), -30);
    QuellarPtr<QuellarSmartArray> stages;
    node->GetStreams(stages);
    // Two video stages and one audio stage: the refused streams left no stage behind.
    EXPECT_EQ(static_cast<SmartCountInterface*>(stages.get())->Count(), 3);
}

TEST_F(FilterNodeTest, SideFiltersJoinAndLeaveTheVideoChain)
{
    const QuellarPtr<> regular = NewFilter();
    const QuellarPtr<> front = NewFilter();
    const QuellarPtr<> back = NewFilter();
    ASSERT_EQ(node->SetFilters(ListOf({regular.get()}).get()), 0);
    const auto video = VideoType(176, 144, FourCC("YV12"));
    const auto videoStream = MakeStream(video.get(), nullptr);
    ASSERT_EQ(node->AddStream(videoStream.get()), 0);
    auto stage = Stage(0);
    EXPECT_EQ(ChainOf(stage.get()), std::vector<InterfaceView*> {regular.get()});

    FakeStream* frontStream = nullptr;
    const auto side = SideType();
    const auto frontView = MakeStream(side.get(), &frontStream, front.get(), 1);
    ASSERT_EQ(node->AddStream(frontView.get()), 0);
    // The front flag of 1 puts this filter ahead of the regular one, and the 0 of the next stream
    // puts its filter at the end. The stage fetched earlier shows both changes, so side filters
    // join the chain of the existing video stage.
    EXPECT_EQ(ChainOf(stage.get()), (std::vector<InterfaceView*> {front.get(), regular.get()}));
    const auto backView = MakeStream(side.get(), nullptr, back.get(), 0);
    ASSERT_EQ(node->AddStream(backView.get()), 0);
    EXPECT_EQ(ChainOf(stage.get()), (std::vector<InterfaceView*> {front.get(), regular.get(), back.get()}));

    // The side stream lets its receiver go: its filter leaves the chain.
    ASSERT_TRUE(frontStream->receiver);
    // Disconnecting the side stream's own receiver takes out its filter alone; the regular and
    // back filters keep their order.
    frontStream->receiver->Disconnect();
    EXPECT_EQ(ChainOf(stage.get()), (std::vector<InterfaceView*> {regular.get(), back.get()}));

    // A side stream without a filter is refused.
    const auto bare = MakeStream(side.get(), nullptr);
    EXPECT_EQ(node->AddStream(bare.get()), -30);

    // Frames pass the chain to the renderer.
    const uint8_t frame[1] = {5};
    EXPECT_EQ(stage->Receive(frame, 1, 0, 0), 0);
    EXPECT_EQ(manager->renderer(0)->received.size(), 1u);
}

TEST_F(FilterNodeTest, StreamWithoutFormatPassesInBypass)
{
    auto* resizer = new CountingResizer;
    QuellarPtr<SmartResizerInterface> resizerView(resizer);
    ASSERT_EQ(node->SetSmartResizer(resizer), 0);
    const QuellarPtr<> regular = NewFilter();
    ASSERT_EQ(node->SetFilters(ListOf({regular.get()}).get()), 0);
    // Unlike the types from VideoType, this one is given a major type and subtype but no picture
    // size.
    const auto bare = TypeOf(MediaGuids::MajorVideo, MediaGuids::SubtypeYV12);
    const auto stream = MakeStream(bare.get(), nullptr);
    ASSERT_EQ(node->AddStream(stream.get()), 0);
    EXPECT_GE(resizer->resends, 1);
    // How often AddStream resends is left open above, so the count reached so far becomes the
    // baseline.
    const int resends = resizer->resends;
    // A regular filter is set, yet the chain is empty because the stage is in bypass. Asking for
    // the chain must not resend the window parameters, since the count has to be exactly one above
    // the baseline after RecheckBypass.
    EXPECT_TRUE(ChainOf(Stage(0).get()).empty());
    ASSERT_EQ(node->RecheckBypass(), 0);
    EXPECT_EQ(resizer->resends, resends + 1);
}

TEST_F(FilterNodeTest, NotReadyUntilTheRebuiltChainPassedASample)
{
    const auto video = VideoType(176, 144, FourCC("YV12"));
    const auto stream = MakeStream(video.get(), nullptr);
    ASSERT_EQ(node->AddStream(stream.get()), 0);
    auto stage = Stage(0);
    auto ready = QueryAs<FilterReadyInterface>(stage);
    const uint8_t frame[1] = {5};
    EXPECT_EQ(stage->Receive(frame, 1, 0, 0), 0);
    EXPECT_EQ(ready->IsReady(), 1);
    const QuellarPtr<> regular = NewFilter();
    ASSERT_EQ(node->SetFilters(ListOf({regular.get()}).get()), 0);
    // Flush builds the new chain, but no sample has gone through it yet, so readiness drops to 0
    // until the next Receive.
    EXPECT_EQ(stage->Flush(), 0);
    EXPECT_EQ(ready->IsReady(), 0);
    EXPECT_EQ(stage->Receive(frame, 1, 0, 0), 0);
    EXPECT_EQ(ready->IsReady(), 1);
}

TEST_F(FilterNodeTest, OpenLogsOnlyWhileTheLogIsEnabled)
{
    const auto video = VideoType(176, 144, FourCC("YV12"));
    for (bool disabled : {false, true}) {
        SCOPED_TRACE(disabled);
        // The flag is set and the old lines are cleared before the stage exists, so the checks
        // below see just what this pass logged.
        logger().disabled = disabled;
        logger().ClearCaptured();
        auto stage = Create<FilterStageInterface>();
        ASSERT_EQ(QueryAs<MediaTransConnectInterface>(stage)->Connect(manager), 0);
        const auto stream = MakeStream(video.get(), nullptr);
        ASSERT_EQ(stage->Open(stream.get()), 0);
        if (disabled) {
            EXPECT_TRUE(logger().loggedLines().empty());
        } else {
            EXPECT_EQ(logger().loggedLines(), (std::vector<std::u16string> {u"[Playback] Filtering..", u"[Playback] Filtered:0"}));
        }
    }
    logger().disabled = false;
    logger().ClearCaptured();
    // Connect is left out here, so Open fails. The closing line is still written and carries the
    // result code, -1 in place of the 0 above.
    auto unconnected = Create<FilterStageInterface>();
    const auto stream = MakeStream(video.get(), nullptr);
    EXPECT_EQ(unconnected->Open(stream.get()), -1);
    EXPECT_EQ(logger().loggedLines(), (std::vector<std::u16string> {u"[Playback] Filtering..", u"[Playback] Filtered:-1"}));
}

} // namespace
