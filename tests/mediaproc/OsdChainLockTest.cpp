#include "controls/ControlBody.h"
#include "controls/ControlButton.h"
#include "controls/ControlFocus.h"
#include "controls/ControlOSDPanel.h"
#include "controls/KeyFlags.h"
#include "mediaproc/osd/MobileOSDFilter.h"
#include "mediaproc/scale/QuellarBCSHFilter.h"
#include "tests/mediaproc/MediaprocTestSupport.h"
#include "tests/support/TestControls.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string_view>
#include <thread>

using namespace quellar;
using namespace quellar::testing;

namespace {

// The application as the playback page is: a panel's ".showed" sets the picture filter's values
// up again (the page's sliders), on the thread that reported it.
class PictureSettingsApp final
    : public ObjectBase
    , public PropertyHostInterface {
public:
    explicit PictureSettingsApp(QuellarBCSHFilter* picture)
        : PropertyHostInterface(ownRefBlock())
        , picture_(picture)
    {
    }
    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        return id == PropertyHostInterface::kId || id == kAnyInterfaceId ? this : nullptr;
    }
    ResultCode Subscribe(PropertyListenerInterface*, QuellarUString*) override { return 0; }
    ResultCode Unsubscribe(PropertyListenerInterface*, QuellarUString*) override { return 0; }
    QuellarPtr<>& GetProperty(QuellarPtr<>& out, InterfaceView*, QuellarUString*) override { return out = nullptr; }
    ResultCode SetProperty(InterfaceView*, QuellarUString* name, InterfaceView*) override
    {
        const std::u16string_view text(name->text(), static_cast<size_t>(name->length()));
        if (text.ends_with(u".showed")) {
            picture_->SetAll(50, 50, 50, 50);
            showed.fetch_add(1);
        }
        return 0;
    }
    ResultCode PostProperty(InterfaceView* sender, QuellarUString* name, InterfaceView* value) override
    {
        return SetProperty(sender, name, value);
    }

    std::atomic<int32_t> showed {0};

private:
    QuellarBCSHFilter* picture_;
};

// The picture filter feeding the skin OSD filter, as a playing chain has them, with the OSD's
// panels under a root control and the application behind the OSD filter.
class OsdChainLockTest : public MediaprocFixture {
protected:
    void SetUp() override
    {
        MediaprocFixture::SetUp();
        picture = new QuellarBCSHFilter;
        pictureRef = QuellarPtr<BCSHControlInterface>(picture);
        osd = new MobileOSDFilter;
        osdRef = QuellarPtr<MobileOSDFilterInterface>(static_cast<MobileOSDFilterInterface*>(osd));
        ASSERT_EQ(picture->ConnectOutput(static_cast<MediaReceiverExInterface*>(osd)), 0);
        ASSERT_GE(picture->SetInputType(PlanarType(Picture(176, 144)).get()), 0);
        app = QuellarPtr<PictureSettingsApp>(new PictureSettingsApp(picture));

        root = MakeControl<ControlBody>();
        const Rect screen {0, 0, 640, 480};
        root->SetRect(&screen, 0);
        for (const char16_t* name : {u"osd-main", u"osd-power", u"osd-down"})
            panels.push_back(AddPanel(*root, name));
        osd->SetControl(root.view());
        osd->SetHost(app.get());
        osd->SetShowConditions(1, 1);
    }
    void TearDown() override
    {
        osd->Detach();
        osd->SetControl(nullptr);
        picture->Disconnect();
        panels.clear();
        root = {};
        app = nullptr;
        osdRef = nullptr;
        pictureRef = nullptr;
        MediaprocFixture::TearDown();
    }

    static HeldControl<ControlOSDPanel> AddPanel(ControlBody& parent, const char16_t* name)
    {
        HeldControl<ControlOSDPanel> panel = MakeControl<ControlOSDPanel>();
        panel->SetName(UText(name).get());
        panel->SetAnchors({0, 0, 0, 0}, {320, 72, 0, 0});
        parent.AddChild(panel.view(), 0, 0, 1, nullptr);
        return panel;
    }

    QuellarBCSHFilter* picture = nullptr;
    QuellarPtr<BCSHControlInterface> pictureRef;
    MobileOSDFilter* osd = nullptr;
    QuellarPtr<MobileOSDFilterInterface> osdRef;
    QuellarPtr<PictureSettingsApp> app;
    HeldControl<ControlBody> root;
    std::vector<HeldControl<ControlOSDPanel>> panels;
};

// A key shows the OSD, whose first panel's ".showed" makes the application set the picture
// filter's values, while the video thread flushes the chain for the channel just chosen: the
// picture filter's lock is held through the OSD filter's flush into its panels. The run is bounded:
// a deadlock fails the test and ends the process instead of stopping the suite.
TEST_F(OsdChainLockTest, ShowingTheOsdWhileTheVideoThreadFlushesTheChainNeverDeadlocks)
{
    constexpr int32_t kChanges = 500;
    std::atomic<bool> done {false};
    std::thread video([&] {
        while (!done.load())
            picture->Flush();
    });
    std::packaged_task<void()> keys([&] {
        for (int32_t change = 0; change < kChanges; ++change) {
            osd->AutoShowAll();
            osd->HideAll(1);
        }
    });
    std::future<void> finished = keys.get_future();
    std::thread ui(std::move(keys));
    if (finished.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        ADD_FAILURE() << "the user-interface and video threads deadlocked after " << app->showed.load()
                      << " shows";
        std::fflush(stdout);
        std::_Exit(1);
    }
    done.store(true);
    ui.join();
    video.join();
    // Every show came from fully hidden, so each told the application once per panel.
    EXPECT_EQ(app->showed.load(), kChanges * static_cast<int32_t>(panels.size()));
}

// The OSD's root is the skin's focus control, with the channel buttons beside the panels: the key
// focus moving through the root re-lays the buttons on the user-interface thread while the video
// thread's flush attaches the panels, which re-lays the root and its children.
TEST_F(OsdChainLockTest, MovingTheKeyFocusThroughTheRootWhileTheVideoThreadFlushesNeitherBlocksNorLosesAKey)
{
    osd->Detach();
    HeldControl<ControlFocus> focus = MakeControl<ControlFocus>();
    const Rect screen {0, 0, 640, 480};
    focus->SetRect(&screen, 0);
    std::vector<HeldControl<ControlButton>> buttons;
    for (int32_t i = 0; i < 3; ++i) {
        HeldControl<ControlButton> button = MakeControl<ControlButton>();
        const Rect place {0, 100 + 40 * i, 200, 130 + 40 * i};
        button->SetRect(&place, 0);
        focus->AddChild(button.view(), 0, 0, 1, nullptr);
        buttons.push_back(button);
    }
    std::vector<HeldControl<ControlOSDPanel>> strip;
    for (const char16_t* name : {u"osd-channels", u"osd-info"})
        strip.push_back(AddPanel(*focus, name));
    osd->SetControl(focus.view());
    osd->SetHost(app.get());
    ASSERT_EQ(osd->EnableInputMapping(), 0);

    constexpr int32_t kMoves = 400;
    std::atomic<bool> done {false};
    std::thread video([&] {
        while (!done.load())
            picture->Flush();
    });
    for (int32_t move = 0; move < kMoves; ++move)
        osd->Input(0, 0, InputEventType::KeyDown, move % 2 ? kKeyLeft : kKeyRight);
    done.store(true);
    video.join();
    // An even number of steps right and back left leaves the focus where it started; one more goes on.
    QuellarPtr<FocusItemInterface> focused;
    focus->group().GetFocusItem(focused);
    EXPECT_EQ(focused.get(), &buttons[0]->focusItem());
    osd->Input(0, 0, InputEventType::KeyDown, kKeyRight);
    focus->group().GetFocusItem(focused);
    EXPECT_EQ(focused.get(), &buttons[1]->focusItem());
}

} // namespace
