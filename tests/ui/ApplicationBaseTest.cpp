/*
 * Tests what the mobile application base does by itself, through a derived class that fills in the
 * abstract methods with stubs. The fixture makes the application and a recording host anew for
 * each test. The tests then reach the base through its interface views, hand it canvases and
 * rectangles, and connect or disconnect the host. Events travel from the idle view through the
 * delegate the base took from its host, so a host must be set before anything can be posted.
 */
#include "kernel/geometry/CanvasInterfaces.h"
#include "kernel/services/Create.h"
#include "media/MediaClasses.h"
#include "tests/support/RecordingApplicationHost.h"
#include "tests/support/TestControls.h"
#include "tests/support/VirtualSlot.h"
#include "tests/ui/UiFixture.h"
#include "ui/application/MobileApplicationBase.h"

#include <vector>

using namespace quellar;
using namespace quellar::testing;

namespace {

// Pairs each method with its place in the interface's virtual table. A virtual method inserted or
// moved ahead of a listed one shifts the numbers and makes this fail.
TEST(ApplicationInterfaceSlots, KeepTheirNumbers)
{
    using A = MobileApplicationInterface;
    ExpectSlots({Slot("Input", &A::Input, 2), Slot("OnEvent", &A::OnEvent, 7), Slot("GetPageRect", &A::GetPageRect, 8),
        Slot("SetScreenSize", &A::SetScreenSize, 11), Slot("SetScreenRect", &A::SetScreenRect, 12),
        Slot("PaintScreen", &A::PaintScreen, 13), Slot("OnRefresh", &A::OnRefresh, 14),
        Slot("SetHost", &A::SetHost, 16), Slot("Reserved17", &A::Reserved17, 17)});
    ExpectSlots({Slot("GetEventDelegate", &ApplicationHostInterface::GetEventDelegate, 20)});
}

// The derived application: only what the base leaves abstract, counting its refreshes.
class TestApplication final : public MobileApplicationBase {
public:
    int32_t Input(int32_t, int32_t, int32_t, int32_t) override { return 0; }
    ResultCode Initialize(QuellarUString*, QuellarUString*, InterfaceView*, int32_t) override { return 0; }
    ResultCode Start() override { return 0; }
    ResultCode Uninitialize() override { return 0; }
    ResultCode OnEvent(int32_t, InterfaceView*, intptr_t) override { return 0; }
    // Clears the caller's pointer and returns that same reference, so an old text does not survive
    // the call.
    QuellarPtr<QuellarUString>& GetStatusText(QuellarPtr<QuellarUString>& out) override { return out = nullptr; }
    ResultCode OnRefresh() override
    {
        // Counted so that a test can see whether a call on the refresh view arrives here.
        ++refreshes;
        return 0;
    }
    int32_t refreshes = 0;
};

class ApplicationBaseTest : public UiFixture {
protected:
    // The media classes join the base fixture's own before initialization, so they are registered
    // by the time SetUp makes the application.
    void BeforeInitialize(ClassRegistry& registry) override
    {
        UiFixture::BeforeInitialize(registry);
        RegisterMediaClasses(registry);
    }
    void SetUp() override
    {
        UiFixture::SetUp();
        app = new TestApplication;
        // This reference keeps the application alive. The plain pointer beside it serves to reach
        // methods that the interface does not offer.
        held = QuellarPtr<MobileApplicationInterface>(app->applicationView());
        host = QuellarPtr<RecordingHost>(new RecordingHost);
    }
    void TearDown() override
    {
        // Both references go before the base fixture is taken down, so that the application and
        // the host end while the services still exist. The plain pointer must not be used after
        // this.
        held = nullptr;
        host = nullptr;
        UiFixture::TearDown();
    }

    TestApplication* app = nullptr;
    QuellarPtr<MobileApplicationInterface> held;
    QuellarPtr<RecordingHost> host;
};

TEST_F(ApplicationBaseTest, AnswersItsViews)
{
    // These three ids share one view, so the pointers must be identical. The ids below lead to
    // views of their own, of which 646 and 11 are used by later tests, and an id the application
    // does not know gives null.
    for (InterfaceId id : {1, 372, 382})
        EXPECT_EQ(app->QueryInterface(id), app->applicationView()) << id;
    EXPECT_NE(app->QueryInterface(257), nullptr);
    EXPECT_NE(app->QueryInterface(646), nullptr);
    EXPECT_NE(app->QueryInterface(11), nullptr);
    EXPECT_EQ(app->QueryInterface(1149), nullptr);
    EXPECT_TRUE(app->eventFactory());
    EXPECT_TRUE(app->eventManager());
    EXPECT_TRUE(app->fileSystem());
}

TEST_F(ApplicationBaseTest, SetScreenRectAnswersWhetherTheSizeStayed)
{
    QuellarPtr<CanvasInterface> canvas = Create<CanvasInterface>();
    EXPECT_EQ(app->SetScreenSize(canvas.get(), 320, 240, 0, 1, 1), 0);
    EXPECT_EQ(app->screenRect(), (Rect{0, 0, 320, 240}));
    EXPECT_EQ(app->screenCanvas().get(), canvas.get());
    // The rectangle moves by 10 and stays 320 by 240, so the answer is 1. With the bottom at 251
    // the height becomes 241 and the answer is 0.
    EXPECT_EQ(app->SetScreenRect(canvas.get(), 10, 10, 330, 250, 0, 0, 0), 1);
    EXPECT_EQ(app->screenRect(), (Rect{10, 10, 330, 250}));
    EXPECT_EQ(app->SetScreenRect(canvas.get(), 10, 10, 330, 251, 0, 0, 0), 0);

    // Without a canvas the base makes one of the previous rectangle's size.
    EXPECT_EQ(app->SetScreenRect(nullptr, 0, 0, 100, 100, 0, 0, 0), 0);
    ASSERT_TRUE(app->screenCanvas());
    EXPECT_NE(app->screenCanvas().get(), canvas.get());
    // The size comes from the rectangle set before, 330 - 10 by 251 - 10, and not from the 100 by
    // 100 passed in this call.
    EXPECT_EQ(app->screenCanvas()->GetWidth(), 320);
    EXPECT_EQ(app->screenCanvas()->GetHeight(), 241);
}

TEST_F(ApplicationBaseTest, SetHostTakesAndDropsTheEventDelegate)
{
    EXPECT_EQ(app->SetHost(host.get()), 0);
    EXPECT_EQ(app->eventDelegate().get(), host->delegate.get());
    // Setting no host lets go of the delegate as well as of the host, so nothing can be posted to
    // the old one afterwards.
    EXPECT_EQ(app->SetHost(nullptr), 0);
    EXPECT_FALSE(app->eventDelegate());
    EXPECT_FALSE(app->host());
}

TEST_F(ApplicationBaseTest, LeavesEveryEventToTheApplication)
{
    MediaEventFactoryInterface::EventPtr event;
    app->eventFactory()->Event1150(event);
    // The answer 1 means that the base did not handle the event. Two unrelated events give the
    // same answer.
    EXPECT_EQ(app->HandleEvent(event.get()), 1);
    app->eventFactory()->Closed(event);
    EXPECT_EQ(app->HandleEvent(event.get()), 1);
}

TEST_F(ApplicationBaseTest, TheIdleViewPostsOneSharedEventThroughTheDelegate)
{
    auto* idle = static_cast<IdleHandlerInterface*>(app->QueryInterface(11));
    // Without a host there is no delegate, and the call must pass without posting. That is why one
    // event is expected below although OnIdle runs twice.
    idle->OnIdle();
    app->SetHost(host.get());
    idle->OnIdle();
    const std::vector<QuellarPtr<>> events = host->delegate->Events();
    ASSERT_EQ(events.size(), 1u);
    MediaEventFactoryInterface::EventPtr shared;
    // The factory hands out the same object again, so comparing the pointers proves that the
    // posted event was the shared one and not a new one.
    app->eventFactory()->Event447(shared);
    EXPECT_EQ(events[0].get(), static_cast<InterfaceView*>(shared.get()));
    app->SetHost(nullptr);
}

TEST_F(ApplicationBaseTest, TheRefreshViewCallsOnRefreshAndTheDefaultsAnswerAsTheirTable)
{
    static_cast<ApplicationRefreshInterface*>(app->QueryInterface(646))->Refresh();
    EXPECT_EQ(app->refreshes, 1);
    // Starts with values other than zero, so that the zeros below must have been written by the
    // call.
    Rect page{1, 2, 3, 4};
    EXPECT_EQ(*app->GetPageRect(&page), (Rect{0, 0, 0, 0}));
    EXPECT_EQ(app->Reserved9(), 1);
    EXPECT_EQ(app->HandleCommandLine(nullptr), 0);
    EXPECT_EQ(app->OnGesture(1, 1), 0);
}

} // namespace
