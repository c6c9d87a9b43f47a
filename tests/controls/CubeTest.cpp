/*
 * Checks a transition that shows two pictures as faces of a turning cube in front of an optional
 * ground picture. Load() configures the cube and connects it to the host and its timer services,
 * Begin() starts a turn between two rectangles, and Tick() moves its time forward, so every frame
 * is repeatable. While a turn runs Paint() returns 0 and draws the picture; when idle it returns 1
 * and leaves the painting to the owner. Solid colours tell the faces, the ground and the
 * background apart, and the last test compares whole frames with a stored image.
 */
#include "controls/ControlCubeAnimation.h"
#include "tests/controls/PaintFixture.h"
#include "tests/support/CheckoutPath.h"
#include "tests/support/PngIO.h"

#include <string>
#include <vector>

using namespace quellar;
using namespace quellar::testing;

namespace {

constexpr uint32_t kBlack = 0xFF000000;
constexpr uint32_t kMarker = 0xFF808080;

// A cube over {0, 0, 100, 100} ticked by the test through the root host's control services,
// with a red first face, a blue second face and a green ground.
class CubeTest : public PaintFixture {
protected:
    void SetUp() override
    {
        PaintFixture::SetUp();
        // The colour attributes are resolved by name, so this name must be known before a test
        // loads markup that uses it.
        parser->colors[u"white"] = SkinColor {0xFF, 0xFF, 0xFF, 0xFF};
        face1 = SolidPicture(100, 100, kOpaqueRed);
        face2 = SolidPicture(100, 100, kOpaqueBlue);
        ground = SolidPicture(80, 60, kOpaqueGreen);
    }
    void TearDown() override
    {
        if (cube) {
            // A test may end in mid-turn, so the transition is stopped before the cube loses its
            // host and the pictures are released.
            cube->StopTransition();
            cube->SetHost(nullptr);
        }
        cube = {};
        face1 = nullptr;
        face2 = nullptr;
        ground = nullptr;
        PaintFixture::TearDown();
    }

    ResultCode Load(const Attributes& attributes)
    {
        auto tag = Create<XMLTagInterface>();
        tag->SetName(UText(u"cube").get());
        for (const auto& [name, value] : attributes)
            tag->SetAttribute(name, UText(value).get());
        cube = MakeControl<ControlCubeAnimation>();
        const ResultCode result = cube->LoadAttributes(tag.get(), parser.get());
        // The services supply the timer that drives the turn, so they are set before any
        // transition can begin.
        cube->SetContext(host->services.get(), 0);
        cube->SetHost(host.get());
        const Rect rect {0, 0, 100, 100};
        cube->SetRect(&rect, 0);
        return result;
    }
    // Both faces shown from the same part of their pictures.
    ResultCode Begin(const Rect& rect1, const Rect& rect2, const Rect& source, int32_t direction = 1,
        ImageSurfaceInterface* groundPicture = nullptr)
    {
        const Rect groundSource {0, 0, 80, 60};
        // Direction 1 ends with the second face in front, and 0 runs the turn backwards to the
        // first. The ground's source is passed even without a ground picture, where it has no
        // effect.
        return cube->transitionView()->BeginTransition(
            groundPicture, &groundSource, face1.get(), &source, face2.get(), &source, &rect1, &rect2, direction);
    }
    ResultCode Paint(int32_t dx = 0, int32_t dy = 0)
    {
        FillCanvas(kMarker);
        return cube->Paint(canvas.get(), dx, dy, nullptr);
    }
    // The mean row of the pixels of a colour; -1 when there is none.
    int32_t MeanRow(uint32_t colour)
    {
        int64_t sum = 0;
        int64_t count = 0;
        for (int32_t y = 0; y < canvas->GetHeight(); ++y) {
            for (int32_t x = 0; x < canvas->GetWidth(); ++x) {
                // Only exact matches count, so pixels blended at a face's edge do not shift the
                // mean.
                if (Pixel(x, y) == colour) {
                    sum += y;
                    ++count;
                }
            }
        }
        return count ? static_cast<int32_t>(sum / count) : -1;
    }

    HeldControl<ControlCubeAnimation> cube;
    QuellarPtr<ImageSurfaceInterface> face1;
    QuellarPtr<ImageSurfaceInterface> face2;
    QuellarPtr<ImageSurfaceInterface> ground;
};

TEST_F(CubeTest, AtTheStartTheFirstFaceCoversItsRectangleInFrontOfTheGroundAtItsOwnSize)
{
    ASSERT_EQ(Load({{u"borderSize", u"10"}}), 0);
    EXPECT_EQ(Paint(), 1) << "idle: the owner paints itself";
    const Rect face {20, 20, 80, 60};
    // Source and target are both 60x40, so at the start the face is drawn without scaling and its
    // edges can be checked to the pixel.
    ASSERT_EQ(Begin(face, face, {0, 0, 60, 40}, 1, ground.get()), 0);
    EXPECT_EQ(cube->IsRunning(), 1);
    ASSERT_EQ(Paint(), 0);
    // The face exactly.
    for (const auto [x, y] : {Point {20, 20}, Point {79, 20}, Point {20, 59}, Point {79, 59}})
        EXPECT_EQ(Pixel(x, y), kOpaqueRed) << x << "," << y;
    for (const auto [x, y] : {Point {19, 20}, Point {80, 20}, Point {20, 19}, Point {20, 60}})
        EXPECT_NE(Pixel(x, y), kOpaqueRed) << x << "," << y;
    // The 80x60 ground centred on the second rectangle, {10, 10, 90, 70}; background around it.
    for (const auto [x, y] : {Point {10, 10}, Point {89, 69}, Point {15, 65}})
        EXPECT_EQ(Pixel(x, y), kOpaqueGreen) << x << "," << y;
    for (const auto [x, y] : {Point {9, 10}, Point {10, 9}, Point {90, 69}, Point {89, 70}, Point {99, 99}})
        EXPECT_EQ(Pixel(x, y), kBlack) << x << "," << y;
    // The canvas is larger than the control, and the background fill stops at the control's edge.
    EXPECT_EQ(Pixel(100, 100), kMarker) << "nothing outside the control";
    QuellarPtr<ImageSurfaceInterface> target;
    EXPECT_EQ(cube->GetTargetPicture(target).get(), face2.get()) << "the face that ends in front";
    EXPECT_EQ(cube->QueryScroll(nullptr, nullptr), 1);

    // The same picture through a canvas offset by (-10, -10).
    Paint(-10, -10);
    // Subtracting -10 moves the picture right and down: the face's corner (20, 20) appears at (30,
    // 30), and the ground just left of it at (29, 30).
    EXPECT_EQ(Pixel(30, 30), kOpaqueRed);
    EXPECT_EQ(Pixel(29, 30), kOpaqueGreen);
}

TEST_F(CubeTest, TheSecondFaceTurnsInFromTheSideOfTheSecondRectangle)
{
    struct Case {
        Rect rect1;
        Rect rect2;
        bool secondBelowFirst;
    };
    // Higher second rectangle: the face under the first turns up to the front; lower: the one on top.
    const Case cases[] = {
        {{10, 50, 90, 90}, {10, 10, 90, 50}, true},
        {{10, 10, 90, 50}, {10, 50, 90, 90}, false},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(Load({}), 0);
        ASSERT_EQ(Begin(c.rect1, c.rect2, {0, 0, 80, 40}), 0);
        // Half of the default duration of 2000, when both faces are visible at once.
        Tick(1000);
        EXPECT_EQ(cube->elapsed(), 1000);
        ASSERT_EQ(Paint(), 0);
        const int32_t red = MeanRow(kOpaqueRed);
        const int32_t blue = MeanRow(kOpaqueBlue);
        // A colour that is missing gives -1, which could satisfy the comparison below by accident,
        // so both faces must be found first.
        ASSERT_GE(red, 0);
        ASSERT_GE(blue, 0);
        // Rows grow downwards, so a larger mean row for blue means that the second face is below
        // the first.
        EXPECT_EQ(blue > red, c.secondBelowFirst) << c.rect2;
        // The next pass replaces this cube, so its running turn is ended first.
        cube->StopTransition();
    }
}

TEST_F(CubeTest, TheTransitionEndsAfterItsDurationAndLetsGoOfThePictures)
{
    ASSERT_EQ(Load({{u"duration", u"500"}}), 0);
    const Rect face {20, 20, 80, 60};
    ASSERT_EQ(Begin(face, face, {0, 0, 60, 40}, 0), 0);
    // The cube listens to the fast timer only while it turns; the last check of this test finds
    // the subscription gone.
    EXPECT_EQ(Subscribed(cube->notifyView(), ContextTween::kFastTimer), 1);
    QuellarPtr<ImageSurfaceInterface> target;
    EXPECT_EQ(cube->GetTargetPicture(target).get(), face1.get()) << "backwards the first face ends in front";
    // Backwards the turn starts with the second face in front.
    ASSERT_EQ(Paint(), 0);
    EXPECT_EQ(Pixel(50, 40), kOpaqueBlue);
    // Empties the list so that only the repaint asked for by the last tick is counted.
    host->invalidated.clear();
    // Reaching the duration exactly is enough to end the turn.
    Tick(500);
    EXPECT_EQ(cube->IsRunning(), 0);
    EXPECT_FALSE(host->invalidated.empty()) << "one more paint shows the owner again";
    EXPECT_EQ(Paint(), 1);
    EXPECT_FALSE(cube->GetTargetPicture(target));
    // QueryScroll() gives -1 when idle, against 1 during a turn.
    EXPECT_EQ(cube->QueryScroll(nullptr, nullptr), -1);
    EXPECT_EQ(Subscribed(cube->notifyView(), ContextTween::kFastTimer), 0);
}

TEST_F(CubeTest, ZeroLengthsAndMissingFacesAreHandled)
{
    // "duration" 0 runs for a millisecond, "eyeDeep" 0 as 1: no division by zero.
    ASSERT_EQ(Load({{u"duration", u"0"}, {u"eyeDeep", u"0"}, {u"groundMove", u"-5"}}), 0);
    const Rect face {20, 20, 80, 60};
    ASSERT_EQ(Begin(face, {10, 30, 90, 50}, {0, 0, 60, 40}, 1, ground.get()), 0);
    EXPECT_EQ(Paint(), 0);
    // With the duration raised from 0 to 1, a single tick of 1 already ends the turn.
    Tick(1);
    EXPECT_EQ(cube->IsRunning(), 0);

    const Rect source {0, 0, 60, 40};
    // Both faces are required, and a ground picture needs its source rectangle. A missing ground
    // is no error in itself, as other tests start without one. A refused call leaves the cube
    // idle.
    EXPECT_EQ(cube->BeginTransition(nullptr, nullptr, face1.get(), &source, nullptr, &source, &face, &face, 1), -1);
    EXPECT_EQ(cube->BeginTransition(ground.get(), nullptr, face1.get(), &source, face2.get(), &source, &face, &face, 1),
        -1);
    EXPECT_EQ(cube->IsRunning(), 0);
    EXPECT_EQ(Paint(), 1);
}

TEST_F(CubeTest, TheFrameTheDirtyAreaAndTheAnimationView)
{
    ASSERT_EQ(Load({}), 0);
    const Rect frame {10, 10, 50, 40};
    EXPECT_EQ(cube->DrawFrame(canvas.get(), 0, 0, nullptr, &frame), 1) << "no border";
    ASSERT_EQ(Load({{u"borderSize", u"3"}, {u"borderColor", u"white"}}), 0);
    FillCanvas(kMarker);
    // The offset of 5 moves the frame to {5, 5, 45, 35}, and the border of 3 lies inside it:
    // columns 5 to 7 on the left, rows 32 to 34 at the bottom. So (7, 34) is white, while (8, 8)
    // is already the untouched interior.
    EXPECT_EQ(cube->DrawFrame(canvas.get(), 5, 5, nullptr, &frame), 0);
    EXPECT_EQ(Pixel(5, 5), 0xFFFFFFFFu);
    EXPECT_EQ(Pixel(7, 34), 0xFFFFFFFFu);
    EXPECT_EQ(Pixel(8, 8), kMarker);
    EXPECT_EQ(Pixel(4, 5), kMarker);
    EXPECT_EQ(Pixel(45, 35), kMarker);

    const Rect a {0, 0, 10, 10};
    const Rect b {50, 60, 70, 80};
    cube->AddDirtyRect(&a);
    cube->AddDirtyRect(nullptr);
    cube->AddDirtyRect(&b);
    Rect taken;
    // The areas are joined into one enclosing rectangle, and null adds nothing. Taking it empties
    // the store, so a second call gives an empty rectangle.
    EXPECT_EQ(*cube->TakeDirtyRect(&taken), (Rect {0, 0, 70, 80}));
    EXPECT_EQ(*cube->TakeDirtyRect(&taken), (Rect {0, 0, 0, 0}));

    auto* animation = static_cast<AnimationInterface*>(cube->QueryInterface(AnimationInterface::kId));
    ASSERT_NE(animation, nullptr);
    // Animation and transition are one view, so both ids must lead to the same pointer.
    EXPECT_EQ(static_cast<InterfaceView*>(animation), cube->QueryInterface(TransitionInterface::kId));
    // Run() and Finish() accept the call but start nothing; only BeginTransition() sets the cube
    // turning.
    EXPECT_EQ(animation->Run(1), 0);
    EXPECT_EQ(animation->Finish(1), 0);
    EXPECT_EQ(cube->IsRunning(), 0);
}

TEST_F(CubeTest, AttributesAndCopies)
{
    ASSERT_EQ(Load({}), 0);
    // The values of a cube loaded without attributes. The next load changes four of them, so the
    // copy's values cannot be mistaken for defaults.
    EXPECT_EQ(cube->eyeDeep(), 200);
    EXPECT_EQ(cube->groundMove(), 200);
    EXPECT_EQ(cube->duration(), 2000);
    EXPECT_EQ(cube->borderSize(), 0);
    EXPECT_EQ(cube->backgroundColor(), kBlack);
    ASSERT_EQ(Load({{u"eyeDeep", u"300"}, {u"groundMove", u"50"}, {u"duration", u"750"}, {u"backgroundColor", u"white"}}),
        0);
    QuellarPtr<ControlInterface> copy;
    cube->Clone(copy);
    ASSERT_TRUE(copy);
    auto* cloned = static_cast<ControlCubeAnimation*>(copy.get());
    EXPECT_EQ(cloned->eyeDeep(), 300);
    EXPECT_EQ(cloned->groundMove(), 50);
    EXPECT_EQ(cloned->duration(), 750);
    EXPECT_EQ(cloned->backgroundColor(), 0xFFFFFFFFu);
    EXPECT_EQ(std::u16string(copy->GetTag()), u"cube");
    EXPECT_EQ(std::string(cloned->GetClassName()), "ControlCubeAnimation");
    EXPECT_EQ(copy->IsTransparentIn(nullptr), 1);
    // The cube takes no input, even at a point within the rectangle used here.
    EXPECT_EQ(copy->Input(50, 50, InputEventType::Press, 0), 0);

    // A colour name that cannot be resolved fails the load.
    EXPECT_EQ(Load({{u"borderColor", u"mauve"}}), -1);
}

// The framed picture turning up to the thumbnail in front of the thumbnail as ground, at the
// start, half way and in the last millisecond, side by side.
TEST_F(CubeTest, RendersTheTurnAgainstItsGolden)
{
    const auto frame = ReadPng(CheckoutPath("tests/skinshot/fixtures/textures/frame.png"));
    const auto thumb = ReadPng(CheckoutPath("tests/skinshot/fixtures/textures/thumb.png"));
    ASSERT_TRUE(frame);
    ASSERT_TRUE(thumb);
    ASSERT_EQ(Load({{u"borderSize", u"6"}, {u"backgroundColor", u"white"}, {u"groundMove", u"300"}}), 0);
    const Rect frameSource {0, 0, 200, 100};
    const Rect thumbSource {0, 0, 64, 48};
    const Rect first {10, 50, 90, 90};
    // This rectangle is higher than the first, so the second face turns up from below, as in the
    // first case of the direction test.
    const Rect second {20, 10, 80, 40};
    ASSERT_EQ(cube->BeginTransition(thumb.get(), &thumbSource, frame.get(), &frameSource, thumb.get(), &thumbSource,
                  &first, &second, 1),
        0);
    auto strip = Create<CanvasInterface>();
    ASSERT_EQ(strip->Create(300, 100, 1, nullptr, 0), 0);
    const uint32_t clear = 0;
    strip->FillRect(Rect {0, 0, 300, 100}, &clear);
    // Each frame lands 100 pixels further right in the strip.
    const std::pair<int64_t, int32_t> frames[] = {{0, 0}, {1000, 1000}, {999, 1999}};
    for (int32_t index = 0; index < 3; ++index) {
        Tick(frames[index].first);
        EXPECT_EQ(cube->elapsed(), frames[index].second);
        // The negative offset moves frame 2, for example, 200 pixels to the right, so the three
        // 100 wide frames fill the 300 wide strip side by side.
        ASSERT_EQ(cube->Paint(strip.get(), -100 * index, 0, nullptr), 0);
    }
    ExpectMatchesGolden(*strip, "cube-turn");
}

} // namespace
