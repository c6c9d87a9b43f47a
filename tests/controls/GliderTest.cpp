/*
 * Checks how a glider breaks one large move into small ones and passes a held touch between its
 * children. The touch tests call Input with a press and then moves, and read back what the two
 * children recorded and which of them holds the capture. The glider keeps the last position from
 * one call to the next, so a jump is filled only when a press or move came before it and no cancel
 * came in between.
 */
#include "controls/ControlGlider.h"
#include "controls/ControlsClasses.h"
#include "tests/support/TestControls.h"
#include "tests/support/TestRootHost.h"
#include "tests/ui/UiFixture.h"

#include <vector>

using namespace quellar;
using namespace quellar::testing;

namespace {

// Goes in as the last argument of Input. A move that carries it can hand the capture to another
// child; a move sent with 2 lacks this bit and leaves the capture where it is.
constexpr int32_t kHeld = 1;

struct Move {
    int32_t x, y;
    bool operator==(const Move&) const = default;
};

// A glider over 200 x 100 with two children side by side: left [0, 100) and right [100, 200).
class GliderTest : public UiFixture {
protected:
    void BeforeInitialize(ClassRegistry& registry) override
    {
        // The control classes join the registry before initialization, since the first test
        // creates its glider by index and not through MakeControl.
        UiFixture::BeforeInitialize(registry);
        RegisterControlsClasses(registry);
    }

    void SetUp() override
    {
        UiFixture::SetUp();
        root = QuellarPtr<TestRootHost>(new TestRootHost);
        glider = MakeControl<ControlGlider>();
        const Rect r {0, 0, 200, 100};
        glider->SetRect(&r, 0);
        left = AddAt({0, 0, 100, 100});
        right = AddAt({100, 0, 200, 100});
        glider->UpdateVisibleRect();
    }

    void TearDown() override
    {
        // The glider drops its host and its children while the handles are still valid, and all
        // handles are cleared before the base fixture is torn down.
        glider->SetHost(nullptr);
        glider->RemoveAllChildren(0);
        glider = {};
        left = right = {};
        root = nullptr;
        UiFixture::TearDown();
    }

    // Passes the corners of r as two anchors whose other members are zero. The returned handle
    // lets a test script the child's answers and read its record while the child sits in the
    // glider.
    HeldControl<TestElement> AddAt(Rect r)
    {
        auto child = MakeControl<TestElement>();
        child->SetAnchors({r.left, r.top, 0, 0}, {r.right, r.bottom, 0, 0});
        glider->AddChild(child.view(), 0, 0, 1, nullptr);
        return child;
    }

    // Keeps the moves in their order of arrival and skips other input, so presses and cancels in
    // the record don't disturb a comparison.
    static std::vector<Move> Moves(const TestElement& element)
    {
        std::vector<Move> moves;
        for (const auto& call : element.inputs) {
            if (call.type == InputEventType::Move)
                moves.push_back({call.x, call.y});
        }
        return moves;
    }

    QuellarPtr<TestRootHost> root;
    HeldControl<ControlGlider> glider;
    HeldControl<TestElement> left;
    HeldControl<TestElement> right;
};

TEST_F(GliderTest, TheSkinMakesAGliderAtItsIndex)
{
    const auto made = Create<ControlInterface>(ControlInterface::kId, 18);
    ASSERT_TRUE(made);
    EXPECT_STREQ(QueryAs<ClassInfoInterface>(made)->GetClassName(), "ControlGlider");
    EXPECT_EQ(std::u16string(made->GetTag()), u"glider");
}

// Jumps are filled with moves 8 pixels apart, unless they are short or so long that they are a
// new touch rather than a slide.
TEST_F(GliderTest, ALongJumpIsFilledWithMovesEightPixelsApart)
{
    struct Case {
        int32_t distance;
        std::vector<Move> expected;
    };
    // The step count is the distance divided by 8, cut to a whole number: 40 gives five steps and
    // 15 only one. For -17 there are two steps of -8.5, so 10 becomes 1.5, cut to 1, and then -7.
    // The jump of 800 arrives as a single move.
    const Case cases[] = {
        {40, {{18, 50}, {26, 50}, {34, 50}, {42, 50}, {50, 50}}},
        {15, {{25, 50}}},
        {16, {{18, 50}, {26, 50}}},
        {-17, {{1, 50}, {-7, 50}}},
        {800, {{810, 50}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.distance);
        // The left child takes everything, so nothing changes hands.
        left->input = [](int32_t, int32_t, int32_t type, int32_t) { return type == InputEventType::Cancel ? 0 : kInputTaken; };
        glider->Input(10, 50, InputEventType::Press, kHeld);
        // The same child serves every case, so without this the moves of the case before would
        // still be in its record.
        left->inputs.clear();
        glider->Input(10 + c.distance, 50, InputEventType::Move, kHeld);
        EXPECT_EQ(Moves(*left), c.expected);
        glider->Input(0, 0, InputEventType::Cancel, 0);
    }
}

TEST_F(GliderTest, FilledMovesStepDiagonallyInFractions)
{
    left->input = [](int32_t, int32_t, int32_t, int32_t) { return kInputTaken; };
    glider->Input(10, 10, InputEventType::Press, kHeld);
    left->inputs.clear();
    // 30 + 20 pixels: six steps of (5, 3.33), each position cut to whole pixels.
    glider->Input(40, 30, InputEventType::Move, kHeld);
    // The third y is 19 and not 20: the fractional steps add up to just under 20 before the cut.
    // The last move is exactly the position passed in.
    EXPECT_EQ(Moves(*left), (std::vector<Move> {{15, 13}, {20, 16}, {25, 19}, {30, 23}, {35, 26}, {40, 30}}));
}

TEST_F(GliderTest, AHeldSlideHandsTheCaptureToTheNextChild)
{
    glider->Input(90, 50, InputEventType::Press, kHeld);
    ASSERT_EQ(glider->captured().get(), left.view());
    // 20 pixels make two steps of 10, at 100 and 110. The left child ends at 100, so it gets a
    // cancel and never sees either move.
    glider->Input(110, 50, InputEventType::Move, kHeld);
    EXPECT_EQ(InputTypes(*left), (std::vector<int32_t> {InputEventType::Press, InputEventType::Cancel}));
    // The filled move at the border already belongs to the right child.
    EXPECT_EQ(Moves(*right), (std::vector<Move> {{100, 50}, {110, 50}}));
    EXPECT_EQ(glider->captured().get(), right.view());

    // A captured child that declines a move loses the capture, and the slide goes on in the
    // child that takes it.
    right->input = [](int32_t, int32_t, int32_t type, int32_t) { return type == InputEventType::Move ? 0 : kInputTaken; };
    // Filled back from 110 in three steps, at 100, 90 and 80. The first still lies over the right
    // child, which declines it; the next lies over the left one.
    glider->Input(80, 50, InputEventType::Move, kHeld);
    EXPECT_EQ(glider->captured().get(), left.view());
}

TEST_F(GliderTest, AMoveWithoutTheHeldFlagNeverMovesTheCapture)
{
    left->input = [](int32_t, int32_t, int32_t, int32_t) { return kInputTaken; };
    glider->Input(90, 50, InputEventType::Press, kHeld);
    ASSERT_EQ(glider->captured().get(), left.view());
    // 150 lies over the right child, yet the left one keeps the capture and the right one records
    // no move.
    glider->Input(150, 50, InputEventType::Move, 2);
    EXPECT_EQ(glider->captured().get(), left.view());
    EXPECT_EQ(Moves(*right), (std::vector<Move> {}));
}

TEST_F(GliderTest, ACancelForgetsTheLastPosition)
{
    left->input = [](int32_t, int32_t, int32_t, int32_t) { return kInputTaken; };
    glider->Input(10, 50, InputEventType::Press, kHeld);
    glider->Input(0, 0, InputEventType::Cancel, 0);
    left->inputs.clear();
    // The first move after a cancel starts afresh: nothing to fill.
    glider->Input(60, 50, InputEventType::Move, kHeld);
    // Had the position at 10 survived, the 50 pixels would have come as six moves.
    EXPECT_EQ(Moves(*left), (std::vector<Move> {{60, 50}}));
}

// The original has been pressed at 10 when it is cloned. A copy that took over that position would
// fill the way to 60 instead of sending one move.
TEST_F(GliderTest, ACopyStartsWithoutALastPosition)
{
    left->input = [](int32_t, int32_t, int32_t, int32_t) { return kInputTaken; };
    glider->Input(10, 50, InputEventType::Press, kHeld);
    QuellarPtr<ControlInterface> made;
    glider->Clone(made);
    ASSERT_TRUE(made);
    EXPECT_STREQ(QueryAs<ClassInfoInterface>(made)->GetClassName(), "ControlGlider");
    auto* copy = static_cast<ControlGlider*>(made.get());
    QuellarPtr<QuellarSmartArray> children;
    copy->GetChildren(children);
    QuellarPtr<> first;
    // Index 0 is the copy of the left child, which was added first. The record is cleared next so
    // that only input sent to the copy counts.
    auto* copiedLeft = static_cast<TestElement*>(QueryAs<ControlInterface>(children->GetAt(first, 0)).get());
    copiedLeft->inputs.clear();
    const Rect r {0, 0, 200, 100};
    copy->SetRect(&r, 0);
    copy->UpdateVisibleRect();
    copy->Input(60, 50, InputEventType::Move, kHeld);
    EXPECT_EQ(Moves(*copiedLeft), (std::vector<Move> {{60, 50}}));
    // TearDown knows only the fixture's own glider, so the copy has to drop its children here.
    copy->RemoveAllChildren(0);
}

} // namespace
