/*
 * Loads a dialog control from a tag of attributes, opens it in a recording window and reads back
 * what the two sides told each other. Load builds the dialog, Open connects it to the window, the
 * root host and one listener that plays two roles, and the expectations then look at the window's
 * call log and the listener's two lists. Tests that care about a single step clear the call log
 * first, because opening already writes to it. Teardown closes the dialog before the objects it
 * was opened with are released.
 */
#include "controls/ControlDialog.h"
#include "kernel/geometry/CanvasInterfaces.h"
#include "services/xml/XMLInterfaces.h"
#include "tests/support/RecordingDialogWindow.h"
#include "tests/support/TestControls.h"
#include "tests/support/TestRootHost.h"
#include "tests/support/VirtualSlot.h"
#include "tests/ui/UiFixture.h"

using namespace quellar;
using namespace quellar::testing;

namespace {

// Stands in for both the area listener and the owner, so a test passes the same object twice to
// Open. Both interface bases are built on the object's own reference block, and the fixture keeps
// the object through its area listener view.
class RecordingListener final
    : public ObjectBase
    , public WindowAreaListenerInterface
    , public DialogOwnerInterface {
public:
    RecordingListener()
        : WindowAreaListenerInterface(ownRefBlock())
        , DialogOwnerInterface(ownRefBlock())
    {
    }
    void Destroy() override { DestroyObject(this); }
    // Answers null for any id, so a caller has to be handed the view it needs. The tests do that
    // through the plain base conversions in the arguments of Open.
    InterfaceView* QueryInterface(InterfaceId) override { return nullptr; }
    int32_t PresentWindowArea(DialogWindowObjectInterface* window, int32_t left, int32_t top, int32_t right,
        int32_t bottom, int32_t flag) override
    {
        presented.push_back({window, Rect{left, top, right, bottom}, flag});
        // A value other than the usual 0, so a test that gets 7 back from the dialog knows that
        // the listener's own answer was passed through.
        return 7;
    }
    ResultCode NotifyOwner(intptr_t first, intptr_t second) override
    {
        notices.push_back({first, second});
        return 0;
    }

    struct Presented {
        // Compared by address with the fixture's window and not dereferenced, so it needs no
        // reference of its own.
        DialogWindowObjectInterface* window;
        Rect rect;
        int32_t flag;
    };
    std::vector<Presented> presented;
    std::vector<std::pair<intptr_t, intptr_t>> notices;
};

class DialogTest : public UiFixture {
protected:
    void SetUp() override
    {
        UiFixture::SetUp();
        parser = QuellarPtr<FakeSkinParser>(new FakeSkinParser);
        host = QuellarPtr<TestRootHost>(new TestRootHost);
    }
    void TearDown() override
    {
        // A test may end before a dialog was loaded, hence the check. Closing makes the dialog
        // drop its window and host while both still exist. A test that closed the dialog itself
        // gets a second Close here, which therefore has to work without a window.
        if (dialog)
            dialog->Close(0, 0);
        dialog = {};
        window = nullptr;
        listenerHeld = nullptr;
        parser = nullptr;
        host = nullptr;
        UiFixture::TearDown();
    }

    // Replaces the dialog with a new one, so an attribute missing from the list has its default
    // value and not the one of an earlier call. The assertion leaves this helper alone; the
    // calling test goes on after a failed load.
    void Load(std::initializer_list<std::pair<const char16_t*, const char16_t*>> attributes)
    {
        dialog = MakeControl<ControlDialog>();
        auto tag = Create<XMLTagInterface>();
        tag->SetName(UText(u"dialog").get());
        for (const auto& [name, value] : attributes)
            tag->SetAttribute(name, UText(value).get());
        ASSERT_EQ(dialog->LoadAttributes(tag.get(), parser.get()), 0);
    }
    // Open does not size anything by itself, so the rectangle is given again through SetWindowRect
    // to lay out the children. The listener appears twice, first for window areas and then as the
    // owner.
    void OpenInWindow(const Rect& r)
    {
        dialog->Open(window->QueryInterface(DialogWindowObjectInterface::kId), r.left, r.top, r.right, r.bottom, 0,
            host.get(), listener, listener);
        dialog->SetWindowRect(&r);
    }

    QuellarPtr<FakeSkinParser> parser;
    QuellarPtr<TestRootHost> host;
    HeldControl<ControlDialog> dialog;
    QuellarPtr<RecordingDialogWindow> window{new RecordingDialogWindow};
    // The plain pointer gives access to the recorded lists, while listenerHeld below keeps the
    // object alive. It must stay declared before listenerHeld, because members are initialised in
    // declaration order and the holder reads this pointer.
    RecordingListener* listener = new RecordingListener;
    QuellarPtr<WindowAreaListenerInterface> listenerHeld{listener};
};

// Pins the position of these methods in their virtual tables. Adding or moving a virtual method
// ahead of one of them shifts its number and fails here, which matters to any caller that was
// built with the old order.
TEST(DialogSlots, WindowInterfacesKeepTheirNumbers)
{
    ExpectSlots({Slot("Open", &DialogWindowInterface::Open, 2),
        Slot("GetDoubleClickTime", &DialogWindowInterface::GetDoubleClickTime, 9),
        Slot("WindowInput", &DialogWindowClientInterface::WindowInput, 2),
        Slot("PaintWindow", &DialogWindowClientInterface::PaintWindow, 5),
        Slot("WindowNoOp", &DialogWindowClientInterface::WindowNoOp, 7),
        Slot("InvalidateWindow", &DialogWindowObjectInterface::InvalidateWindow, 3),
        Slot("SetClient", &DialogWindowObjectInterface::SetClient, 7),
        Slot("SetShadow", &DialogWindowObjectInterface::SetShadow, 11)});
}

TEST_F(DialogTest, ShadowSizeBecomesItsLogarithmAndOnlyPositiveDoubleClickTimesCount)
{
    struct Case {
        const char16_t* shadowSize;
        int32_t shift;
    };
    // The logarithm is to base 2 and rounded down: 16 gives 4, while 15 lies between 8 and 16 and
    // gives 3. Zero has no logarithm and yields 0, the same as a missing attribute.
    for (const Case& c : {Case{u"16", 4}, Case{u"15", 3}, Case{u"5", 2}, Case{u"3", 1}, Case{u"1", 0}, Case{u"0", 0},
             Case{nullptr, 0}}) {
        if (c.shadowSize)
            Load({{u"shadowSize", c.shadowSize}});
        else
            Load({});
        EXPECT_EQ(dialog->shadowShift(), c.shift) << (c.shadowSize ? "given" : "missing");
    }

    struct Time {
        const char16_t* text;
        int32_t time;
    };
    // Zero, a negative number and text that is no number leave the default of 500 in place; 250
    // replaces it.
    for (const Time& t : {Time{u"0", 500}, Time{u"-20", 500}, Time{u"soon", 500}, Time{u"250", 250}}) {
        Load({{u"doubleClickTime", t.text}});
        EXPECT_EQ(dialog->GetDoubleClickTime(), t.time);
    }
}

TEST_F(DialogTest, HandsTheWindowItsLimits)
{
    // The fake parser looks sizes up by their text, so the table has to be filled before Load
    // reads the attributes.
    parser->sizes = {{u"120,80", Size{120, 80}}, {u"4,6", Size{4, 6}}, {u"8,10", Size{8, 10}}};
    Load({{u"minSize", u"120,80"}, {u"snapDeltaTopleft", u"4,6"}, {u"snapDeltaBottomright", u"8,10"},
        {u"snapPower", u"12"}, {u"shadowDx", u"3"}, {u"shadowDy", u"-2"}});
    Size size{0, 0};
    Point point{0, 0};
    EXPECT_EQ(*dialog->GetMinSize(&size), (Size{120, 80}));
    // The getters fill the caller's structure and return a pointer to it. The same point serves
    // two calls, so each result is checked straight after its own call.
    EXPECT_EQ(dialog->GetSnapDeltaTopLeft(&point)->x, 4);
    EXPECT_EQ(dialog->GetSnapDeltaBottomRight(&point)->y, 10);
    EXPECT_EQ(dialog->GetSnapPower(), 12);
    EXPECT_EQ(dialog->shadowOffset().x, 3);
    EXPECT_EQ(dialog->shadowOffset().y, -2);

    // A second, bare dialog shows the defaults: a snap power of 10 and no minimum size.
    Load({});
    EXPECT_EQ(dialog->GetSnapPower(), 10);
    EXPECT_EQ(*dialog->GetMinSize(&size), (Size{0, 0}));
}

TEST_F(DialogTest, OpensInAGivenWindowWithoutSizingItAndClosesIt)
{
    Load({{u"shadowSize", u"8"}, {u"shadowDx", u"2"}, {u"shadowDy", u"3"}});
    dialog->Open(window.get(), 10, 20, 210, 170, 0, host.get(), listener, listener);
    // The size 8 arrives as its logarithm 3, followed by the offsets 2 and 3. It is the single
    // call recorded, so the window was not told the rectangle.
    EXPECT_EQ(window->calls, (std::vector<std::string>{"SetShadow(3,2,3)"}));
    // Starting from -1 proves that the zeros are written by the call. The opening rectangle is 200
    // by 150, and none of it shows up in the preferred size.
    Size preferred{-1, -1};
    EXPECT_EQ(*dialog->GetPrefSize(&preferred), (Size{0, 0}));
    EXPECT_EQ(dialog->GetWindow(), window.get());
    EXPECT_EQ(dialog->host().get(), host.get());

    dialog->NotifyOwner(5, 6);
    EXPECT_EQ(listener->notices, (std::vector<std::pair<intptr_t, intptr_t>>{{5, 6}}));

    window->calls.clear();
    dialog->Close(1, 2);
    // The order counts: the window is first closed with the two values given to Close, and then
    // loses its client, so it no longer refers to the dialog.
    EXPECT_EQ(window->calls, (std::vector<std::string>{"CloseWindow(1,2)", "SetClient(null)"}));
    EXPECT_EQ(dialog->GetWindow(), nullptr);
    EXPECT_FALSE(dialog->host());
    dialog->NotifyOwner(7, 8); // the owner is gone with the window
    EXPECT_EQ(listener->notices.size(), 1u);
}

// A null window is accepted. The dialog still takes the listener, and invalidating an area answers
// 0 although there is no window to pass it to.
TEST_F(DialogTest, WithoutAWindowClassTheDialogStaysWindowless)
{
    Load({});
    dialog->Open(nullptr, 0, 0, 100, 50, 0, host.get(), listener, nullptr);
    EXPECT_EQ(dialog->GetWindow(), nullptr);
    Size preferred{-1, -1};
    EXPECT_EQ(*dialog->GetPrefSize(&preferred), (Size{0, 0}));
    const Rect area{0, 0, 10, 10};
    EXPECT_EQ(dialog->InvalidateArea(&area, nullptr, 1), 0);
    EXPECT_EQ(dialog->PresentWindowArea(&area, 1), 7); // the listener still answers
}

TEST_F(DialogTest, AChildInvalidationReachesTheWindowOnlyWithPostProperties)
{
    Load({});
    auto child = MakeControl<TestElement>();
    child->SetAnchors({10, 10, 0, 0}, {30, 20, 0, 0});
    dialog->AddChild(child.view(), 0, 0, 0, nullptr);
    OpenInWindow({0, 0, 100, 60});
    window->calls.clear();

    // Invalidating a child leaves the window untouched until the host refreshes. The second
    // refresh finds nothing pending, so the area is reported once.
    child->Invalidate();
    EXPECT_TRUE(window->calls.empty());
    host->Refresh();
    EXPECT_EQ(window->calls, (std::vector<std::string>{"InvalidateWindow({10,10,30,20},1)"}));
    host->Refresh();
    EXPECT_EQ(window->calls.size(), 1u);
}

TEST_F(DialogTest, PaintsAtTheWindowOriginAndForwardsWhatTheWindowShows)
{
    Load({});
    auto fill = MakeControl<FillElement>();
    fill->SetAnchors({10, 10, 0, 0}, {20, 20, 0, 0});
    dialog->AddChild(fill.view(), 0, 0, 0, nullptr);
    OpenInWindow({0, 0, 40, 30});

    auto canvas = Create<CanvasInterface>();
    ASSERT_EQ(canvas->Create(40, 30, 1, nullptr, 0), 0);
    // Filled with other numbers first, so the empty rectangle afterwards must come from
    // PaintWindow. A later call passes null, which is allowed.
    Rect out{1, 2, 3, 4};
    EXPECT_EQ(dialog->PaintWindow(canvas.get(), Rect{0, 0, 40, 30}, &out), 0);
    EXPECT_EQ(out, (Rect{0, 0, 0, 0}));
    uint32_t pixel = 0;
    // The fill starts at (10, 10), so this pixel is its first corner and (9, 9) lies just outside.
    // A paint shifted by one pixel would fail one of the two checks.
    EXPECT_EQ(*canvas->GetPixel(&pixel, 10, 10), fill->colour);
    EXPECT_NE(*canvas->GetPixel(&pixel, 9, 9), fill->colour);
    EXPECT_EQ(dialog->PaintWindow(canvas.get(), Rect{0, 0, 40, 30}, nullptr), 0);

    const Rect shown{1, 2, 3, 4};
    // The dialog adds its own window as the first argument and hands on the rectangle and the flag
    // unchanged.
    EXPECT_EQ(dialog->PresentWindowArea(&shown, 9), 7);
    ASSERT_EQ(listener->presented.size(), 1u);
    EXPECT_EQ(listener->presented[0].window, window.get());
    EXPECT_EQ(listener->presented[0].rect, shown);
    EXPECT_EQ(listener->presented[0].flag, 9);
}

TEST_F(DialogTest, ACopyKeepsTheWindowAndTheSettingsButNoOwner)
{
    Load({{u"snapPower", u"4"}, {u"doubleClickTime", u"300"}, {u"shadowSize", u"4"}});
    dialog->Open(window.get(), 0, 0, 10, 10, 0, host.get(), listener, listener);
    QuellarPtr<ControlInterface> copied;
    dialog->Clone(copied);
    auto copy = QueryAs<DialogWindowInterface>(copied);
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->GetWindow(), window.get());
    EXPECT_EQ(copy->GetSnapPower(), 4);
    EXPECT_EQ(copy->GetDoubleClickTime(), 300);
    auto client = QueryAs<DialogWindowClientInterface>(copied);
    // The original was opened with an owner, so an empty list shows that the copy did not inherit
    // it, although it did keep the window.
    client->NotifyOwner(1, 1);
    EXPECT_TRUE(listener->notices.empty());
}

} // namespace
