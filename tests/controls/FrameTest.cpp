/*
 * Checks how a frame scrolls its content: by setting a position, by dragging and by a fling that a
 * bar carries on. Load builds a frame of 100 by 200 unless told otherwise, and most expected
 * numbers follow from that viewport less the 10 pixels of the vertical bar. The checks compare the
 * offset, the content's rectangle and the messages the bar received, which have to agree. Velocity
 * depends on time, so tests of a drag own a manual clock and advance it between moves. Loops take
 * the old frame out of the body before loading the next one.
 */
#include "controls/ControlFrame.h"
#include "controls/ControlSlider.h"
#include "controls/ControlsClasses.h"
#include "os/testing/ManualClock.h"
#include "tests/controls/FrameFixture.h"
#include "ui/canvas/CanvasGeometry.h"

using namespace quellar;
using namespace quellar::testing;

namespace {

using Attributes = std::initializer_list<std::pair<const char16_t*, const char16_t*>>;

// Releases the frame before the fixture's own teardown, so it is gone when the body, the parser
// and the bars are taken down.
class FrameTest : public FrameFixture {
protected:
    void TearDown() override
    {
        frame = {};
        FrameFixture::TearDown();
    }

    // A frame loaded from the attributes and placed at r.
    void Load(Attributes attributes, const Rect& r = {0, 0, 100, 200})
    {
        // A new frame on each call, but the bars are the fixture's own objects. A test that loads
        // twice therefore removes the first frame from the body, which frees the bar for the
        // second.
        frame = MakeControl<ControlFrame>();
        ASSERT_EQ(frame->LoadAttributes(Tag(attributes).get(), parser.get()), 0);
        Attach(frame, r);
    }
    // Goes directly to the local property, so the result tells whether the frame took the value: 0
    // for taken, -1 for refused.
    ResultCode SetPosition(const char16_t* name, int32_t value)
    {
        return frame->SetLocalProperty(nullptr, UText(name).get(), Number(value).get());
    }
    // Drags the content by (dx, dy), as a pressed button inside it asks.
    ResultCode Drag(int32_t dx, int32_t dy)
    {
        // The request carries the rectangle the content should have, not a distance. Moving it up
        // by 5 raises the scroll offset by 5.
        const Rect r = Moved(RectOf(frame->content().get()), dx, dy);
        return frame->DragChild(frame->content().get(), &r);
    }
    // A leaf inside the content at r that takes the pointer.
    HeldControl<TestElement> ContentChild(const Rect& r)
    {
        HeldControl<TestElement> child = MakeControl<TestElement>();
        child->SetAnchors({r.left, r.top, 0, 0}, {r.right, r.bottom, 0, 0});
        // Added to the panel that scrolls and not to the frame itself, so the child moves along
        // with the content.
        frame->contentPanel()->AddChild(child.view(), 0, 0, 1, nullptr);
        return child;
    }

    HeldControl<ControlFrame> frame;
};

TEST_F(FrameTest, AContentSmallerThanTheViewportStaysAtZeroAndItsBarOnlyTakesRoomWithScrollAlways)
{
    struct Case {
        const char16_t* scrollAlways;
        int32_t contentWidth;
    };
    for (const Case& c : {Case{u"false", 100}, Case{u"true", 90}}) {
        Load({{u"vscroll", u"vbar"}, {u"height", u"150"}, {u"scrollalways", c.scrollAlways}});
        // The content is 150 high in a viewport of 200, so the largest offset is 0 and the 50 is
        // clamped to it. The call still answers 0, because the property itself was accepted.
        EXPECT_EQ(SetPosition(u"vertical.position", 50), 0);
        EXPECT_EQ(frame->scrollY(), 0);
        EXPECT_FALSE(frame->BarNeeded(ControlFrame::Axis::Vertical));
        EXPECT_EQ(vbar->layoutFlag(), 1);
        EXPECT_EQ(RectOf(vbar.view()), (Rect{0, 0, 0, 0})) << "an unneeded bar is not positioned";
        // The content is stretched to the full height of 200 although 150 was asked for. With
        // scrollalways its width shrinks from 100 to 90, leaving room for the bar of 10.
        EXPECT_EQ(RectOf(frame->content().get()), (Rect{0, 0, c.contentWidth, 200}));
        EXPECT_TRUE(vbar->told.empty());
        // Takes the frame and its bar out of the body, so the next pass can put the same bar into
        // a new frame.
        parent->RemoveAllChildren(0);
    }
}

TEST_F(FrameTest, ANeededBarIsPlacedAndToldTheExtentsInOrderAndAnOffsetBeyondTheContentIsClamped)
{
    Load({{u"vscroll", u"vbar"}, {u"hscroll", u"hbar"}, {u"height", u"500"}});
    EXPECT_TRUE(frame->BarNeeded(ControlFrame::Axis::Vertical));
    EXPECT_FALSE(frame->BarNeeded(ControlFrame::Axis::Horizontal));
    // The bar sits at the right edge: 100 less its width of 10 gives 90, over the whole height
    // because the horizontal bar is not needed.
    EXPECT_EQ(RectOf(vbar.view()), (Rect{90, 0, 100, 200}));
    EXPECT_EQ(hbar->layoutFlag(), 1);

    vbar->told.clear();
    EXPECT_EQ(SetPosition(u"vertical.position", 1000), 0);
    // The content of 500 in a viewport of 200 leaves 300 to scroll, so 1000 ends at 300. The
    // content then reaches from -300 to 200.
    EXPECT_EQ(frame->scrollY(), 300);
    EXPECT_EQ(RectOf(frame->content().get()), (Rect{0, -300, 90, 200}));
    // The position comes last, after the extents it has to fit into, and it is the clamped 300 and
    // not the 1000 that was asked for.
    const std::vector<FakeBar::Told> expected{{u"vertical.weight", 200}, {u"vertical.duration", 500},
        {u"vertical.step", 32}, {u"vertical.position", 300}};
    EXPECT_EQ(vbar->told, expected);
    EXPECT_TRUE(hbar->told.empty());
}

TEST_F(FrameTest, ABarOfArrowsOnlyTakesNoRoomAndTheContentGrowsByItInstead)
{
    const HeldControl<FakeBar> arrows(new FakeBar(Size{10, 30}, 1));
    parser->styles[u"arrows"] = QuellarPtr<ControlInterface>(arrows.view());
    Load({{u"vscroll", u"arrows"}, {u"height", u"500"}});
    // The width stays at 100, since this bar takes no room. Its height of 30 is added to the
    // content instead: 500 + 30 = 530, which is also the duration the bar is told.
    EXPECT_EQ(RectOf(frame->content().get()), (Rect{0, 0, 100, 530}));
    EXPECT_EQ(arrows->Last(u"vertical.duration"), 530);
    // The bar belongs to this test alone, so the frame and the style entry that refer to it are
    // removed before it goes out of scope.
    parent->RemoveAllChildren(0);
    frame = {};
    parser->styles.erase(u"arrows");
}

TEST_F(FrameTest, SetLocalPropertyTakesOnlyNumbersForTheTwoPositions)
{
    Load({{u"vscroll", u"vbar"}, {u"height", u"500"}});
    ASSERT_EQ(SetPosition(u"vertical.position", 20), 0);
    struct Case {
        const char16_t* name;
        QuellarPtr<> value;
    };
    // Refused in turn are a name meant for bars, a name that merely begins like a position, text
    // instead of a number, a null value and a null name. The offset of 20 must survive them all.
    const Case cases[] = {
        {u"vertical.weight", QuellarPtr<>(Number(50).get())},
        {u"vertical.positionX", QuellarPtr<>(Number(50).get())},
        {u"vertical.position", QuellarPtr<>(UText(u"50").get())},
        {u"vertical.position", nullptr},
        {nullptr, QuellarPtr<>(Number(50).get())},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(frame->SetLocalProperty(nullptr, c.name ? UText(c.name).get() : nullptr, c.value.get()), -1)
            << "case " << (&c - cases);
        EXPECT_EQ(frame->scrollY(), 20);
    }
    // Through the frame's host view the position is a local property and scrolls at once.
    frame->SetProperty(vbar->listenerView(), UText(u"vertical.position").get(), Number(60).get());
    EXPECT_EQ(frame->scrollY(), 60);
}

TEST_F(FrameTest, AReleaseSoonAfterAFastDragHandsTheDecayedVelocityToTheNeededBar)
{
    // Time stands still unless the test advances it, which makes the velocities below exact.
    os::testing::ManualClock clock;
    Load({{u"vscroll", u"vbar"}, {u"height", u"2000"}, {u"iphone", u"true"}});
    // The multiplication counts 100 ms as 99: 100 pixels give 1,010 pixels per second, and the
    // slower move that follows keeps 1,010 x 201 / 300 of it.
    EXPECT_EQ(Drag(0, -5), 0);
    clock.Advance(100);
    EXPECT_EQ(Drag(0, -100), 0);
    EXPECT_EQ(frame->velocity().y(), 1010);
    clock.Advance(100);
    EXPECT_EQ(Drag(0, -10), 0);
    EXPECT_EQ(frame->scrollY(), 115);
    // The slow move alone would give 10 * 1000 / 99 = 101, less than the decayed 676, so the
    // larger one is kept.
    EXPECT_EQ(frame->velocity().y(), 676);
    // One millisecond short of the 600 after which a release hands nothing over.
    clock.Advance(599);
    vbar->told.clear();
    EXPECT_EQ(frame->DropChild(frame->content().get(), nullptr), 0);
    EXPECT_EQ(vbar->Last(u"vertical.impulse"), 676);

    // A fast drag that rests 0.6 s before the release hands nothing over.
    EXPECT_EQ(Drag(0, -100), 0);
    clock.Advance(100);
    EXPECT_EQ(Drag(0, -100), 0);
    EXPECT_NE(frame->velocity().y(), 0);
    clock.Advance(600);
    vbar->told.clear();
    // At exactly 600 ms the velocity is too old. The answer 1 means that nothing was handed over,
    // and the bar hears nothing.
    EXPECT_EQ(frame->DropChild(frame->content().get(), nullptr), 1);
    EXPECT_TRUE(vbar->told.empty());
    // A drag that does not move the content answers 1.
    EXPECT_EQ(Drag(0, 0), 1);
}

TEST_F(FrameTest, ADragOfMoreThanTenPixelsTurnsTheReleaseIntoACancel)
{
    struct Case {
        int32_t distance;
        int32_t childSees;
    };
    // Ten pixels still count as a tap and the child sees the release; with eleven it sees a
    // cancel, so a button would not act after the content was dragged.
    for (const Case& c : {Case{10, InputEventType::Release}, Case{11, InputEventType::Cancel}}) {
        Load({{u"vscroll", u"vbar"}, {u"height", u"2000"}, {u"iphone", u"true"}});
        const auto button = ContentChild({0, 0, 90, 40});
        EXPECT_NE(frame->Input(10, 10, InputEventType::Press, 1), 0);
        // The distance is split into two moves, 6 + 4 or 7 + 4, to show that the frame adds up the
        // moves and does not judge them one by one.
        Drag(0, -(c.distance - 4));
        Drag(0, -4);
        EXPECT_EQ(frame->dragDistance(), c.distance);
        frame->Input(10, 10, InputEventType::Release, 1);
        ASSERT_FALSE(button->inputs.empty());
        EXPECT_EQ(button->inputs.back().type, c.childSees) << c.distance;
        // A cancel puts the distance back to 0, while a plain release leaves it as it was.
        EXPECT_EQ(frame->dragDistance(), c.childSees == InputEventType::Cancel ? 0 : c.distance);
        parent->RemoveAllChildren(0);
    }
}

// Texts and pictures take a press but never report a drag: the frame follows a finger on them
// itself once it has travelled further than a tap, and the release then cancels the child and
// flings the content.
TEST_F(FrameTest, AFingerOnAChildThatReportsNoDragMovesTheContentOnceItIsNoTap)
{
    struct Case {
        const char16_t* name;
        const char16_t* value;
        bool follows;
    };
    for (const Case& c : {Case{u"iphone", u"true", true}, Case{u"iphone", u"false", false},
             Case{u"noDrag", u"true", false}}) {
        SCOPED_TRACE(std::u16string(c.name) == u"noDrag" ? "noDrag" : c.follows ? "kinetic" : "not kinetic");
        os::testing::ManualClock clock;
        // The case's pair comes last and replaces the earlier value where the name is the same, so
        // "iphone" ends up false in the second case.
        Load({{u"vscroll", u"vbar"}, {u"height", u"2000"}, {u"iphone", u"true"}, {c.name, c.value}});
        const auto text = ContentChild({0, 0, 90, 40});
        ASSERT_NE(frame->Input(10, 30, InputEventType::Press, 1), 0);
        clock.Advance(20);
        // The travel is the sum of both directions: from (10, 30) to (12, 22) it is 2 + 8 = 10.
        // One pixel more in the next move makes it 11 and starts the drag.
        frame->Input(12, 22, InputEventType::Move, 1);
        EXPECT_EQ(frame->scrollY(), 0) << "ten pixels are still a tap";
        clock.Advance(20);
        frame->Input(12, 21, InputEventType::Move, 1);
        // The content catches up with the whole way since the press, 30 - 21 = 9, and not just
        // with the pixel beyond the limit.
        EXPECT_EQ(frame->scrollY(), c.follows ? 9 : 0);
        clock.Advance(20);
        EXPECT_NE(frame->Input(12, 0, InputEventType::Move, 1), 0);
        EXPECT_EQ(frame->scrollY(), c.follows ? 30 : 0);
        EXPECT_EQ(RectOf(frame->content().get()).top, -frame->scrollY());
        vbar->told.clear();
        frame->Input(12, 0, InputEventType::Release, 1);
        EXPECT_EQ(text->inputs.back().type, c.follows ? InputEventType::Cancel : InputEventType::Release);
        // A bar that was told no impulse counts as 0, so the comparison also covers the cases
        // where the frame does not follow.
        EXPECT_EQ(vbar->Last(u"vertical.impulse").value_or(0) > 0, c.follows);

        // Off the child and off the frame the finger still drags: the frame keeps the press.
        frame->Input(10, 5, InputEventType::Press, 1);
        clock.Advance(20);
        EXPECT_EQ(frame->Input(10, -40, InputEventType::Move, 1) != 0, c.follows);
        // The new press starts at 5 and the finger ends at -40, which adds 45 to the 30 already
        // scrolled.
        EXPECT_EQ(frame->scrollY(), c.follows ? 75 : 0);
        frame->Input(10, -40, InputEventType::Release, 1);
        parent->RemoveAllChildren(0);
    }
}

// A button reports its own drag; the frame does not follow the same finger a second time.
TEST_F(FrameTest, AChildThatReportsItsDragIsNotFollowedAsWell)
{
    Load({{u"vscroll", u"vbar"}, {u"height", u"2000"}, {u"iphone", u"true"}});
    const auto button = ContentChild({0, 0, 90, 40});
    int32_t lastY = 30;
    // The child drags the content itself on each move and takes the input, as a button does. The
    // hook uses lastY by reference, so it must not be called after this test's locals are gone.
    button->input = [&](int32_t, int32_t y, int32_t type, int32_t) {
        if (type == InputEventType::Move) {
            Drag(0, y - lastY);
            lastY = y;
        }
        return kInputTaken;
    };
    frame->Input(10, 30, InputEventType::Press, 1);
    for (int32_t y : {25, 10, -20})
        frame->Input(10, y, InputEventType::Move, 1);
    // The child's moves add up to 5 + 15 + 30 = 50. If the frame followed the finger too, the
    // offset would be larger.
    EXPECT_EQ(frame->scrollY(), 50);
    frame->Input(10, -20, InputEventType::Release, 1);
    EXPECT_EQ(button->inputs.back().type, InputEventType::Cancel);
}

TEST_F(FrameTest, APressStopsTheNeededBarsAndOnlyTheContentOfAKineticFrameIsDragged)
{
    Load({{u"vscroll", u"vbar"}, {u"hscroll", u"hbar"}, {u"height", u"2000"}, {u"iphone", u"true"}});
    vbar->told.clear();
    frame->Input(10, 10, InputEventType::Press, 1);
    // A press halts a bar that may still be gliding, so the content stops under the finger. It is
    // the one message the bar receives.
    EXPECT_EQ(vbar->Names(), std::vector<std::u16string>{u"vertical.stop"});
    EXPECT_TRUE(hbar->told.empty()) << "the horizontal bar is not needed";
    frame->Input(10, 10, InputEventType::Cancel, 0);

    // The rectangle would be a valid move of the content. The refusal comes from passing the bar
    // as the dragged child.
    const Rect r = Moved(RectOf(frame->content().get()), 0, -20);
    EXPECT_EQ(frame->DragChild(vbar.view(), &r), -1);
    EXPECT_EQ(frame->scrollY(), 0);

    struct Case {
        const char16_t* name;
        const char16_t* value;
    };
    for (const Case& c : {Case{u"iphone", u"false"}, Case{u"noDrag", u"true"}}) {
        parent->RemoveAllChildren(0);
        Load({{u"height", u"2000"}, {u"iphone", u"true"}, {c.name, c.value}});
        EXPECT_EQ(Drag(0, -20), -1);
        EXPECT_EQ(frame->scrollY(), 0);
    }
    // A drop with no drag behind it has no velocity to hand over and answers 1.
    EXPECT_EQ(frame->DropChild(frame->content().get(), nullptr), 1);
}

TEST_F(FrameTest, OptimizedMovesScrollThePixelsUnlessTheOtherBarIsNeeded)
{
    Load({{u"vscroll", u"vbar"}, {u"height", u"2000"}, {u"optimize_move", u"true"}});
    host->scrolled.clear();
    host->invalidated.clear();
    ASSERT_EQ(SetPosition(u"vertical.position", 10), 0);
    ASSERT_EQ(host->scrolled.size(), 1u);
    // Scrolling by 10 shifts the pixels already shown up to the top edge, so just the lowest 10
    // rows, 190 to 200, need painting.
    EXPECT_EQ(host->scrolled[0].target.y, 0);
    ASSERT_EQ(host->invalidated.size(), 1u);
    EXPECT_EQ(host->invalidated[0].rect, (Rect{0, 190, 90, 200})) << "only the uncovered band";

    // Moving is limited to vertical scrolls, and the horizontal bar is needed: repaint.
    parent->RemoveAllChildren(0);
    // A width of 300 does not fit into 90, so the horizontal bar is needed as well. Its height of
    // 12 leaves 188 of the 200 rows for the viewport.
    Load({{u"vscroll", u"vbar"}, {u"hscroll", u"hbar"}, {u"height", u"2000"}, {u"width", u"300"},
        {u"optimize_move", u"true"}, {u"optimize_move_orientation", u"vertical"}});
    host->scrolled.clear();
    host->invalidated.clear();
    ASSERT_EQ(SetPosition(u"vertical.position", 10), 0);
    EXPECT_TRUE(host->scrolled.empty());
    ASSERT_FALSE(host->invalidated.empty());
    EXPECT_EQ(host->invalidated.back().rect, (Rect{0, 0, 90, 188})) << "the whole viewport";
}

TEST_F(FrameTest, TheContentsPixelMovesAreTheFramesOwnClippedToTheViewport)
{
    Load({{u"vscroll", u"vbar"}, {u"height", u"2000"}});
    host->scrolled.clear();
    const Rect source{0, 50, 90, 250};
    const Point target{0, 30};
    // The -1 does not mean that the move was dropped: the host still receives it. The source is
    // cut from 250 to the viewport's bottom at 200, and the target stays as given.
    EXPECT_EQ(frame->ScrollPixels(frame->content().get(), &source, &target), -1);
    ASSERT_EQ(host->scrolled.size(), 1u);
    EXPECT_EQ(host->scrolled[0].source, (Rect{0, 50, 90, 200}));
    EXPECT_EQ(host->scrolled[0].target.y, 30);
}

// Registers the control classes before initialisation, so that a control can be created by its
// class index. The plain frame tests make their controls directly and do not need this.
class FrameClassTest : public FrameTest {
protected:
    void BeforeInitialize(ClassRegistry& registry) override
    {
        FrameTest::BeforeInitialize(registry);
        RegisterControlsClasses(registry);
    }
};

TEST_F(FrameClassTest, IndexThirteenMakesTheFrameWhoseCloneKeepsItsOptions)
{
    const auto made = Create<ControlInterface>(ControlInterface::kId, 13);
    ASSERT_TRUE(made);
    EXPECT_EQ(std::u16string(made->GetTag()), u"frame");

    Load({{u"vscroll", u"vbar"}, {u"height", u"500"}, {u"iphone", u"true"}, {u"noDrag", u"true"}});
    SetPosition(u"vertical.position", 100);
    QuellarPtr<ControlInterface> copy;
    ASSERT_TRUE(frame->Clone(copy));
    auto* cloned = static_cast<ControlFrame*>(copy.get());
    EXPECT_TRUE(cloned->iphone());
    EXPECT_TRUE(cloned->noDrag());
    // The original is scrolled to 100, but the copy starts at the top; the offset is state and not
    // an option.
    EXPECT_EQ(cloned->scrollY(), 0);
    // The copy finds its bar under the same index, while its content is a separate object, so
    // scrolling one frame does not move the other.
    EXPECT_EQ(cloned->verticalBarIndex(), frame->verticalBarIndex());
    ASSERT_TRUE(cloned->content());
    EXPECT_NE(cloned->content().get(), frame->content().get());
    // A copy's children are attached to it until it is detached.
    copy->SetHost(nullptr);
}

} // namespace

namespace {

TEST_F(FrameTest, AFlungContentGlidesOnThroughARealScrollBarAndStopsInsideTheContent)
{
    os::testing::ManualClock clock;
    // A real slider replaces the recording bar, because here the bar has to move the frame by
    // itself after the release.
    auto bar = MakeControl<ControlSlider>();
    ASSERT_EQ(bar->LoadAttributes(Tag({{u"iphone", u"true"}, {u"scrollbar", u"true"}}).get(), parser.get()), 0);
    const Size width{10, 0};
    bar->SetPrefSize(&width);
    parser->styles[u"slider"] = QuellarPtr<ControlInterface>(bar.view());
    frame = MakeControl<ControlFrame>();
    ASSERT_EQ(frame->LoadAttributes(Tag({{u"vscroll", u"slider"}, {u"height", u"5000"}, {u"iphone", u"true"}}).get(),
                  parser.get()),
        0);
    // Gives the frame the services whose timer the test fires by hand below. This happens before
    // the frame is attached.
    frame->SetContext(host->services.get(), 1);
    Attach(frame, {0, 0, 100, 200});

    Drag(0, -5);
    // Three moves of 40 pixels, 20 ms apart, follow the first 5, so the release happens at an
    // offset of 125 with the finger still fast.
    for (int32_t i = 0; i < 3; ++i) {
        clock.Advance(20);
        Drag(0, -40);
    }
    const int32_t released = frame->scrollY();
    EXPECT_EQ(frame->DropChild(frame->content().get(), nullptr), 0);
    EXPECT_EQ(bar->IsMoving(), 1);
    // Stands in for the timer: the clock moves on by 30 ms and the slider is notified, which lets
    // it take one step. The limit of 400 rounds ends the loop if the glide does not stop.
    for (int32_t i = 0; i < 400 && bar->IsMoving(); ++i) {
        clock.Advance(30);
        host->services->Notify(ControlSlider::kTimerId);
    }
    EXPECT_EQ(bar->IsMoving(), 0);
    // The offset must have grown after the release, yet stay within 5000 less the viewport of 200,
    // that is 4800.
    EXPECT_GT(frame->scrollY(), released);
    EXPECT_LE(frame->scrollY(), 5000 - 200);
    EXPECT_EQ(RectOf(frame->content().get()).top, -frame->scrollY());
    parent->RemoveAllChildren(0);
    // The style entry refers to the slider made in this test, so it is erased once the frame is
    // out of the body.
    parser->styles.erase(u"slider");
}

} // namespace
