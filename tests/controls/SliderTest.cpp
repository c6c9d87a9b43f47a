/*
 * Drives a slider through pointer and key input, host properties and timer ticks, and checks its
 * positions, part rectangles and published values. A test first registers the buttons it needs
 * with the fake parser, then loads a slider whose attributes name them; the slider is attached to
 * the shared host under the property name "s". Every slider still attached answers to the same
 * "s." properties and the same timer, so tests that make several usually detach one before using
 * the next. Time moves only when a test advances the clock.
 */
#include "controls/ControlButton.h"
#include "controls/ControlFocus.h"
#include "controls/ControlSlider.h"
#include "tests/controls/SwitchFixture.h"

#include <set>

using namespace quellar;
using namespace quellar::testing;

namespace {

constexpr int32_t kPrimary = 1;

QuellarPtr<QuellarInt> Number(int32_t value)
{
    auto number = Create<QuellarInt>();
    number->Set(value);
    return number;
}

// Horizontal sliders of 200 x 16 pixels whose parts are buttons of chosen lengths, attached to a
// root host whose control services run the animation timer.
class SliderTest : public SwitchFixture {
protected:
    // A button part for the parser under `style`, with a look of its own.
    ControlButton* AddButton(const char16_t* style, int32_t width)
    {
        // The look is registered under a name derived from the style, so each button gets its own
        // and neither entry replaces the other in the parser's styles.
        const std::u16string look = std::u16string(style) + u"_look";
        AddLook(look.c_str());
        std::string xml = "<button normal=\"";
        // Each character is narrowed to one byte, so style names have to be plain ASCII.
        for (char16_t c : look)
            xml += static_cast<char>(c);
        xml += "\"/>";
        auto button = Load<ControlButton>(xml);
        EXPECT_EQ(loadResult, 0);
        // The width is the part's length along a horizontal slider; the tests give body parts 0,
        // since their extent comes from the thumb's place and the arrows.
        const Size size{width, 16};
        button->SetPrefSize(&size);
        // The slider's attributes look parts up by this name, so a button has to be added before
        // the slider that uses it is loaded.
        parser->styles[style] = QuellarPtr<ControlInterface>(button.view());
        return button.get();
    }

    HeldControl<ControlSlider> Slider(std::string_view attributes, Rect place = {0, 0, 200, 16})
    {
        std::string xml = "<slider property=\"s\" ";
        // The horizontal default is added only when the caller names no orientation.
        if (attributes.find("orientation") == std::string_view::npos)
            xml += "orientation=\"horizontal\" ";
        xml += attributes;
        xml += "/>";
        auto slider = Load<ControlSlider>(xml);
        EXPECT_EQ(loadResult, 0) << xml;
        slider->SetContext(host->services.get(), 1);
        Attach(slider.view(), place);
        Watch({u"s.position", u"s.tempPosition", u"s.deferredPosition", u"s.sliding", u"showPanelLocal"});
        // Drops whatever attaching published, so a test hears only the effects of its own actions.
        Heard();
        return slider;
    }

    // Moves the pointer in small steps, as a finger does, so the thumb stays under it.
    static void Drag(ControlSlider& slider, int32_t from, int32_t to)
    {
        const int32_t step = to > from ? 4 : -4;
        for (int32_t x = from + step; step > 0 ? x < to : x > to; x += step)
            slider.Input(x, 8, InputEventType::Move, kPrimary);
        // The last move lands exactly on `to`, even when the distance is not a multiple of four.
        slider.Input(to, 8, InputEventType::Move, kPrimary);
    }

    void SetNumber(const char16_t* name, int32_t value) { Set(name, Number(value).get()); }

    // The values heard under name since the last Heard.
    std::vector<int32_t> HeardValues(const char16_t* name)
    {
        // Reading does not clear the record; only Heard does, so values from an earlier step stay
        // in the result until Heard is called.
        std::vector<int32_t> values;
        for (const auto& entry : events->heard) {
            if (entry.name == name)
                values.push_back(entry.number);
        }
        return values;
    }

    // Advances the clock by ms and delivers one animation-timer tick.
    void Tick(int64_t ms)
    {
        // The clock has to move before the tick is delivered, because the slider works out its new
        // position from the time it finds then.
        clock.Advance(ms);
        host->services->Notify(ControlSlider::kTimerId);
    }
    // Ticks every 30 ms until the slider stops moving (at most 10 s).
    void RunOut(ControlSlider& slider)
    {
        // The bound keeps a slider that never settles from hanging the test: 334 ticks of 30 ms
        // are 10,020 ms.
        for (int32_t i = 0; i < 334 && slider.IsMoving(); ++i)
            Tick(30);
    }

    static Rect RectOf(ControlInterface* part)
    {
        Rect r{0, 0, 0, 0};
        part->GetRect(&r);
        return r;
    }
    static Rect ThumbOf(ControlSlider& slider) { return RectOf(ChildAt(slider, ControlSlider::kThumb).get()); }
    static QuellarPtr<ControlInterface> ChildAt(ControlSlider& slider, int32_t index)
    {
        QuellarPtr<> child;
        ChildrenOf(slider.controlView())->GetAt(child, index);
        return QueryAs<ControlInterface>(child);
    }
};

// Positions ------------------------------------------------------------------------------------

TEST_F(SliderTest, APositionBeyondTheRangeStopsAtTheLastOne)
{
    struct Case {
        const char* attributes;
        // With 100 positions the last is 99. A scroll bar also keeps its weight free at the end:
        // 99 - 25 = 74.
        int32_t last;
    } cases[] = {{"", 99}, {"scrollbar=\"true\" weight=\"25\"", 74}};
    for (const Case& c : cases) {
        auto slider = Slider(c.attributes);
        SetNumber(u"s.position", 150);
        EXPECT_EQ(slider->position(), c.last) << c.attributes;
        EXPECT_EQ(slider->settledPosition(), c.last) << c.attributes;
    }
}

TEST_F(SliderTest, ADeferredThumbPublishesOnlyATemporaryPositionUntilReleased)
{
    AddButton(u"thumb", 16);
    auto slider = Slider("slider=\"thumb\" deferred=\"true\"");
    // The thumb's centre sits on position 0 at x = 0; drag it 100 pixels to the right.
    EXPECT_EQ(slider->Input(2, 8, InputEventType::Press, kPrimary), kInputTaken);
    EXPECT_EQ(slider->sliding(), 1);
    Drag(*slider, 2, 102);
    ASSERT_FALSE(HeardValues(u"s.tempPosition").empty());
    // The grip stays 2 pixels right of the thumb's centre, so at x = 102 the centre is at 100 of
    // 200 pixels, which is position 50 of 100.
    EXPECT_EQ(HeardValues(u"s.tempPosition").back(), 50);
    EXPECT_TRUE(HeardValues(u"s.position").empty());
    // While the thumb is held the two positions differ: position() follows the thumb and
    // settledPosition() keeps the value from before the drag.
    EXPECT_EQ(slider->position(), 50);
    EXPECT_EQ(slider->settledPosition(), 0);
    Heard();

    slider->Input(102, 8, InputEventType::Release, kPrimary);
    host->Refresh();
    EXPECT_EQ(HeardValues(u"s.position"), (std::vector<int32_t>{50}));
    EXPECT_EQ(HeardValues(u"s.deferredPosition"), (std::vector<int32_t>{50}));
    EXPECT_EQ(slider->settledPosition(), 50);
    EXPECT_EQ(slider->sliding(), 0);
    Heard();

    // Dragged again and let go off the thumb: the thumb returns to the settled position.
    slider->Input(102, 8, InputEventType::Press, kPrimary);
    // 40 pixels are 20 positions, so the thumb goes from 50 to 70.
    Drag(*slider, 102, 142);
    EXPECT_EQ(slider->position(), 70);
    slider->Input(142, 8, InputEventType::Cancel, 0);
    EXPECT_EQ(slider->position(), 50);
    // Position 50 puts the centre at pixel 100, and the 16-pixel thumb reaches 8 to each side.
    EXPECT_EQ(ThumbOf(*slider), (Rect{92, 0, 108, 16}));
    host->Refresh();
    EXPECT_TRUE(HeardValues(u"s.position").empty());
}

TEST_F(SliderTest, UnchangedSettingsAndTheEchoOfItsOwnPositionDoNotRelayout)
{
    auto slider = Slider("");
    SetNumber(u"s.position", 40);
    const size_t invalidations = host->invalidated.size();
    // These four equal the values the slider already has without any attributes, so none of them
    // may cause a repaint.
    SetNumber(u"s.duration", 100);
    SetNumber(u"s.weight", 25);
    SetNumber(u"s.step", 10);
    SetText(u"s.disabled", u"false");
    EXPECT_EQ(host->invalidated.size(), invalidations);

    // A key step publishes the position; the host sending it back changes nothing on screen.
    slider->Input(0, 0, InputEventType::KeyDown, kKeyRight);
    EXPECT_EQ(slider->position(), 65);
    const size_t afterStep = host->invalidated.size();
    SetNumber(u"s.position", 65);
    EXPECT_EQ(host->invalidated.size(), afterStep);
    EXPECT_EQ(slider->settledPosition(), 65);

    SetNumber(u"s.duration", 50);
    EXPECT_GT(host->invalidated.size(), afterStep);
    // Shrinking the range to 50 positions pulls the position 65 back to the new last one, 49.
    EXPECT_EQ(slider->position(), 49);
}

TEST_F(SliderTest, DisabledPassesToEveryPartAndStopsFocusAndTapping)
{
    // Two arrows of 10 pixels and two bodies, one for each part besides the thumb, so the loops
    // below see the setting reach all of them.
    ControlButton* buttons[] = {AddButton(u"a1", 10), AddButton(u"b1", 0), AddButton(u"b2", 0), AddButton(u"a2", 10)};
    auto slider = Slider("start=\"a1\" startBody=\"b1\" endBody=\"b2\" end=\"a2\" tapping=\"true\"");
    SetText(u"s.disabled", u"true");
    for (ControlButton* button : buttons)
        EXPECT_EQ(button->state(), ButtonState::Disabled);
    EXPECT_EQ(slider->disabled(), 1);
    EXPECT_EQ(slider->focusItem().CanFocus(), 0);
    // This lands on the track between the arrows, where tapping would move the position if the
    // slider were enabled.
    slider->Input(150, 8, InputEventType::Press, kPrimary);
    EXPECT_EQ(slider->position(), 0);

    SetText(u"s.disabled", u"false");
    for (ControlButton* button : buttons)
        EXPECT_NE(button->state(), ButtonState::Disabled);
    EXPECT_EQ(slider->focusItem().CanFocus(), 1);
}

// A positive number is a count of notches spread over the whole track: 5 on 200 pixels lie 200 / 4
// = 50 apart. A negative one is a grid spacing in pixels, so -10 allows every tenth pixel.
TEST_F(SliderTest, DigitizationPutsTheThumbOnNotchesOrOnAPixelGrid)
{
    AddButton(u"thumb", 16);
    struct Case {
        const char* attributes;
        std::vector<int32_t> allowed; // thumb centres; empty: multiples of 10
    } cases[] = {{"digitization=\"5\"", {0, 50, 100, 150, 200}}, {"digitization=\"-10\"", {}}};
    for (const Case& c : cases) {
        auto slider = Slider(std::string("slider=\"thumb\" ") + c.attributes);
        std::set<int32_t> seen;
        for (int32_t p = 0; p < 100; ++p) {
            SetNumber(u"s.position", p);
            const Rect thumb = ThumbOf(*slider);
            // Half of the 16-pixel thumb.
            const int32_t centre = thumb.left + 8;
            seen.insert(centre);
            // The grid stops one pixel short of the track's end.
            if (c.allowed.empty())
                EXPECT_TRUE(centre % 10 == 0 || centre == 199) << p << " " << centre;
            else
                EXPECT_NE(std::find(c.allowed.begin(), c.allowed.end(), centre), c.allowed.end()) << p;
        }
        // Being on allowed places is not enough: a thumb stuck on one notch would pass the loop,
        // so every notch must also have been reached, and on the grid the far end.
        if (!c.allowed.empty())
            EXPECT_EQ(seen.size(), c.allowed.size()) << c.attributes;
        else
            EXPECT_EQ(*seen.rbegin(), 199);
        slider->SetHost(nullptr);
    }
}

// Arrows, tapping and keys ---------------------------------------------------------------------

TEST_F(SliderTest, AHeldArrowStepsEveryThirdOfASecondOnlyWithAnimation)
{
    AddButton(u"a2", 20);
    auto animated = Slider("end=\"a2\" animation=\"true\"");
    // The 20-pixel arrow covers pixels 180 to 200.
    animated->Input(190, 8, InputEventType::Press, kPrimary);
    EXPECT_EQ(animated->IsMoving(), 1);
    std::vector<int32_t> reached;
    for (int32_t i = 0; i < 3; ++i) {
        // Just over a third of a second, so that each tick completes one step of 10.
        Tick(334);
        reached.push_back(animated->position());
    }
    EXPECT_EQ(reached, (std::vector<int32_t>{10, 20, 30}));
    animated->Input(190, 8, InputEventType::Release, kPrimary);
    // Releasing lets the step under way finish, from 30 to 40, and starts no other; the second
    // tick shows that it stays there.
    Tick(334);
    Tick(334);
    EXPECT_EQ(animated->position(), 40);
    EXPECT_EQ(animated->IsMoving(), 0);
    EXPECT_EQ(animated->sliding(), 0);
    // Without this the first slider would also receive the ticks meant for the second.
    animated->SetHost(nullptr);

    AddButton(u"a3", 20);
    auto plain = Slider("end=\"a3\"");
    for (int32_t press = 0; press < 2; ++press) {
        plain->Input(190, 8, InputEventType::Press, kPrimary);
        // Holding for a whole second adds nothing without animation: each press gives one step of
        // 10, so two give 20.
        Tick(1000);
        plain->Input(190, 8, InputEventType::Release, kPrimary);
    }
    EXPECT_EQ(plain->position(), 20);
    EXPECT_EQ(plain->IsMoving(), 0);
}

TEST_F(SliderTest, ATapOnABodyMovesThereAndThenOnePageOn)
{
    AddButton(u"b1", 0);
    AddButton(u"b2", 0);
    auto slider = Slider("startBody=\"b1\" endBody=\"b2\" tapping=\"true\"");
    slider->Input(100, 8, InputEventType::Press, kPrimary);
    // 100 of 200 pixels is position 50; the end body's press adds a page of 25.
    EXPECT_EQ(slider->position(), 75);
    // The slider is not deferred, so the new position is settled at once.
    EXPECT_EQ(slider->settledPosition(), 75);
}

// A key along the axis moves by the weight, 25 either way from 50, and is taken; a key across it
// is left for others and changes nothing. Inverting swaps the direction, so Left leads to 75.
TEST_F(SliderTest, KeysStepAlongTheSlidersAxisOnly)
{
    struct Case {
        const char* attributes;
        int32_t key;
        int32_t answer;
        int32_t position;
    } cases[] = {
        {"", kKeyLeft, kInputTaken, 25},
        {"", kKeyRight, kInputTaken, 75},
        {"", kKeyUp, 0, 50},
        {"", kKeyDown, 0, 50},
        {"orientation=\"vertical\"", kKeyUp, kInputTaken, 25},
        {"orientation=\"vertical\"", kKeyDown, kInputTaken, 75},
        {"orientation=\"vertical\"", kKeyLeft, 0, 50},
        {"inverted=\"true\"", kKeyLeft, kInputTaken, 75},
    };
    for (const Case& c : cases) {
        // The vertical cases' orientation attribute comes last and wins over the fixture's.
        auto slider = Slider(c.attributes, {0, 0, 200, 200});
        SetNumber(u"s.position", 50);
        Heard();
        EXPECT_EQ(slider->Input(0, 0, InputEventType::KeyDown, c.key), c.answer) << c.attributes << c.key;
        EXPECT_EQ(slider->position(), c.position) << c.attributes << c.key;
        const Names heard = Heard();
        // The panel notification has to accompany exactly those keys that the slider takes.
        const bool shown = std::find(heard.begin(), heard.end(), u"showPanelLocal") != heard.end();
        EXPECT_EQ(shown, c.answer != 0) << c.attributes << c.key;
        // The key's release is taken even when its press was not.
        EXPECT_EQ(slider->Input(0, 0, InputEventType::KeyUp, c.key), kInputTaken);
        slider->SetHost(nullptr);
    }
}

// Kinetic mode ---------------------------------------------------------------------------------

TEST_F(SliderTest, AnImpulseFasterThanTheLimitTravelsAsIfAtTheLimit)
{
    // dynamicA 100: a = 25 and the limit 32a = 800 positions per second.
    struct Case {
        int32_t velocity;
        // The figures fit steady braking at a = 25. A slow impulse runs v * v / 2a: 50 * 50 / 50 =
        // 50. Faster ones run for a fixed 2.828 seconds at half their speed on average: 400 *
        // 1.414 gives 565 and 800 * 1.414 gives 1131, fractions dropped.
        int32_t distance;
    } cases[] = {{800, 1131}, {5000, 1131}, {-5000, -1131}, {400, 565}, {50, 50}};
    for (const Case& c : cases) {
        auto slider = Slider("iphone=\"true\"");
        // Starting in the middle of 10,000 positions leaves room for 1131 either way, so the ends
        // of the range play no part.
        SetNumber(u"s.duration", 10000);
        SetNumber(u"s.position", 5000);
        SetNumber(u"s.impulse", c.velocity);
        EXPECT_EQ(slider->movement().to - slider->movement().from, c.distance) << c.velocity;
        EXPECT_EQ(slider->IsMoving(), 1);
        // A glide counts as sliding although no pointer holds the thumb.
        EXPECT_EQ(slider->sliding(), 1);
        slider->SetHost(nullptr);
    }
}

TEST_F(SliderTest, AFlickOfTheThumbGlidesOnAfterTheRelease)
{
    AddButton(u"thumb", 16);
    auto slider = Slider("slider=\"thumb\" iphone=\"true\"");
    SetNumber(u"s.duration", 10000);
    slider->Input(2, 8, InputEventType::Press, kPrimary);
    for (int32_t x : {6, 10, 14}) {
        // Time has to pass between the moves, since the speed at release comes from distance over
        // time.
        clock.Advance(20);
        slider->Input(x, 8, InputEventType::Move, kPrimary);
    }
    // Read before the release, because the glide has to start from the place where the thumb was
    // let go.
    const int32_t released = slider->position();
    slider->Input(14, 8, InputEventType::Release, kPrimary);
    // 4 pixels in 20 ms is 10,000 positions per second, far above the limit.
    EXPECT_EQ(slider->movement().to - slider->movement().from, 1131);
    EXPECT_EQ(slider->movement().from, released);
}

TEST_F(SliderTest, GlidesOfAtLeastFourAccelerationsLastTheSameTime)
{
    struct Case {
        int32_t distance;
        // With a = 25, four accelerations are 100 positions. Below that the time is the square
        // root of 2 * distance / a: for 40, the root of 3.2 is 1.788 seconds. From 100 on it stays
        // at the root of 8, 2.828 seconds.
        int32_t ms;
    } cases[] = {{100, 2828}, {400, 2828}, {2000, 2828}, {40, 1788}, {4, 565}};
    auto slider = Slider("iphone=\"true\"");
    for (const Case& c : cases) {
        // Only the planned movement is read and no tick runs, so distances beyond the slider's 100
        // positions do no harm here, and each call replaces the glide before it.
        slider->StartGlide(0, c.distance, false);
        EXPECT_EQ(slider->movement().durationMs, c.ms) << c.distance;
    }
}

TEST_F(SliderTest, AGlidePastTheEndStopsThereOrBouncesBack)
{
    struct Case {
        const char* attributes;
        bool bounced;
    } cases[] = {{"iphone=\"true\" iphoneReflection=\"false\"", false}, {"iphone=\"true\"", true}};
    for (const Case& c : cases) {
        auto slider = Slider(c.attributes);
        SetNumber(u"s.position", 80);
        // The impulse would carry the slider about 280 positions on from 80, far past the last
        // position, 99.
        SetNumber(u"s.impulse", 200);
        RunOut(*slider);
        EXPECT_EQ(slider->IsMoving(), 0) << c.attributes;
        EXPECT_EQ(slider->sliding(), 0) << c.attributes;
        // Reflection is on unless switched off, so the second case ends short of the last position
        // after bouncing.
        if (c.bounced)
            EXPECT_LT(slider->position(), 99) << c.attributes;
        else
            EXPECT_EQ(slider->position(), 99) << c.attributes;
        slider->SetHost(nullptr);
    }
}

TEST_F(SliderTest, ADynamicABelowFourActsAsFour)
{
    std::vector<ControlSlider::Movement> movements;
    for (const char* a : {"dynamicA=\"2\"", "dynamicA=\"0\"", "dynamicA=\"4\""}) {
        auto slider = Slider(std::string("iphone=\"true\" ") + a);
        SetNumber(u"s.position", 50);
        // At dynamicA 4, a is 1 and the limit is 32, so an impulse of 30 is not cut off by it.
        SetNumber(u"s.impulse", 30);
        movements.push_back(slider->movement());
        slider->SetHost(nullptr);
    }
    for (const ControlSlider::Movement& m : movements) {
        EXPECT_EQ(m.to, movements.back().to);
        EXPECT_EQ(m.durationMs, movements.back().durationMs);
        // Three glides without any duration would also be equal, so equality alone proves too
        // little.
        EXPECT_GT(m.durationMs, 0);
    }
}

TEST_F(SliderTest, DuringAGlideTheCurrentPositionIsTheOneReachedAndStopKeepsIt)
{
    auto slider = Slider("iphone=\"true\" deferred=\"true\"");
    SetNumber(u"s.duration", 10000);
    SetNumber(u"s.position", 1000);
    SetNumber(u"s.impulse", 800);
    clock.Advance(500);
    // The clock has moved but no tick has come: GetCurrentPosition works out the place from the
    // time, while position() keeps the value of the last tick.
    const int32_t reached = slider->GetCurrentPosition();
    EXPECT_GT(reached, 1000);
    EXPECT_LT(reached, slider->movement().to);
    EXPECT_EQ(slider->position(), 1000);
    // Notified directly rather than through Tick, so the clock stays put and the tick has to
    // arrive at exactly the place worked out above.
    host->services->Notify(ControlSlider::kTimerId);
    EXPECT_EQ(slider->position(), reached);
    Heard();

    slider->Stop();
    EXPECT_EQ(slider->IsMoving(), 0);
    // Stop ends the movement but not the sliding state, and the position stays unsettled:
    // settledPosition() is still the 1000 from before the glide.
    EXPECT_EQ(slider->sliding(), 1);
    EXPECT_EQ(slider->position(), reached);
    EXPECT_EQ(slider->GetCurrentPosition(), reached);
    // Longer than the 2828 ms a glide lasts at most, so one still running would have ended and
    // published by now.
    Tick(3000);
    host->Refresh();
    EXPECT_TRUE(Heard().empty());
    EXPECT_EQ(slider->settledPosition(), 1000);
}

TEST_F(SliderTest, ImpulseAndStopActOnlyInKineticMode)
{
    auto plain = Slider("animation=\"true\"");
    SetNumber(u"s.impulse", 500);
    EXPECT_EQ(plain->IsMoving(), 0);
    plain->Input(0, 0, InputEventType::KeyDown, kKeyRight);
    SetNumber(u"s.dynamicPosition", 60);
    EXPECT_EQ(plain->IsMoving(), 1);
    Set(u"s.stop", nullptr);
    // The movement towards 60 is under way, which makes it visible that the stop is ignored
    // outside kinetic mode.
    EXPECT_EQ(plain->IsMoving(), 1);
    plain->SetHost(nullptr);

    auto kinetic = Slider("iphone=\"true\"");
    SetNumber(u"s.impulse", 500);
    EXPECT_EQ(kinetic->IsMoving(), 1);
    Set(u"s.stop", nullptr);
    EXPECT_EQ(kinetic->IsMoving(), 0);
}

TEST_F(SliderTest, TheSliderPlacesItsPartsWhereverItIsLaidOut)
{
    AddButton(u"a1", 16);
    AddButton(u"a2", 16);
    AddButton(u"thumb", 16);
    auto slider = Slider("start=\"a1\" end=\"a2\" slider=\"thumb\"");
    SetNumber(u"s.position", 50);
    // The rectangle does not start at 0, so parts placed without its offset would show. The arrows
    // leave a track from 26 to 226; position 50 is its middle, 126, and the thumb spans 118 to
    // 134.
    const Rect placed{10, 10, 242, 26};
    slider->Layout(&placed);
    EXPECT_EQ(RectOf(ChildAt(*slider, ControlSlider::kStartArrow).get()), (Rect{10, 10, 26, 26}));
    EXPECT_EQ(RectOf(ChildAt(*slider, ControlSlider::kEndArrow).get()), (Rect{226, 10, 242, 26}));
    EXPECT_EQ(ThumbOf(*slider), (Rect{118, 10, 134, 26}));
    slider->AttachHost(host.get());
    // Attaching the host again must leave the parts where Layout put them.
    EXPECT_EQ(ThumbOf(*slider), (Rect{118, 10, 134, 26}));
    slider->SetHost(nullptr);

    // A vertical one runs from top to bottom between the arrows' heights.
    AddButton(u"v1", 16);
    AddButton(u"v2", 16);
    AddButton(u"vthumb", 16);
    auto vertical = Slider("orientation=\"vertical\" start=\"v1\" end=\"v2\" slider=\"vthumb\"", {0, 0, 16, 200});
    SetNumber(u"s.position", 50);
    EXPECT_EQ(RectOf(ChildAt(*vertical, ControlSlider::kEndArrow).get()), (Rect{0, 184, 16, 200}));
    // The track runs from 16 to 184, so position 50 is at 16 + 84 = 100. The end body begins
    // there, at the thumb's centre, and reaches to the arrow.
    EXPECT_EQ(RectOf(ChildAt(*vertical, ControlSlider::kEndBody).get()), (Rect{0, 100, 16, 184}));
    EXPECT_EQ(ThumbOf(*vertical), (Rect{0, 92, 16, 108}));
}

TEST_F(SliderTest, AGliderSliderGrabsTheThumbWherever)
{
    AddButton(u"thumb", 16);
    auto slider = Slider("slider=\"thumb\" glider=\"true\"");
    // The thumb sits at pixel 0, well away from the press; it jumps so that its centre is under
    // the pointer, and the drag begins at once.
    EXPECT_EQ(slider->Input(150, 8, InputEventType::Press, kPrimary), kInputTaken);
    EXPECT_EQ(slider->position(), 75);
    EXPECT_EQ(slider->sliding(), 1);
    EXPECT_EQ(ThumbOf(*slider), (Rect{142, 0, 158, 16}));
}

TEST_F(SliderTest, ACopyKeepsTheSettingsAndPositionsButStartsIdleUnderItsOwnName)
{
    AddButton(u"thumb", 16);
    auto slider = Slider("slider=\"thumb\" deferred=\"true\" scrollbar=\"true\" weight=\"10\"");
    SetNumber(u"s.position", 40);
    // Takes hold of the thumb, so the source is in the middle of a slide while it is copied.
    slider->Input(90, 8, InputEventType::Press, kPrimary);
    ASSERT_EQ(slider->sliding(), 1);
    QuellarPtr<ControlInterface> made;
    slider->Clone(made);
    held.push_back(made);
    auto* copy = static_cast<ControlSlider*>(QueryAs<ScrollBarInterface>(made).get());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->position(), 40);
    EXPECT_EQ(copy->settledPosition(), 40);
    EXPECT_EQ(copy->weight(), 10);
    EXPECT_EQ(copy->sliding(), 0);
    // The copy has all five places, two arrows, two bodies and the thumb, although the document
    // named only the thumb.
    ASSERT_EQ(ChildrenOf(copy->controlView())->Count(), 5);

    // The name is changed before attaching, so that the copy works with the "t." properties from
    // the start.
    copy->SetName(UText(u"t").get());
    Attach(copy->controlView());
    Watch({u"t.tempPosition"});
    Heard();
    copy->Input(0, 0, InputEventType::KeyDown, kKeyRight);
    // The step is the copied weight: 40 + 10 = 50. It is published as a temporary position because
    // the copy is deferred too.
    EXPECT_EQ(HeardValues(u"t.tempPosition"), (std::vector<int32_t>{50}));
    EXPECT_TRUE(HeardValues(u"s.tempPosition").empty());
}

TEST_F(SliderTest, AnswersTheScrollBarInterfaceAndIsRegisteredForItsTag)
{
    auto slider = Slider("arrowsOnly=\"end\"");
    auto* bar = static_cast<ScrollBarInterface*>(slider->controlView()->QueryInterface(ScrollBarInterface::kId));
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->IsArrowsOnly(), 1);
    EXPECT_EQ(bar->IsMoving(), 0);
    QuellarPtr<> made;
    services().CreateInstance(made, ControlInterface::kId, 6);
    const auto created = QueryAs<ControlInterface>(made);
    ASSERT_TRUE(created);
    // The tag shows which class the number 6 created.
    EXPECT_EQ(std::u16string(created->GetTag()), u"slider");
}

} // namespace
