/*
 * Tests video output at two levels. The first fixture registers a spy as the video renderer and
 * checks how the rendering manager gives each video stream a window and hands the state on. The
 * second registers two journalling window renderers and reads from their common journal in which
 * order one renderer manager tries its candidates. Both fixtures register their classes before the
 * services start and let go of the object under test before the base fixture takes the services
 * down.
 */
#include "kernel/object/StatusInterfaces.h"
#include "kernel/services/Create.h"
#include "media/filter/FilterInterfaces.h"
#include "media/types/MediaGuid.h"
#include "mediaproc/output/RendererInterfaces.h"
#include "tests/media/FakeGraph.h"
#include "tests/mediaproc/FakeScreen.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace quellar;
using namespace quellar::testing;

namespace {

// Window renderers under 332 ahead of the real one: implementation `Index` takes only the type
// the test gives it, and every call lands in one journal.
struct Journal {
    // One entry per noted call, the renderer's index first, as in "1 state 5". Comparing the whole
    // list checks the order of calls across both renderers.
    std::vector<std::string> events;
    // Compared by address, so an equal type in another object is refused. No reference is held:
    // the test keeps the types alive. An entry left null refuses any real type.
    MediaFormatInterface* accepted[2] {};
    // The renderers are made by a factory without arguments, so they find the journal here. It
    // must be set whenever one of them can be called, as it is used without a null check.
    static inline Journal* current = nullptr;
};

// Each index makes a class of its own, which gives two distinct factories to register under the
// same id.
template<int Index>
class JournalRenderer final
    : public ObjectBase
    , public MediaReceiverInterface
    , public VideoWindowInterface
    , public MediaStateInterface
    , public ClassInfoView<"JournalRenderer", RendererIds::WindowRenderer> {
public:
    JournalRenderer()
        : MediaReceiverInterface(ownRefBlock())
        , VideoWindowInterface(ownRefBlock())
        , MediaStateInterface(ownRefBlock())
        , ClassInfoView(ownRefBlock())
    {
    }
    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        if (id == MediaReceiverInterface::kId || id == MediaNodeInterface::kId || id == RendererIds::WindowRenderer
            || id == kAnyInterfaceId)
            return static_cast<MediaReceiverInterface*>(this);
        if (id == VideoWindowInterface::kId)
            return static_cast<VideoWindowInterface*>(this);
        if (id == MediaStateInterface::kId)
            return static_cast<MediaStateInterface*>(this);
        return AnswerClassInfo(id);
    }
    ResultCode SetInputType(MediaFormatInterface* type) override
    {
        // Noted before the answer, so refused types show up in the journal too.
        Note("type");
        return type == Journal::current->accepted[Index] ? 0 : -1;
    }
    ResultCode Receive(const uint8_t*, int32_t, Ticks, uint32_t) override { return 0; }
    ResultCode Flush() override { return 0; }
    ResultCode Disconnect() override { return 0; }
    ResultCode SetWindowValue(int32_t, int32_t) override { return 0; }
    ResultCode SetWindowParams(const VideoWindowParams* params) override
    {
        // The right edge is enough to tell windows apart: a destination of {0, 0, 64, 48} is noted
        // as "params 64".
        Note("params " + std::to_string(params->destinationRect.right));
        return 0;
    }
    ResultCode SetState(int32_t state) override
    {
        Note("state " + std::to_string(state));
        return 0;
    }
    int32_t GetState() override { return 0; }

private:
    static void Note(const std::string& what) { Journal::current->events.push_back(std::to_string(Index) + " " + what); }
};

class RenderingManagerTest : public ScreenFixture {
protected:
    // The spy's module joins the list in this hook, ahead of the Create calls that are to find it
    // under the VideoRenderer id.
    void BeforeInitialize(ClassRegistry& registry) override
    {
        ScreenFixture::BeforeInitialize(registry);
        auto module = QuellarPtr<TestModule>(new TestModule);
        module->Add(RendererIds::VideoRenderer, &MakeObject<SpyRenderer>);
        extraModules_.push_back(QuellarPtr<ModuleInterface>(module.get()));
    }

    void SetUp() override
    {
        ScreenFixture::SetUp();
        rendering = Create<RenderingManagerInterface>();
        ASSERT_TRUE(rendering);
    }

    void TearDown() override
    {
        // Released while the services it was made from are still up; the base call below takes
        // them down.
        rendering = nullptr;
        ScreenFixture::TearDown();
    }

    // Makes an upstream that offers the one given type. Callers pass a temporary's raw pointer, so
    // the stream lasts beyond the call only if the callee takes a reference.
    static QuellarPtr<MediaOutputConnectInterface> StreamOf(MediaFormatInterface* type)
    {
        return QuellarPtr<MediaOutputConnectInterface>(
            static_cast<MediaOutputConnectInterface*>(new FakeUpstream(QuellarPtr<MediaFormatInterface>(type))));
    }
    QuellarPtr<MediaOutputConnectInterface> VideoStream() { return StreamOf(PlanarType(Picture(96, 64)).get()); }
    QuellarPtr<MediaOutputConnectInterface> AudioStream()
    {
        return StreamOf(TypeOf(MediaGuids::MajorAudio, MediaGuids::SubtypePCM).get());
    }

    // Walks from the manager list through the renderer manager to its inner renderer and asks that
    // for its rectangle. Nothing is checked on the way, so a stream must already be rendered at
    // `index`.
    Rect VideoRectOf(int32_t index)
    {
        QuellarPtr<QuellarSmartArray> managers;
        rendering->GetRendererManagers(managers);
        QuellarPtr<> element;
        managers->GetAt(element, index);
        QuellarPtr<> inner;
        QueryAs<RendererManagerInterface>(element)->GetInnerRenderer(inner);
        Rect rect {};
        QueryAs<WindowVideoOutputInterface>(inner)->GetVideoRect(&rect);
        return rect;
    }

    QuellarPtr<RenderingManagerInterface> rendering;
};

TEST_F(RenderingManagerTest, VideoStreamsNeedAWindowEach)
{
    // The two windows differ in width, 96 and 48, so the rectangles at the end show which stream
    // got which window.
    const VideoWindowParams first = Params({0, 0, 96, 64}, {0, 0, 96, 64});
    const VideoWindowParams second = Params({0, 0, 48, 32}, {0, 0, 96, 64});
    ASSERT_EQ(QueryAs<VideoWindowInterface>(rendering)->SetWindowParams(&first), 0);
    ASSERT_EQ(rendering->AddStream(VideoStream().get()), 0);
    EXPECT_EQ(rendering->CanAcceptVideo(0), 0);
    EXPECT_EQ(rendering->CanAcceptVideo(1), 1);
    // -30 is the answer to a video stream for which no window is left. The same call succeeds once
    // the second window is set, and the third stream is refused again.
    EXPECT_EQ(rendering->AddStream(VideoStream().get()), -30);
    ASSERT_EQ(QueryAs<SecondVideoWindowInterface>(rendering)->SetSecondWindowParams(&second), 0);
    ASSERT_EQ(rendering->AddStream(VideoStream().get()), 0);
    EXPECT_EQ(rendering->AddStream(VideoStream().get()), -30);
    EXPECT_EQ(VideoRectOf(0).right, 96);
    EXPECT_EQ(VideoRectOf(1).right, 48);
    // Audio never asks for a window.
    EXPECT_NE(rendering->AddStream(AudioStream().get()), -30);
}

TEST_F(RenderingManagerTest, AddStreamLogsItsWork)
{
    const VideoWindowParams params = Params({0, 0, 96, 64}, {0, 0, 96, 64});
    ASSERT_EQ(QueryAs<VideoWindowInterface>(rendering)->SetWindowParams(&params), 0);
    // Switched on only after the window is set, so the list below holds nothing but the lines of
    // the two AddStream calls.
    Logger()->disabled = false;
    EXPECT_EQ(rendering->AddStream(VideoStream().get()), 0);
    EXPECT_EQ(rendering->AddStream(nullptr), -1);
    // A rendered stream logs two lines, the second ending in 0 like the returned code. The null
    // stream is turned away before "Rendering.." is logged.
    const std::vector<std::u16string> expected {u"[Playback] Rendering..", u"[Playback] Rendered:0",
        u"[Playback] NULL stream"};
    EXPECT_EQ(Logger()->loggedLines(), expected);
}

TEST_F(RenderingManagerTest, EmptyManagerMapsAndRemovesNothing)
{
    Point out {}, in {1, 1};
    // With no renderer manager there is nothing to map through, which has its own code, -2;
    // removing a stream that was not added gives -1.
    EXPECT_EQ(QueryAs<PointMappingInterface>(rendering)->MapToVideo(&out, &in), -2);
    EXPECT_EQ(rendering->RemoveStream(VideoStream().get()), -1);
    EXPECT_EQ(rendering->CanAcceptVideo(0), 1);
}

TEST_F(RenderingManagerTest, StateReachesEveryRendererManager)
{
    const VideoWindowParams params = Params({0, 0, 96, 64}, {0, 0, 96, 64});
    ASSERT_EQ(QueryAs<VideoWindowInterface>(rendering)->SetWindowParams(&params), 0);
    // Set before there is any stream, so the manager has to remember 4 and give it to the renderer
    // manager it makes later.
    ASSERT_EQ(QueryAs<MediaStateInterface>(rendering)->SetState(4), 0);
    ASSERT_EQ(rendering->AddStream(VideoStream().get()), 0);
    QuellarPtr<QuellarSmartArray> managers;
    rendering->GetRendererManagers(managers);
    QuellarPtr<> element;
    managers->GetAt(element, 0);
    EXPECT_EQ(QueryAs<MediaStateInterface>(element)->GetState(), 4);
    // Now the renderer manager exists and the change must reach it directly; `element` is still
    // the one fetched before.
    ASSERT_EQ(QueryAs<MediaStateInterface>(rendering)->SetState(2), 0);
    EXPECT_EQ(QueryAs<MediaStateInterface>(element)->GetState(), 2);
    EXPECT_EQ(QueryAs<MediaStateInterface>(rendering)->GetState(), 2);
}

class RendererManagerTest : public ScreenFixture {
protected:
    void BeforeInitialize(ClassRegistry& registry) override
    {
        ScreenFixture::BeforeInitialize(registry);
        auto module = QuellarPtr<TestModule>(new TestModule);
        // Both go under one id, and the order of adding is the order of trying: the journals below
        // show index 0 asked before index 1.
        module->Add(RendererIds::WindowRenderer, &MakeObject<JournalRenderer<0>>);
        module->Add(RendererIds::WindowRenderer, &MakeObject<JournalRenderer<1>>);
        extraModules_.push_back(QuellarPtr<ModuleInterface>(module.get()));
    }

    void SetUp() override
    {
        ScreenFixture::SetUp();
        // Set before the manager is made, so that any renderer it creates finds a journal.
        Journal::current = &journal;
        manager = Create<RendererManagerInterface>();
        ASSERT_TRUE(manager);
    }

    void TearDown() override
    {
        // The manager goes first, while its renderers can still write to the journal; only then is
        // the pointer cleared.
        manager = nullptr;
        Journal::current = nullptr;
        ScreenFixture::TearDown();
    }

    QuellarPtr<RendererManagerInterface> manager;
    Journal journal;
};

TEST_F(RendererManagerTest, WithoutRendererSamplesAreRefused)
{
    // -11 means that no renderer has been chosen yet.
    EXPECT_EQ(manager->Receive(nullptr, 0, 0, 0), -11);
    QuellarPtr<QuellarUString> status;
    QueryAs<StatusTextInterface>(manager)->GetStatusText(status);
    EXPECT_FALSE(status);
    const VideoWindowParams params = Params({0, 0, 64, 48}, {0, 0, 96, 64});
    // Reports -1 for want of a renderer, yet the values are not lost: the next test sees them
    // reach the candidates.
    EXPECT_EQ(QueryAs<VideoWindowInterface>(manager)->SetWindowParams(&params), -1);
    // Both accepted entries are null here, so a journal renderer would take a null type. The -1
    // must come from the manager itself.
    EXPECT_EQ(manager->SetInputType(nullptr), -1);
    EXPECT_EQ(manager->SetInputType(TypeOf(MediaGuids::MajorText, MediaGuids::Null).get()), -1);
}

TEST_F(RendererManagerTest, CandidatesGetWindowBeforeTypeAndStateAfterTheChoice)
{
    const auto wide = PlanarType(Picture(64, 64));
    const auto narrow = PlanarType(Picture(32, 32));
    // The first implementation takes only the narrow type and the second only the wide one, so
    // each choice below has to switch renderers.
    journal.accepted[0] = narrow.get();
    journal.accepted[1] = wide.get();
    // The state is kept in spite of the -1 and turns up as "state 5" after the choice.
    ASSERT_EQ(QueryAs<MediaStateInterface>(manager)->SetState(5), -1);
    const VideoWindowParams params = Params({0, 0, 64, 48}, {0, 0, 96, 64});
    ASSERT_EQ(QueryAs<VideoWindowInterface>(manager)->SetWindowParams(&params), -1);

    ASSERT_EQ(manager->SetInputType(wide.get()), 0);
    // Candidate 0 gets the window, then refuses the type; candidate 1 gets the window and accepts.
    // Only the chosen one is given the state.
    EXPECT_EQ(journal.events,
        (std::vector<std::string> {"0 params 64", "0 type", "1 params 64", "1 type", "1 state 5"}));
    QuellarPtr<QuellarUString> status;
    QueryAs<StatusTextInterface>(manager)->GetStatusText(status);
    ASSERT_TRUE(status);
    // The status text is the class name that the chosen renderer gives to ClassInfoView.
    EXPECT_EQ(std::u16string(status->text(), status->length()), u"JournalRenderer");

    // The renderer refuses the new type: the search starts again from the first implementation.
    journal.events.clear();
    ASSERT_EQ(manager->SetInputType(narrow.get()), 0);
    // Renderer 1 is offered the new type first, without its window being sent again. After its
    // refusal candidate 0 goes through the full sequence, and 1 is not asked a second time.
    EXPECT_EQ(journal.events, (std::vector<std::string> {"1 type", "0 params 64", "0 type", "0 state 5"}));
    // The same empty sample that gave -11 without a renderer now gets through.
    EXPECT_EQ(manager->Receive(nullptr, 0, 0, 0), 0);
}

} // namespace
