/*
 * Loads an animator control from a hand-built tag, runs it and checks what it paints. Load
 * registers the picture with the fake parser, reads the attributes, attaches the control to the
 * root host and gives it a 200x100 rectangle. A test then starts a run, moves time on with Tick
 * and reads progress, the target rectangle and canvas pixels. The effect tests swap in a row of
 * chosen pixels through the image property and read the control's own buffer after a paint. Clock,
 * canvas, parser and host are shared fixture state, so animators are detached before the base
 * fixture is torn down.
 */
#include "controls/ControlAnimator.h"
#include "kernel/value/BoxedValues.h"
#include "tests/controls/PaintFixture.h"

#include <set>
#include <string>
#include <vector>

using namespace quellar;
using namespace quellar::testing;

namespace {

// The canvas is opaque green before a paint, so reading zero there means the control copied an
// empty buffer pixel over it. A pixel that was merely skipped would still be green.
constexpr uint32_t kBlank = 0x00000000;
// Paint lays this under the control first, so a pixel that still holds it after painting was not
// touched.
constexpr uint32_t kBackground = 0xFF00FF00;

// Animators over a 200x100 control whose first rectangle is its left half and whose second is
// its right half, ticked by the test through the root host's control services.
class AnimatorTest : public PaintFixture {
protected:
    // The names must be in the parser before Load runs, because the tag refers to corners and
    // colours by name.
    void SetUp() override
    {
        PaintFixture::SetUp();
        // In these anchors the third and fourth numbers are shares of the control's width and
        // height in 256ths. On a 200x100 control {0, 0, 128, 256} gives x = 200 × 128 / 256 = 100
        // and y = 100, the bottom right corner of the left half.
        parser->positions[u"left-top"] = ControlAnchor {0, 0, 0, 0};
        parser->positions[u"middle-bottom"] = ControlAnchor {0, 0, 128, 256};
        parser->positions[u"middle-top"] = ControlAnchor {0, 0, 128, 0};
        parser->positions[u"right-bottom"] = ControlAnchor {0, 0, 256, 256};
        // The fields run blue, green, red, alpha. Red is given as 0x300, more than a byte holds,
        // and is limited to 0xFF rather than cut to 0x00, so the colour read back is 0xFFFF8040.
        parser->colors[u"orange"] = SkinColor {0x40, 0x80, 0x300, 0xFF};
    }
    // Animators are finished and detached while the host still exists, and released before the
    // base fixture takes its own objects down.
    void TearDown() override
    {
        for (auto& animator : animators) {
            // Ends a run that a test left half way, and with it the fast timer subscription,
            // before the host is taken from the control.
            animator->Finish(0);
            animator->SetHost(nullptr);
        }
        animators.clear();
        PaintFixture::TearDown();
    }

    // Returns a reference to the control itself, not to the handle in the vector, so it stays
    // valid when a second Load makes the vector grow. A test that expects the attributes to fail
    // passes the result code it wants and still gets an attached control.
    ControlAnimator& Load(ImageSurfaceInterface* picture, const Attributes& attributes, ResultCode expected = 0)
    {
        // The parser's map takes a reference of its own. Tests may therefore pass the pointer of a
        // temporary picture that dies at the end of the calling statement.
        parser->images[u"pic"] = QuellarPtr<>(picture);
        auto tag = Create<XMLTagInterface>();
        tag->SetName(UText(u"animator").get());
        tag->SetAttribute(u"image", UText(u"pic").get());
        tag->SetAttribute(u"topleft1", UText(u"left-top").get());
        tag->SetAttribute(u"bottomright1", UText(u"middle-bottom").get());
        tag->SetAttribute(u"topleft2", UText(u"middle-top").get());
        tag->SetAttribute(u"bottomright2", UText(u"right-bottom").get());
        // Set after the defaults, so a test can replace one of them: {bottomright1, nowhere}
        // overrides middle-bottom above.
        for (const auto& [name, value] : attributes)
            tag->SetAttribute(name, UText(value).get());
        animators.push_back(MakeControl<ControlAnimator>());
        ControlAnimator& animator = *animators.back();
        EXPECT_EQ(animator.LoadAttributes(tag.get(), parser.get()), expected);
        animator.SetContext(host->services.get(), 0);
        animator.SetHost(host.get());
        const Rect rect {0, 0, 200, 100};
        // The anchors become pixel rectangles against this size; the rectangles and pixel
        // positions expected in the tests follow from 200x100.
        animator.SetRect(&rect, 0);
        return animator;
    }
    // (dx, dy) is the point of the control's space that lands on canvas pixel (0, 0), so an offset
    // of (-10, -20) moves the figure right by 10 and down by 20. The canvas is refilled on each
    // call, which keeps pixels of an earlier paint out of the checks.
    void Paint(ControlAnimator& animator, int32_t dx = 0, int32_t dy = 0)
    {
        FillCanvas(kBackground);
        animator.Paint(canvas.get(), dx, dy, nullptr);
    }

    // Held by the fixture rather than by the tests, so TearDown can still detach them when an
    // ASSERT leaves a test early.
    std::vector<HeldControl<ControlAnimator>> animators;
};

TEST_F(AnimatorTest, RunningMovesThePictureBetweenTheTwoRectangles)
{
    ControlAnimator& animator = Load(SolidPicture(10, 10, kOpaqueRed).get(), {});
    EXPECT_EQ(animator.GetMode(), ControlTexture::Fit) << "an animator fits its picture unless told otherwise";
    EXPECT_EQ(animator.rect1(), (Rect {0, 0, 100, 100}));
    EXPECT_EQ(animator.rect2(), (Rect {100, 0, 200, 100}));
    Rect content;
    // The content rectangle spans both end positions, not just the current one: {0, 0, 100, 100}
    // and {100, 0, 200, 100} together give {0, 0, 200, 100}.
    EXPECT_EQ(*animator.GetContentRect(&content), (Rect {0, 0, 200, 100}));
    EXPECT_EQ(Subscribed(animator.notifyView(), ContextTween::kFastTimer), 0);

    // ms is the time since the step before, not since the start. Progress runs from 0 to 256 over
    // 1000 / 3 ms: after 167 ms it is 167 × 0.768 = 128, after 267 ms it is 205, and 367 ms stops
    // at 256. The target's left edge is 100 × progress / 256, so 205 gives 80.
    struct Step {
        int64_t ms;
        int32_t progress;
        Rect target;
    };
    // A third of a second from the first state to the second: 167 ms is just past half way.
    const Step steps[] = {
        {0, 0, {0, 0, 100, 100}},
        {167, 128, {50, 0, 150, 100}},
        {100, 205, {80, 0, 180, 100}},
        {100, 256, {100, 0, 200, 100}},
    };
    // Running towards state 1 subscribes the control to the fast timer once; the ticks below reach
    // it through that subscription.
    EXPECT_EQ(animator.animationView()->Run(1), 0);
    EXPECT_EQ(Subscribed(animator.notifyView(), ContextTween::kFastTimer), 1);
    for (const Step& step : steps) {
        Tick(step.ms);
        EXPECT_EQ(animator.progress(), step.progress) << step.ms;
        EXPECT_EQ(animator.Target(), step.target) << step.ms;
    }
    EXPECT_EQ(Subscribed(animator.notifyView(), ContextTween::kFastTimer), 0) << "the timer stops at the end";

    // Back half way, then straight to the first state.
    animator.animationView()->Run(0);
    Tick(167);
    // The way back counts down from 256 and drops the fraction: 256 - 128.26 = 127.74 gives 127,
    // not the 128 seen on the way out.
    EXPECT_EQ(animator.progress(), 127);
    // Finish jumps to the given state at once. No tick follows, yet progress is 0 and the timer
    // subscription is gone.
    EXPECT_EQ(animator.animationView()->Finish(0), 0);
    EXPECT_EQ(animator.progress(), 0);
    EXPECT_EQ(Subscribed(animator.notifyView(), ContextTween::kFastTimer), 0);
}

TEST_F(AnimatorTest, TheSecondPictureFadesInAndShowsUnfadedFrom255)
{
    const auto second = SolidPicture(10, 10, kOpaqueBlue);
    parser->images[u"second"] = QuellarPtr<>(second.get());
    // Normal mode keeps the picture at 10x10, so a pixel just beyond it can be checked against the
    // background.
    ControlAnimator& animator = Load(SolidPicture(10, 10, kOpaqueRed).get(), {{u"image2", u"second"}, {u"mode", u"normal"}});
    EXPECT_EQ(animator.image2().get(), second.get());
    animator.Run(1);
    // 331 ms gives progress 254, 333 ms 255.
    Tick(331);
    ASSERT_EQ(animator.progress(), 254);
    Paint(animator);
    const uint32_t faded = Pixel(animator.Target().left + 5, 5);
    EXPECT_NE(faded, kOpaqueBlue);
    // At 254 of 256 the blue channel is near 255 × 254 / 256 = 253, above 0xF0 but not yet the
    // pure colour. A buffer exists because the two pictures are mixed there first.
    EXPECT_GT(faded & 0xFF, 0xF0u);
    EXPECT_NE(animator.buffer(), nullptr);
    // 333 ms in total gives 333 × 0.768 = 255.7, cut to 255. From there the second picture is
    // painted directly and the mixing buffer is dropped, one step before the run ends.
    Tick(2);
    ASSERT_EQ(animator.progress(), 255);
    Paint(animator);
    // Read from the control because the rectangle is still moving: at 255 its left edge is 99, not
    // the final 100.
    const Rect target = animator.Target();
    EXPECT_EQ(Pixel(target.left, 0), kOpaqueBlue);
    EXPECT_EQ(Pixel(target.left + 9, 9), kOpaqueBlue);
    EXPECT_EQ(Pixel(target.left + 10, 0), kBackground) << "normal: natural size at the target's corner";
    EXPECT_EQ(animator.buffer(), nullptr);
}

TEST_F(AnimatorTest, TheFadeLeavesWhatOnlyOnePictureCoversTransparent)
{
    // First 20x10 into 20x20, then into 10x20: the buffer keeps its 20x20, but the pictures now
    // overlap only in its top-left 10x10.
    const auto square = SolidPicture(20, 20, kOpaqueBlue);
    parser->images[u"second"] = QuellarPtr<>(square.get());
    // The property name lets the test swap the second picture later through "a.image2".
    ControlAnimator& animator = Load(SolidPicture(20, 10, kOpaqueRed).get(),
        {{u"image2", u"second"}, {u"mode", u"normal"}, {u"property", u"a"}});
    animator.Run(1);
    Tick(167);
    Paint(animator);
    const Rect target = animator.Target();
    EXPECT_EQ(Pixel(target.left + 15, 5) >> 24, 0xFFu);
    // Row 15 lies below the 20x10 picture, so only the second picture covers it. The result is an
    // empty pixel written over the green, not half-faded blue.
    EXPECT_EQ(Pixel(target.left + 15, 15), kBlank);

    // The first paint left opaque mixed pixels at (15, 5). The new picture is only 10 wide, so the
    // loop below also shows that the reused buffer does not keep them.
    animator.OnPropertyChanged(UText(u"a.image2").get(), SolidPicture(10, 20, kOpaqueBlue).get());
    Paint(animator);
    ASSERT_NE(animator.buffer(), nullptr);
    EXPECT_EQ(animator.buffer()->GetWidth(), 20);
    EXPECT_EQ(animator.buffer()->GetHeight(), 20);
    const uint32_t middle = Pixel(target.left + 5, 5);
    EXPECT_EQ(middle >> 24, 0xFFu);
    EXPECT_NE(middle, kOpaqueRed);
    EXPECT_NE(middle, kOpaqueBlue);
    // One point that just the first picture covers, one that just the second covers, and one
    // inside the 20x20 buffer that neither covers.
    for (const Point p : {Point {15, 5}, Point {5, 15}, Point {15, 15}})
        EXPECT_EQ(Pixel(target.left + p.x, p.y), kBlank) << p.x << "," << p.y;
}

TEST_F(AnimatorTest, ANewPictureShowsInBothStatesUntilASecondOneIsSet)
{
    const auto second = SolidPicture(10, 10, kOpaqueBlue);
    parser->images[u"second"] = QuellarPtr<>(second.get());
    ControlAnimator& animator
        = Load(SolidPicture(10, 10, kOpaqueRed).get(), {{u"image2", u"second"}, {u"mode", u"normal"}, {u"property", u"a"}});
    QuellarPtr<QuellarSmartArray> watched;
    animator.GetWatchedProperties(watched);
    ASSERT_TRUE(watched);
    EXPECT_EQ(watched->Count(), 5);

    const auto fresh = SolidPicture(10, 10, 0xFF123456);
    EXPECT_EQ(animator.OnPropertyChanged(UText(u"a.image").get(), fresh.get()), 0);
    // Setting the image replaces the second picture as well. With the same picture in both states
    // there is nothing to mix, so the paint half way needs no buffer.
    EXPECT_EQ(animator.image2().get(), fresh.get());
    animator.Run(1);
    Tick(167);
    Paint(animator);
    EXPECT_EQ(Pixel(animator.Target().left, 0), 0xFF123456u) << "no fade: only the rectangle moves";
    EXPECT_EQ(animator.buffer(), nullptr);

    // A second picture arrives only as a picture.
    EXPECT_EQ(animator.OnPropertyChanged(UText(u"a.image2").get(), UText(u"second").get()), -1);
    EXPECT_EQ(animator.image2().get(), fresh.get());
    // Emptied so that the check below sees the repaint asked for by the second picture and not an
    // earlier one.
    host->invalidated.clear();
    EXPECT_EQ(animator.OnPropertyChanged(UText(u"a.image2").get(), second.get()), 0);
    EXPECT_EQ(animator.image2().get(), second.get());
    EXPECT_FALSE(host->invalidated.empty());
}

TEST_F(AnimatorTest, OtherModesCentreThePlacedPictureInTheTarget)
{
    // A 20x10 picture fitted into the first rectangle (100x100): 100x50 centred, whatever the
    // texture's alignment words say.
    ControlAnimator& animator = Load(SolidPicture(20, 10, kOpaqueRed).get(), {{u"valign", u"1"}, {u"halign", u"1"}});
    Paint(animator);
    EXPECT_EQ(Pixel(0, 24), kBackground);
    // Scaled by 5, the smaller of 100 / 20 and 100 / 10, the picture is 100x50. The 50 rows left
    // over are split evenly, so it fills rows 25 to 74.
    EXPECT_EQ(Pixel(0, 25), kOpaqueRed);
    EXPECT_EQ(Pixel(99, 74), kOpaqueRed);
    EXPECT_EQ(Pixel(0, 75), kBackground);
    EXPECT_EQ(Pixel(100, 50), kBackground);
    // The same figure through a canvas offset by (10, 20).
    Paint(animator, -10, -20);
    // The picture's first pixel, (0, 25) without an offset, is now at (0 + 10, 25 + 20).
    EXPECT_EQ(Pixel(10, 45), kOpaqueRed);
    EXPECT_EQ(Pixel(10, 44), kBackground);

    // Tiles of 30 do not divide 100 evenly: the fourth starts at 90 and is cut off at the target's
    // edge, so column 99 is blue and column 100 is background.
    ControlAnimator& tiled = Load(SolidPicture(30, 30, kOpaqueBlue).get(), {{u"mode", u"tile"}});
    Paint(tiled);
    EXPECT_EQ(Pixel(0, 0), kOpaqueBlue);
    EXPECT_EQ(Pixel(99, 99), kOpaqueBlue);
    EXPECT_EQ(Pixel(100, 99), kBackground);
}

TEST_F(AnimatorTest, ACopyKeepsTheModeAndTheSecondState)
{
    const auto second = SolidPicture(10, 10, kOpaqueBlue);
    parser->images[u"second"] = QuellarPtr<>(second.get());
    ControlAnimator& animator = Load(SolidPicture(10, 10, kOpaqueRed).get(),
        {{u"image2", u"second"}, {u"mode", u"normal"}, {u"effect", u"progress"}, {u"color", u"orange"}});
    EXPECT_EQ(animator.color(), 0xFFFF8040u);
    QuellarPtr<ControlInterface> copy;
    animator.Clone(copy);
    ASSERT_TRUE(copy);
    // The cast relies on Clone making an object of the same class.
    auto* cloned = static_cast<ControlAnimator*>(copy.get());
    EXPECT_EQ(cloned->GetMode(), ControlTexture::Normal);
    EXPECT_EQ(cloned->image2().get(), second.get());
    EXPECT_EQ(cloned->effect(), ControlAnimator::ProgressBar);
    EXPECT_EQ(cloned->color(), 0xFFFF8040u);
    // A copy starts in the first state, with its tween set to the length of the effects because it
    // carries the effect along.
    EXPECT_EQ(cloned->progress(), 0);
    EXPECT_EQ(cloned->tween().duration(), ControlAnimator::kEffectTicks);
    EXPECT_EQ(std::u16string(copy->GetTag()), u"animator");
    EXPECT_EQ(std::string(cloned->GetClassName()), "ControlAnimator");
    EXPECT_NE(copy->QueryInterface(AnimationInterface::kId), nullptr);
    EXPECT_NE(copy->QueryInterface(TexturePlacementInterface::kId), nullptr);
}

TEST_F(AnimatorTest, AttributeErrorsPutLaterCornersAtTheTopLeftAndClearTheColour)
{
    // The corners are read in the order topleft1, bottomright1, topleft2, bottomright2. The second
    // one fails, which also spoils the two after it although their names are known. The colour
    // name is known too, but after the error the colour is 0.
    ControlAnimator& animator
        = Load(SolidPicture(10, 10, kOpaqueRed).get(), {{u"bottomright1", u"nowhere"}, {u"color", u"orange"}}, -1);
    EXPECT_EQ(animator.rect1(), (Rect {0, 0, 0, 0})) << "the failed corner lands on the top-left";
    EXPECT_EQ(animator.rect2(), (Rect {0, 0, 0, 0})) << "so does every corner read after the error";
    EXPECT_EQ(animator.color(), 0u);
}

// Runs the pixel effects on pictures one row high. The result is read from the control's buffer,
// not from the canvas, so blending with the green background does not alter the values compared.
class AnimatorEffectTest : public AnimatorTest {
protected:
    // Paints a picture holding the given pixels in a row, through the effect, and reads the
    // effect's result back.
    std::vector<uint32_t> Render(ControlAnimator& animator, ImageSurfaceInterface& picture)
    {
        // Works only for an animator loaded with the property name "fx". Setting the image sets it
        // for both states, so no fade mixes with the effect.
        animator.OnPropertyChanged(UText(u"fx.image").get(), &picture);
        Paint(animator);
        std::vector<uint32_t> row;
        // Without a buffer the row stays empty, which is why callers assert its size before they
        // index it.
        if (CanvasInterface* buffer = animator.buffer())
            row.assign(buffer->GetScanline(0), buffer->GetScanline(0) + buffer->GetWidth());
        return row;
    }
    static QuellarPtr<ImageSurfaceInterface> Row(std::initializer_list<uint32_t> pixels)
    {
        auto picture = SolidPicture(static_cast<int32_t>(pixels.size()), 1, 0);
        std::copy(pixels.begin(), pixels.end(), picture->GetScanline(0));
        return picture;
    }
};

TEST_F(AnimatorEffectTest, TheShineBrightensOnlyOpaqueColouredPixels)
{
    ControlAnimator& animator = Load(SolidPicture(4, 4, kOpaqueRed).get(), {{u"effect", u"quellar"}, {u"property", u"fx"}});
    // Layout flag 0 puts the control on the slow timer. Flag 1 at the end of the test takes it off
    // again and frees the buffer.
    animator.SetLayoutFlag(host.get(), 0, 0);
    EXPECT_EQ(Subscribed(animator.notifyView(), ContextTween::kSlowTimer), 1) << "effects repaint on the slow timer";
    // In order: blue equal to green, alpha one short of opaque, blue above green and opaque, and
    // neither blue nor green. Just the third one may change.
    const auto picture = Row({0xFF208080, 0xFE2000C8, 0xFF120064, 0xFF120000});
    std::set<uint32_t> shades;
    // The clock is moved directly, without a tick: the effect takes its phase from the time at
    // which it is painted. Twenty steps of 200 ms cover four seconds of it.
    for (int32_t step = 0; step < 20; ++step) {
        const std::vector<uint32_t> row = Render(animator, *picture);
        ASSERT_EQ(row.size(), 4u);
        EXPECT_EQ(row[0], 0xFF208080u) << "blue equal to green";
        EXPECT_EQ(row[1], 0xFE2000C8u) << "not opaque";
        // Red and alpha stay; green 0 stays 0; the curve never darkens.
        EXPECT_EQ(row[2] & 0xFFFFFF00, 0xFF120000u);
        EXPECT_GE(row[2] & 0xFF, 0x64u);
        EXPECT_EQ(row[3], 0xFF120000u);
        shades.insert(row[2]);
        clock.Advance(200);
    }
    EXPECT_GT(shades.size(), 1u) << "the shine moves with the clock";

    animator.SetLayoutFlag(host.get(), 1, 0);
    EXPECT_EQ(animator.buffer(), nullptr);
    EXPECT_EQ(Subscribed(animator.notifyView(), ContextTween::kSlowTimer), 0);
}

TEST_F(AnimatorEffectTest, TheProgressRampTintsEveryVisiblePixelWithTheColour)
{
    ControlAnimator& animator
        = Load(SolidPicture(4, 4, kOpaqueRed).get(), {{u"effect", u"progress"}, {u"color", u"orange"}, {u"property", u"fx"}});
    // Blue and green both full weigh 1 + 255 × 255 wherever the ramp stands; both empty weigh 1.
    const auto picture = Row({0x00123456, 0x80FFFFFF, 0xFF000000, 0xFF00FF00});
    // Full green without blue is the pixel whose weight depends on where the ramp stands, so its
    // result has to vary over the steps.
    std::set<uint32_t> greens;
    for (int32_t step = 0; step < 10; ++step) {
        const std::vector<uint32_t> row = Render(animator, *picture);
        ASSERT_EQ(row.size(), 4u);
        EXPECT_EQ(row[0], 0x00123456u) << "transparent pixels keep their colour";
        // A channel is the colour's channel × weight / 65536, here with weight 65026: 255 becomes
        // 253 (0xFD), 128 becomes 127 (0x7F) and 64 becomes 63 (0x3F). Alpha stays the picture's
        // 0x80. With weight 1 the channels fall to 0, as the next line expects.
        EXPECT_EQ(row[1], 0x80FD7F3Fu);
        EXPECT_EQ(row[2], 0xFF000000u);
        greens.insert(row[3]);
        clock.Advance(100);
    }
    EXPECT_GT(greens.size(), 1u) << "the ramp runs along the red channel with time";
}

} // namespace
