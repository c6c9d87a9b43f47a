/*
 * Implements a slider or scrollbar made of five child parts: two arrows, two track bodies and a
 * thumb. Part events, keys, drags and properties change position_, the value the thumb stands for,
 * and settled_, the committed value. Refresh then clamps both, lays out the parts and, if asked,
 * publishes. With deferred_ set, a drag moves position_ alone and publishes it as ".tempPosition"
 * until the end of the gesture commits it. Animated changes fill movement_ and start the tween,
 * whose ticks return through ProgressTo and whose end goes to EndMovement, which may chain another
 * movement. Layout code works on one axis and transposes rectangles for vertical sliders.
 */
#include "controls/ControlSlider.h"

#include "controls/KeyFlags.h"
#include "kernel/control/AcceleratorInterfaces.h"
#include "kernel/arith/Arithmetic.h"
#include "kernel/services/Create.h"
#include "kernel/services/QuellarServices.h"
#include "kernel/text/StringFunctions.h"
#include "services/xml/XMLInterfaces.h"
#include "ui/canvas/CanvasGeometry.h"
#include "ui/interfaces/SkinParserInterface.h"
#include "ui/properties/PropertyNames.h"

#include <algorithm>
#include <cstdlib>
#include <new>

namespace quellar {

namespace {

// Drag reports older than this give no impulse and no smoothing.
constexpr Ticks kDragWindow = 3'333'333;
// A tick is a ten-thousandth of a millisecond, so a drop gives an impulse only if the last two
// drag reports lay at least 1 ms and less than 500 ms apart. The lower limit also keeps the
// divisor in DropChild from being 0.
constexpr Ticks kLongestDragInterval = 5'000'000;
constexpr Ticks kShortestDragInterval = 10'000;
// Glides longer than this many positions are planned as if this long.
constexpr int32_t kLongestGlide = 2100;
constexpr int32_t kDirectionKeys = kKeyLeft | kKeyRight | kKeyUp | kKeyDown;

// The children's local names, by index.
constexpr const char16_t* kPartNames[] = {u"start", u"start_body", u"end_body", u"end", u"slider"};

// std::clamp is undefined when high is below low, which happens here for an empty range: Clamp(5,
// 0, -1) gives 0.
int32_t Clamp(int32_t value, int32_t low, int32_t high)
{
    // The upper bound first: an empty range ends at the lower one.
    return std::max(std::min(value, high), low);
}

int32_t Sign(int32_t value)
{
    return value > 0 ? 1 : value < 0 ? -1 : 0;
}

// Anything that is not a number reads as -1. For ".dynamicPositionStart" that means no start is
// set; positions are clamped to 0 later.
int32_t NumberOf(InterfaceView* value)
{
    const auto number = QueryAs<QuellarInt>(value);
    return number ? number->Get() : -1;
}

// Saturates instead of wrapping, so an oversized product stays at the end of the range it
// overflowed.
int32_t Narrow(int64_t value)
{
    return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

Ticks KernelTime()
{
    QuellarServices* services = ProcessServices();
    return services ? services->GetTime() : 0;
}

} // namespace

// Focus and tween -------------------------------------------------------------------------------

SliderFocusItem::SliderFocusItem(ControlSlider& slider)
    : EmbeddedFocusItem(slider.controlView(), 0)
    , slider_(slider)
{
}

// The slider is one focus stop, so its focus is handed on to each part that can show it.
ResultCode SliderFocusItem::OnFocus(int32_t animate)
{
    focused_ = 1;
    for (int32_t i = 0; i <= ControlSlider::kThumb; ++i) {
        if (const auto item = QueryAs<FocusItemInterface>(slider_.Part(i)))
            item->OnFocus(animate);
    }
    return 0;
}

ResultCode SliderFocusItem::OnBlur()
{
    focused_ = 0;
    for (int32_t i = 0; i <= ControlSlider::kThumb; ++i) {
        if (const auto item = QueryAs<FocusItemInterface>(slider_.Part(i)))
            item->OnBlur();
    }
    return 0;
}

int32_t SliderFocusItem::CanFocus()
{
    return slider_.disabled_ ? 0 : 1;
}

SliderTween::SliderTween(ControlSlider& slider)
    : ContextTween(slider)
    , slider_(slider)
{
}

// EndMovement answers 1 when it has started a follow-up movement, and that answer keeps the tween
// running.
int32_t SliderTween::KeepRunning(uint8_t)
{
    return slider_.EndMovement();
}

void SliderTween::OnProgress(uint8_t, int32_t value)
{
    slider_.ProgressTo(value);
}

// Construction ---------------------------------------------------------------------------------

ControlSlider::ControlSlider()
    : ScrollBarInterface(ownRefBlock())
{
}

// Copies the settings and both positions, but not the movement, drag, sliding or disabled state:
// the copy starts at rest. It also gets its own reference block, so the scrollbar interface counts
// references on the copy and not on the source.
ControlSlider::ControlSlider(const ControlSlider& source)
    : ControlContainer(source, false)
    , ScrollBarInterface(ownRefBlock())
    , position_(source.position_)
    , settled_(source.settled_)
    , weight_(source.weight_)
    , range_(source.range_)
    , step_(source.step_)
    , digitization_(source.digitization_)
    , dynamicA_(source.dynamicA_)
    , deferred_(source.deferred_)
    , vertical_(source.vertical_)
    , arrowsOnly_(source.arrowsOnly_)
    , scrollbar_(source.scrollbar_)
    , inverted_(source.inverted_)
    , accelerated_(source.accelerated_)
    , glider_(source.glider_)
    , tapping_(source.tapping_)
    , iphone_(source.iphone_)
    , reflection_(source.reflection_)
    , animation_(source.animation_)
{
    // The cached property names are not copied, so they are built again from the name.
    OnNameChanged();
}

QuellarPtr<ControlInterface>& ControlSlider::Clone(QuellarPtr<ControlInterface>& out)
{
    auto* copy = new (std::nothrow) ControlSlider(*this);
    out = QuellarPtr<ControlInterface>(copy ? copy->controlView() : nullptr);
    return out;
}

InterfaceView* ControlSlider::QueryInterface(InterfaceId id)
{
    if (id == ScrollBarInterface::kId)
        return static_cast<ScrollBarInterface*>(this);
    if (id == FocusItemInterface::kId)
        return static_cast<FocusItemInterface*>(&focusItem_);
    return ControlContainer::QueryInterface(id);
}

void ControlSlider::OnNameChanged()
{
    ControlContainer::OnNameChanged();
    const auto suffixed = [this](const char16_t* suffix) {
        UStringPtr full;
        // Without a name the cached names stay null, and Publish ignores a null name.
        if (name())
            UString::ConcatText(full, name(), suffix);
        return full;
    };
    positionName_ = suffixed(u".position");
    tempPositionName_ = suffixed(u".tempPosition");
    deferredPositionName_ = suffixed(u".deferredPosition");
    slidingName_ = suffixed(u".sliding");
}

ResultCode ControlSlider::SetHost(ControlHostInterface* host)
{
    // The timer subscription holds the slider: one taken out of the tree lets go of it.
    if (!host)
        Stop();
    return ControlContainer::SetHost(host);
}

// Loading --------------------------------------------------------------------------------------

ResultCode ControlSlider::LoadAttributes(XMLTagInterface* element, SkinParserInterface* parser)
{
    const ResultCode base = MobileGlyphPosition::LoadAttributes(element, parser);
    if (base < 0)
        return base;
    int32_t error = 0;
    // An attribute that is not given yields an empty element, so each part keeps its fixed child
    // index. FindStyle failures gather in error, which is checked once after all five lookups.
    const auto part = [&](const char16_t* attribute) {
        QuellarPtr<ControlInterface> found;
        if (QuellarUString* name = element->GetAttribute(attribute, -1))
            return parser->FindStyle(found, name, &error, 1);
        auto* hollow = new (std::nothrow) HollowElement;
        found = QuellarPtr<ControlInterface>(hollow ? hollow->controlView() : nullptr);
        return found;
    };
    QuellarPtr<ControlInterface> parts[kThumb + 1];
    parts[kStartArrow] = part(u"start");
    const bool oneBody = element->GetAttribute(u"body", -1) != nullptr;
    parts[kStartBody] = part(oneBody ? u"body" : u"startBody");
    // "body" serves both sides of the track; so does the start body when "endBody" is not given.
    parts[kEndBody] = oneBody || !element->GetAttribute(u"endBody", -1) ? parts[kStartBody] : part(u"endBody");
    parts[kEndArrow] = part(u"end");
    parts[kThumb] = part(u"slider");
    if (error < 0)
        return error;
    // One control cannot lie in two places: the end body gets its own copy of a shared one.
    if (parts[kEndBody] && parts[kEndBody] == parts[kStartBody]) {
        QuellarPtr<ControlInterface> copy;
        parts[kEndBody] = parts[kStartBody]->Clone(copy);
    }
    // Part() finds the children by index, so old ones must go first and the new ones must be added
    // in the order of kPartNames.
    RemoveAllChildren(0);
    for (int32_t i = 0; i <= kThumb; ++i) {
        if (!parts[i])
            return Result::Failed;
        AddChild(parts[i].get(), 0, 0, 0, nullptr);
        // These local names are the prefixes of the events that SetLocalProperty compares, such as
        // "slider.down".
        DeclareChildProperties(parts[i].get(), LiteralName(kPartNames[i]).get(), 0);
    }

    vertical_ = NameIs(element->GetAttribute(u"orientation", -1), u"horizontal") ? 0 : 1;
    const QuellarUString* arrows = element->GetAttribute(u"arrowsOnly", -1);
    arrowsOnly_ = NameIs(arrows, u"start") ? 1 : NameIs(arrows, u"end") ? 2 : 0;
    const auto condition = [&](const char16_t* attribute, int32_t fallback) -> uint8_t {
        return parser->ReadCondition(element, attribute, fallback, nullptr) != 0 ? 1 : 0;
    };
    scrollbar_ = condition(u"scrollbar", 0);
    iphone_ = condition(u"iphone", 0);
    accelerated_ = condition(u"accelerated", 0);
    // The accelerator is created only to learn whether there is one. If not, the flag is cleared,
    // as Refresh skips invalidating while it is set.
    if (accelerated_)
        accelerated_ = Create<DisplayAcceleratorInterface>() ? 1 : 0;
    // The iphone mode implies animation and is the default for the reflection below, so it must be
    // read before both.
    animation_ = iphone_ || condition(u"animation", 0) ? 1 : 0;
    tapping_ = condition(u"tapping", 0);
    reflection_ = condition(u"iphoneReflection", iphone_);
    deferred_ = condition(u"deferred", 0);
    inverted_ = condition(u"inverted", 0);
    glider_ = condition(u"glider", 0);
    dynamicA_ = parser->ReadScaledInt(element, u"dynamicA", 100, nullptr, 1);
    weight_ = parser->ReadScaledInt(element, u"weight", 25, nullptr, 1);
    step_ = parser->ReadScaledInt(element, u"step", 10, nullptr, 1);
    if (const QuellarUString* digits = element->GetAttribute(u"digitization", -1))
        digitization_ = UString::ParseInt(digits->text(), nullptr, nullptr);
    return base;
}

QuellarPtr<QuellarSmartArray>& ControlSlider::GetWatchedProperties(QuellarPtr<QuellarSmartArray>& out)
{
    return OwnNames(out, {u".dynamicPosition", u".dynamicPositionStart", u".tempPosition", u".position",
                             u".duration", u".stop", u".setFocus", u".impulse", u".sliding", u".weight", u".step",
                             u".temp", u".disabled", u".sliderNext", u".sliderPrev"});
}

// Layout ---------------------------------------------------------------------------------------

QuellarPtr<ControlInterface> ControlSlider::Part(int32_t index)
{
    QuellarPtr<QuellarSmartArray> children;
    GetChildren(children);
    QuellarPtr<> held;
    // Before the attributes are loaded there are fewer than five children. The result is then
    // null, and callers have to check it.
    if (children && index < children->Count())
        children->GetAt(held, index);
    return QueryAs<ControlInterface>(held);
}

// Lets the layout treat every slider as horizontal, with left and right as the axis: for a
// vertical one {10, 20, 30, 220} becomes {20, 10, 220, 30}.
Rect ControlSlider::AlongAxis(const Rect& r) const
{
    // Transposing is its own inverse: the same call maps back.
    return vertical_ ? Rect{r.top, r.left, r.bottom, r.right} : r;
}

int32_t ControlSlider::PrefLength(ControlInterface* part) const
{
    Size size{0, 0};
    if (part)
        part->GetPrefSize(&size);
    return vertical_ ? size.height : size.width;
}

// Maps position p of count to a pixel offset on a track of the given length. digitization_ picks
// the rounding: 0 is proportional, a negative value snaps to a pixel grid, and a value above 1 is
// a number of notches.
int32_t ControlSlider::PixelOffset(int32_t p, int32_t length, int32_t count) const
{
    if (digitization_ == 0)
        return Narrow(MulDivRound(p, length, count));
    if (digitization_ < 0) {
        const int64_t grid = -int64_t { digitization_ };
        const int64_t offset = MulDivRound(p, length, count);
        // Rounds to the nearest grid line: with a grid of 8, offset 13 gives 34 / 16 = 2 and so
        // 16, while 11 gives 30 / 16 = 1 and so 8.
        const int64_t snapped = (2 * offset + grid) / (2 * grid) * grid;
        return Narrow(std::max<int64_t>(std::min<int64_t>(snapped, length - 1), 0));
    }
    // With 5 notches, length 200 and count 100, p 30 rounds to notch 1 of 0 to 4 and lands at 50.
    // One notch alone would divide by 0, so it falls through to offset 0.
    if (digitization_ > 1 && range_ != 1) {
        const int32_t notch = Narrow(MulDivRound(p, digitization_ - 1, count));
        return Narrow(MulDivRound(notch, length, digitization_ - 1));
    }
    return 0;
}

void ControlSlider::LayoutParts(const Rect& rect)
{
    const Rect r = AlongAxis(rect);
    const QuellarPtr<ControlInterface> parts[] = {Part(kStartArrow), Part(kStartBody), Part(kEndBody),
        Part(kEndArrow), Part(kThumb)};
    Rect start{r.left, r.top, r.left + PrefLength(parts[kStartArrow].get()), r.bottom};
    Rect end{r.right - PrefLength(parts[kEndArrow].get()), r.top, r.right, r.bottom};
    // Putting the arrows side by side leaves end.left equal to start.right, so the track between
    // them has length 0.
    if (!vertical_ && arrowsOnly_ == 1)
        end = Rect{start.right, r.top, start.right + Width(end), r.bottom};
    else if (!vertical_ && arrowsOnly_ == 2)
        start = Rect{end.left - Width(start), r.top, end.left, r.bottom};
    const int32_t a = start.right;
    const int32_t b = end.left;
    const int32_t length = b - a;

    int32_t thumb = 0;
    if (scrollbar_) {
        // The thumb shows which share of the range is visible: weight 25 of range 100 on a track
        // of 200 gives 50 pixels, but never less than the preferred length.
        thumb = range_ > 0 ? Narrow(MulDivRound(length, weight_, range_)) : 0;
        thumb = std::max(thumb, PrefLength(parts[kThumb].get()));
    }
    // A track shorter than the thumb shows none.
    if (length < thumb)
        thumb = 0;
    const int32_t p = Clamp(Inverted(settled_), 0, range_ - 1);
    int32_t s1 = 0;
    int32_t s2 = 0;
    // Without scrollbar_ the bodies meet at one point, the settled position. The thumb is placed
    // separately below, from position_, so in a deferred drag it moves while the bodies stay.
    if (!scrollbar_ && range_ > 0) {
        s1 = s2 = PixelOffset(p, length, range_);
    } else if (scrollbar_ && range_ - weight_ > 0) {
        // The thumb's own length is taken off the track and the weight off the range, so that the
        // last page ends flush. With the numbers above, position 30 gives 30 * 150 / 75 = 60 and
        // the thumb covers 60 to 110; position 75 ends at 200.
        s1 = PixelOffset(p, length - thumb, range_ - weight_);
        s2 = s1 + thumb;
    }
    const Rect startBody{a, r.top, a + s1, r.bottom};
    const Rect endBody{a + s2, r.top, b, r.bottom};
    Rect thumbRect{a + s1, r.top, a + s2, r.bottom};
    if (!scrollbar_) {
        // Centres the thumb on its position: at 50 of 100 on a track of 200, a thumb 20 wide
        // covers 90 to 110. DragChild adds the half width back.
        const int32_t width = PrefLength(parts[kThumb].get());
        const int32_t c = range_ == 0 ? -width / 2
                                      : PixelOffset(Clamp(Inverted(position_), 0, range_ - 1), length, range_) - width / 2;
        thumbRect = Rect{a + c, r.top, a + c + width, r.bottom};
    }
    const Rect placed[] = {start, startBody, endBody, end, thumbRect};
    for (int32_t i = 0; i <= kThumb; ++i) {
        if (parts[i]) {
            const Rect onScreen = AlongAxis(placed[i]);
            parts[i]->SetRect(&onScreen, layoutFlag());
        }
    }
}

ResultCode ControlSlider::OnResized(const Rect* newRect, const Rect*)
{
    LayoutParts(*newRect);
    return Result::Ok;
}

int32_t ControlSlider::AttachHost(ControlHostInterface* host)
{
    const int32_t changed = ControlContainer::AttachHost(host);
    LayoutParts(rect());
    return changed;
}

ResultCode ControlSlider::Layout(const Rect* rect)
{
    const ResultCode result = ControlContainer::Layout(rect);
    LayoutParts(this->rect());
    return result;
}

// With an empty range last is negative, and Clamp then puts both positions at 0.
void ControlSlider::ClampPositions()
{
    const int32_t last = range_ - Hidden() - 1;
    settled_ = Clamp(settled_, 0, last);
    position_ = Clamp(position_, 0, last);
}

// Each change of position, range or weight ends here. Callers may therefore store values outside
// the range, since both positions are clamped before anything is drawn or published.
void ControlSlider::Refresh(int32_t publish)
{
    ClampPositions();
    LayoutParts(rect());
    if (!host())
        return;
    UpdateVisibleRect();
    // The area to repaint joins the present one with the snapshot taken before the change, so that
    // what the parts covered earlier is redrawn too. The snapshot is used once and then emptied.
    Rect area = visibleRect();
    if (HasArea(snapshot_))
        Rect::Union(&area, &area, &snapshot_);
    snapshot_ = Rect{0, 0, 0, 0};
    if (!accelerated_)
        host()->InvalidateRect(controlView(), &area);
    // In deferred mode a change is only announced as temporary; PublishPosition sends the
    // committed value.
    if (publish)
        Publish(deferred_ ? tempPositionName_.get() : positionName_.get(), position_);
}

ResultCode ControlSlider::Paint(CanvasInterface* canvas, int32_t dx, int32_t dy, const Rect* dirty)
{
    // A slider that is not laid out on screen has parts at stale places: it paints nothing.
    return layoutFlag() ? 1 : ControlContainer::Paint(canvas, dx, dy, dirty);
}

// Publishing -----------------------------------------------------------------------------------

void ControlSlider::Publish(QuellarUString* name, int32_t value)
{
    if (!host() || !name)
        return;
    // One number object is created on first use and overwritten by each later call.
    if (!number_)
        number_ = Create<QuellarInt>();
    if (!number_)
        return;
    number_->Set(value);
    host()->SetProperty(listenerView(), name, number_.get());
}

void ControlSlider::PublishPosition()
{
    Publish(positionName_.get(), position_);
    Publish(deferredPositionName_.get(), position_);
}

void ControlSlider::SetSliding(uint8_t on)
{
    // Watchers of ".sliding" hear only of changes, so callers may set the flag at each step of a
    // gesture.
    if (sliding_ == on)
        return;
    sliding_ = on;
    Publish(slidingName_.get(), on);
}

void ControlSlider::TakeFocus()
{
    if (const auto group = QueryAs<FocusGroupInterface>(focusItem_.owner()))
        group->SetFocusItem(&focusItem_, 1);
}

// Properties -----------------------------------------------------------------------------------

void ControlSlider::SetDisabled(InterfaceView* value)
{
    const auto text = QueryAs<QuellarUString>(value);
    // Only the text "true" disables; any other value, or one that is not text, enables.
    const uint8_t disabled = text && NameIs(text.get(), u"true") ? 1 : 0;
    if (disabled == disabled_)
        return;
    for (int32_t i = 0; i <= kThumb; ++i) {
        const QuellarPtr<ControlInterface> part = Part(i);
        QuellarPtr<QuellarUString> partName;
        if (!part || !part->GetName(partName))
            continue;
        // Each named part gets the change under its own name with ".disabled" and the original
        // value. disabled_ changes only after all parts have been told.
        UStringPtr full;
        UString::ConcatText(full, partName, u".disabled");
        if (const auto listener = QueryAs<PropertyListenerInterface>(part))
            listener->OnPropertyChanged(full.get(), value);
    }
    disabled_ = disabled;
    Refresh(0);
}

ResultCode ControlSlider::OnPropertyChanged(QuellarUString* name, InterfaceView* value)
{
    if (holding() || !this->name() || !name)
        return ControlContainer::OnPropertyChanged(name, value);
    const auto own = [&](const char16_t* suffix) { return IsOwnProperty(name, suffix) != 0; };
    // Stepping and stopping need no value, so they are handled before the check for null below.
    if (own(u".sliderPrev") || own(u".sliderNext")) {
        Step(own(u".sliderNext") ? 1 : -1);
        return Result::Ok;
    }
    if (own(u".stop")) {
        if (iphone_)
            Stop();
        return Result::Ok;
    }
    if (!value)
        return ControlContainer::OnPropertyChanged(name, value);
    const int32_t number = NumberOf(value);
    const auto setting = [&](int32_t& field) {
        if (number != field) {
            field = number;
            Refresh(0);
        }
        return Result::Ok;
    };
    if (own(u".position")) {
        const bool settledChanged = settled_ != number;
        settled_ = number;
        bool moved = false;
        // While the user drags in deferred mode, a new ".position" moves only the settled value;
        // the thumb stays under the pointer.
        if (!(deferred_ && sliding_)) {
            moved = position_ != number;
            position_ = number;
        }
        // The echo of the slider's own published position changes nothing on screen.
        if (settledChanged && ((deferred_ && sliding_) || moved))
            Refresh(0);
        return Result::Ok;
    }
    if (own(u".tempPosition")) {
        position_ = number;
        Refresh(0);
        return Result::Ok;
    }
    if (own(u".duration"))
        return setting(range_);
    if (own(u".weight"))
        return setting(weight_);
    if (own(u".step"))
        return setting(step_);
    if (own(u".disabled")) {
        SetDisabled(value);
        return Result::Ok;
    }
    if (own(u".dynamicPosition")) {
        if (!animation_) {
            settled_ = number;
            if (!(deferred_ && sliding_))
                position_ = number;
            Refresh(1);
            return Result::Ok;
        }
        // The target is clamped first so that it can be compared with movement_.to: setting the
        // same target again while the tween runs does not restart the movement.
        const int32_t target = Clamp(number, 0, range_ - Hidden() - 1);
        const int32_t from = dynamicPositionStart_ >= 0 ? dynamicPositionStart_ : position_;
        // A start position holds for one movement only; -1 means the next one begins at position_.
        dynamicPositionStart_ = -1;
        if (!(tween_.running() && movement_.to == target))
            AnimateTo(from, target, false, true);
        Refresh(0);
        return Result::Ok;
    }
    if (own(u".dynamicPositionStart")) {
        dynamicPositionStart_ = number;
        Refresh(0);
        return Result::Ok;
    }
    if (own(u".sliding")) {
        // Writes the flag directly rather than through SetSliding, which would publish it again.
        sliding_ = number != 0 ? 1 : 0;
        Refresh(0);
        return Result::Ok;
    }
    if (own(u".impulse")) {
        if (iphone_) {
            // The number is a speed in positions per second, the unit DropChild works out too.
            StartImpulse(position_, number, false);
            Refresh(0);
        }
        return Result::Ok;
    }
    return ControlContainer::OnPropertyChanged(name, value);
}

ResultCode ControlSlider::SetLocalProperty(InterfaceView*, QuellarUString* name, InterfaceView*)
{
    // The parts' events drive the slider; none is kept.
    TakeSnapshot();
    if (NameIs(name, u"slider.down")) {
        SetSliding(1);
        Refresh(0);
    } else if (NameIs(name, u"slider.click")) {
        if (deferred_) {
            // The end of a deferred drag commits the thumb's position. SetSliding(0) comes last,
            // so the final position is published before ".sliding" falls to 0.
            settled_ = position_;
            Refresh(1);
            PublishPosition();
        }
        SetSliding(0);
    } else if (NameIs(name, u"slider.cancel")) {
        // Takes a deferred drag back. In other drags settled_ has followed position_, and nothing
        // is undone.
        position_ = settled_;
        SetSliding(0);
        Refresh(0);
    } else if (NameIs(name, u"start.down") || NameIs(name, u"end.down")) {
        // The arrows move by one step, the track bodies by one weight, which is a page for a
        // scrollbar.
        StepBy(NameIs(name, u"start.down") ? -step_ : step_);
    } else if (NameIs(name, u"start_body.down") || NameIs(name, u"end_body.down")) {
        StepBy(NameIs(name, u"start_body.down") ? -weight_ : weight_);
    } else if (NameIs(name, u"start.up") || NameIs(name, u"end.up") || NameIs(name, u"start_body.up")
        || NameIs(name, u"end_body.up")) {
        // Ends the repetition only: the movement under way still runs to its target, and
        // EndMovement then starts no further one.
        repeatStep_ = 0;
    }
    return Result::Ok;
}

void ControlSlider::StepBy(int32_t delta)
{
    // In iphone mode the step is only a push, as EndMovement adds a glide to it: 25 becomes 75 /
    // 16 = 4.
    if (iphone_)
        delta = delta * 3 / 16;
    if (inverted_)
        delta = -delta;
    if (delta == 0)
        return;
    // Kept while the part is held down. EndMovement reads it to chain the next step until an ".up"
    // event clears it.
    repeatStep_ = delta;
    if (animation_) {
        AnimateTo(position_, position_ + delta, true, false);
        return;
    }
    const int32_t target = position_ + delta;
    settled_ = target;
    if (!(deferred_ && sliding_))
        position_ = target;
    Refresh(1);
}

int32_t ControlSlider::Step(int32_t direction)
{
    // The step is taken in screen direction: Inverted maps the value to the screen side and,
    // applied again, back. From 90 of 100 with weight 25, not inverted, it gives 115, cut to 100,
    // and Refresh then limits it to the last valid position.
    int32_t p = Clamp(Inverted(position_), 0, range_ - 1) + weight_ * direction;
    p = Clamp(Inverted(p), 0, range_);
    if (!(sliding_ && deferred_))
        settled_ = p;
    position_ = p;
    TakeFocus();
    Refresh(1);
    return kInputTaken;
}

// Dragging -------------------------------------------------------------------------------------

bool ControlSlider::IsThumb(ControlInterface* child)
{
    const QuellarPtr<ControlInterface> thumb = Part(kThumb);
    // Both sides are asked for the same interface before comparing, since pointers to different
    // interfaces of one object may differ.
    return child && thumb
        && child->QueryInterface(ControlInterface::kElementId) == thumb->QueryInterface(ControlInterface::kElementId);
}

// The inverse of the layout: turns a pixel offset, counted from the end of the start arrow, into a
// position. keepSettled matters only during a deferred drag, where 0 moves position_ alone and any
// other value settled_ alone.
void ControlSlider::SetPositionFromPixels(int32_t dx, int32_t dy, int32_t keepSettled)
{
    const int32_t offset = vertical_ ? dy : dx;
    Rect start{0, 0, 0, 0};
    Rect end{0, 0, 0, 0};
    if (const auto part = Part(kStartArrow))
        part->GetRect(&start);
    if (const auto part = Part(kEndArrow))
        part->GetRect(&end);
    int32_t length = AlongAxis(end).left - AlongAxis(start).right;
    if (scrollbar_) {
        const int32_t thumb = range_ > 0 ? Narrow(MulDiv(length, weight_, range_)) : 0;
        length -= thumb > length ? 0 : thumb;
    }
    const int32_t span = range_ - Hidden();
    int32_t p = 0;
    // A track without length maps to position 0 instead of dividing by 0. With span 75 and length
    // 150, offset 60 gives 30, the position that LayoutParts draws there.
    if (length >= 1)
        p = Clamp(Inverted(Narrow(MulDiv(offset, span, length))), 0, range_);
    const bool held = sliding_ && deferred_;
    if (!(held && !keepSettled))
        settled_ = p;
    if (!(held && keepSettled))
        position_ = p;
    // Converts the last drag distance with the same scale, because DropChild needs its speed in
    // positions and not in pixels.
    const int32_t along = length >= 1 ? Narrow(MulDiv(vertical_ ? dragDelta_.y : dragDelta_.x, span, length)) : 0;
    dragDeltaPositions_ = vertical_ ? Point{0, along} : Point{along, 0};
    if (!held)
        settled_ = position_;
    // A movement still running would overwrite position_ at its next tick.
    Stop();
    Refresh(1);
}

ResultCode ControlSlider::DragChild(ControlInterface* child, const Rect* rect)
{
    // A result of 1 tells that nothing was moved: only the thumb can be dragged.
    if (!IsThumb(child) || !rect)
        return 1;
    if (iphone_) {
        const Ticks now = KernelTime();
        const Point moved{rect->left - lastDragPoint_.x, rect->top - lastDragPoint_.y};
        // Smooths the speed by averaging with the previous distance, as long as the last two
        // intervals were both under a third of a second: 8 then 4 pixels give 6. After a pause the
        // old distance says nothing, and the new one stands alone.
        if (lastDragInterval_ < kDragWindow && now - lastDragTime_ < kDragWindow)
            dragDelta_ = Point{(dragDelta_.x + moved.x) / 2, (dragDelta_.y + moved.y) / 2};
        else
            dragDelta_ = moved;
        lastDragInterval_ = now - lastDragTime_;
        lastDragTime_ = now;
        lastDragPoint_ = Point{rect->left, rect->top};
    }
    const Rect along = AlongAxis(*rect);
    Rect start{0, 0, 0, 0};
    if (const auto part = Part(kStartArrow))
        part->GetRect(&start);
    // A scrollbar's position is its thumb's leading edge, otherwise it is the thumb's centre, just
    // as LayoutParts places them.
    const int32_t half = scrollbar_ ? 0 : PrefLength(child) / 2;
    const int32_t offset = along.left + half - AlongAxis(start).right;
    SetPositionFromPixels(vertical_ ? 0 : offset, vertical_ ? offset : 0, 0);
    return Result::Ok;
}

ResultCode ControlSlider::DropChild(ControlInterface* child, const Rect*)
{
    if (!IsThumb(child))
        return 1;
    if (!iphone_)
        return Result::Ok;
    const Ticks now = KernelTime();
    // A thumb that rested before the drop, or whose reports lie too far apart or too close
    // together, stays where it is.
    if (now - lastDragTime_ >= kDragWindow || lastDragInterval_ >= kLongestDragInterval
        || lastDragInterval_ < kShortestDragInterval)
        return Result::Ok;
    const int32_t delta = vertical_ ? dragDeltaPositions_.y : dragDeltaPositions_.x;
    // Positions per second: 6 positions in 200,000 ticks, or 20 ms, give 300.
    const int32_t velocity = Narrow(MulDiv(delta, 1000, static_cast<int32_t>(lastDragInterval_ / 10'000)));
    if (velocity != 0)
        StartImpulse(position_, velocity, false);
    return Result::Ok;
}

// Movements ------------------------------------------------------------------------------------

int32_t ControlSlider::Acceleration() const
{
    // Below 4 the parameter would be 0 and every glide a division by it.
    return std::max(dynamicA_, 4) / 4;
}

ResultCode ControlSlider::Stop()
{
    tween_.Finish(tween_.direction());
    return Result::Ok;
}

// Turns a speed into a distance and glides there. A gesture uses the braking distance v * v / 2a
// as it is; other impulses limit both the speed and the growth of the distance.
void ControlSlider::StartImpulse(int32_t from, int32_t velocity, bool gesture)
{
    const int64_t a = Acceleration();
    int64_t distance = 0;
    if (gesture) {
        distance = int64_t { velocity } * velocity / (2 * a);
    } else {
        // The speed is capped at 32a. Below about 2.83a the distance is the braking distance,
        // above it grows linearly, and both formulas give about 4a where they meet. With a 25 the
        // limit is 70: speed 50 goes 2500 / 50 = 50 positions, and 300 goes 300 * 256 / 181 = 424.
        const int64_t s = std::min<int64_t>(std::abs(int64_t { velocity }), 32 * a);
        distance = s < 724 * a / 256 ? s * s / (2 * a) : s * 256 / 181;
    }
    StartGlide(from, Narrow(from + Sign(velocity) * distance), gesture);
}

void ControlSlider::StartGlide(int32_t from, int32_t to, bool gesture)
{
    Stop();
    SetSliding(1);
    const int32_t a = Acceleration();
    // The cap affects only the planning, as movement_ keeps the real target. GlidePosition counts
    // back from there, so a glide over 5000 positions begins about 2100 short of its end.
    const int32_t d = Narrow(std::min<int64_t>(std::abs(int64_t { to } - from), kLongestGlide));
    int32_t deceleration = 0;
    if (!gesture) {
        // Amounts to the larger of a and d / 4. With a 25, distance 50 brakes at 25, and 424 at
        // 106. Past 4a the two grow together, which holds the duration constant.
        deceleration = std::max(a, Narrow(MulDiv(4 * a, d, 16 * a)));
    } else {
        // Here the deceleration grows with the square of the distance, so farther targets are
        // reached sooner: with a 25, b is 6, and 50 positions take about 980 ms but 100 only about
        // 693 ms.
        const int32_t b = std::max(1, Narrow(MulDiv(4 * a, a * a, 16 * a * a)));
        deceleration = std::max(a, Narrow(MulDiv(4 * a, d * d, 16 * a * b)));
    }
    // Solves d = a * t * t / 2 for t in milliseconds: 50 positions at 25 take the root of
    // 4,000,000, or 2000 ms.
    const int32_t duration = IntSqrt(Narrow(MulDiv(2'000'000, d, deceleration)));
    // movement_ and linear_ must be complete before Restart, because each tick works out the
    // position from them.
    movement_ = Movement{duration, deceleration, from, to};
    linear_ = 0;
    tween_.Configure(duration * 10'000, 0, 0, 0, 1);
    tween_.Restart();
}

void ControlSlider::AnimateTo(int32_t from, int32_t to, bool linear, bool gesture)
{
    linear_ = linear ? 1 : 0;
    // Only iphone mode glides, and only for movements that are not linear. All others run at
    // constant speed for one fixed step time, whatever the distance.
    if (iphone_ && !linear) {
        StartGlide(from, to, gesture);
        return;
    }
    Stop();
    SetSliding(1);
    movement_ = Movement{kStepMs, dynamicA_, from, to};
    tween_.Configure(kStepTicks, 0, 0, 0, 1);
    tween_.Restart();
}

// Counts back from the target: what is left is the braking distance of the remaining time, so the
// glide lands exactly on movement_.to. From 0 to 50 at 25 over 2000 ms, half the time leaves 12
// positions and gives 38.
int32_t ControlSlider::GlidePosition(int64_t elapsed) const
{
    // Whole milliseconds: elapsed / 10,000 by multiply and shift.
    const int32_t t = static_cast<int32_t>((elapsed * 429'496) >> 32);
    const int32_t remaining = movement_.durationMs - t;
    const int32_t left = Narrow(MulDiv(movement_.deceleration, remaining * remaining, 2'000'000));
    const int32_t distance = std::abs(movement_.to - movement_.from);
    return movement_.from + Sign(movement_.to - movement_.from) * (distance - left);
}

void ControlSlider::ProgressTo(int64_t elapsed)
{
    // Taken before position_ changes, so that Refresh can also repaint the place the parts are
    // leaving.
    TakeSnapshot();
    if (!iphone_ || linear_) {
        position_ = movement_.from + Narrow(MulDiv(movement_.to - movement_.from, Narrow(elapsed), kStepTicks));
        Refresh(1);
        return;
    }
    const int32_t x = GlidePosition(elapsed);
    const int32_t end = range_ - Hidden();
    // A glide may aim outside the range; what lies beyond the limits is handled below.
    if (x >= 0 && x < end) {
        position_ = x;
        Refresh(1);
        return;
    }
    if (!reflection_) {
        // The tween runs out its time; the position stays at the limit.
        EndMovement();
        return;
    }
    const int32_t t = static_cast<int32_t>((elapsed * 429'496) >> 32);
    // The speed left at the limit, in positions per second: 106 over the remaining 1000 ms gives
    // 106. It has to be read before StartImpulse replaces movement_.
    const int32_t speed = Narrow(MulDiv(movement_.deceleration, movement_.durationMs - t, 1000));
    // Bounces back from the limit with a tenth of the speed: 106 becomes an impulse of -10 at the
    // end or 10 at the start.
    if (x >= end)
        StartImpulse(end, -(speed / 10), false);
    else
        StartImpulse(0, speed / 10, false);
    // Still outside the range here; Refresh clamps it, so the thumb is shown at the limit in this
    // tick.
    position_ = x;
    Refresh(1);
}

// Lands on the target and decides what follows: another step while a part is held down, a glide
// after a linear iphone step, or rest. A result of 1 means a new movement has begun and sliding
// goes on.
int32_t ControlSlider::EndMovement()
{
    TakeSnapshot();
    position_ = movement_.to;
    if (repeatStep_ != 0) {
        AnimateTo(movement_.to, movement_.to + repeatStep_, true, false);
        return 1;
    }
    if (iphone_ && linear_) {
        // The glide carries on at the speed of the step just made, again in positions per second.
        StartImpulse(position_, Narrow(MulDiv(movement_.to - movement_.from, 1000, kStepMs)), false);
        return 1;
    }
    // A glide may have aimed past the end: what is committed is the position shown.
    ClampPositions();
    // Without deferred_ the final Refresh publishes ".position", and settled_ is written when that
    // property change arrives in OnPropertyChanged.
    if (deferred_) {
        settled_ = position_;
        PublishPosition();
    }
    Refresh(1);
    SetSliding(0);
    return 0;
}

// position_ changes only at ticks; between them this works out the position from the elapsed time,
// with the same formulas as ProgressTo.
int32_t ControlSlider::GetCurrentPosition()
{
    if (!tween_.running())
        return position_;
    const int64_t elapsed = tween_.GetElapsed();
    if (iphone_ && !linear_)
        return Clamp(GlidePosition(elapsed), 0, range_ - Hidden());
    return movement_.from + Narrow(MulDiv(movement_.to - movement_.from, Narrow(elapsed), kStepTicks));
}

void ControlSlider::Notify(int32_t code)
{
    if (code == kTimerId)
        tween_.Tick();
}

// Input ----------------------------------------------------------------------------------------

int32_t ControlSlider::Input(int32_t x, int32_t y, int32_t type, int32_t flags)
{
    const bool primary = (flags & 1) != 0;
    const QuellarPtr<ControlInterface> thumb = Part(kThumb);
    Rect thumbRect{0, 0, 0, 0};
    if (thumb)
        thumb->GetVisibleRect(&thumbRect);
    const auto inside = [x, y](const Rect& r) { return x >= r.left && x < r.right && y >= r.top && y < r.bottom; };
    if (type == InputEventType::Press && primary && ContainsPoint(x, y)) {
        // Presses the thumb at its centre wherever the pointer is, then moves it to the real
        // point, so a press on the track grabs the thumb at once. If the press is not taken, the
        // usual handling follows.
        if (glider_ && thumb) {
            const int32_t taken = ControlContainer::Input((thumbRect.left + thumbRect.right) / 2,
                (thumbRect.top + thumbRect.bottom) / 2, InputEventType::Press, flags);
            ControlContainer::Input(x, y, InputEventType::Move, flags);
            if (taken != 0) {
                TakeFocus();
                return taken;
            }
        }
        // Catches a gliding thumb: a press on it ends the movement.
        if (iphone_ && tween_.running() && inside(thumbRect))
            Stop();
    }
    // A press or drag on the track outside the thumb jumps to that point. Points on the thumb are
    // left out, so that it can still be dragged as usual.
    if (tapping_ && !disabled_ && primary && (type == InputEventType::Move || type == InputEventType::Press)
        && !inside(thumbRect)) {
        Rect bodies[2] = {{0, 0, 0, 0}, {0, 0, 0, 0}};
        for (int32_t i = 0; i < 2; ++i) {
            if (const auto body = Part(kStartBody + i))
                body->GetVisibleRect(&bodies[i]);
        }
        if (inside(bodies[0]) || inside(bodies[1])) {
            Stop();
            Rect track;
            Rect::Union(&bodies[0], &track, &bodies[1]);
            TakeSnapshot();
            // Set before the position changes, so that in deferred mode the jump counts as a drag
            // and leaves settled_ alone.
            SetSliding(1);
            // The offset is counted from the start of the joined bodies, which is where the start
            // arrow ends.
            SetPositionFromPixels(x - track.left, y - track.top, 0);
        }
    }
    const int32_t result = ControlContainer::Input(x, y, type, flags);
    if (result != 0) {
        // Moves and probes pass over the slider without a decision by the user, so they take no
        // focus.
        if (type != InputEventType::Move && type != InputEventType::Probe)
            TakeFocus();
        return result;
    }
    if (type == InputEventType::KeyDown) {
        const int32_t lower = vertical_ ? kKeyUp : kKeyLeft;
        const int32_t raise = vertical_ ? kKeyDown : kKeyRight;
        // Only keys along the slider's axis step it; the others are left to the caller, for
        // instance to move the focus.
        if (!(flags & (lower | raise)))
            return 0;
        // Up and left step back, down and right forward; if both flags are set, back wins.
        const int32_t answer = Step((flags & lower) ? -1 : 1);
        if (host())
            host()->SetProperty(listenerView(), LiteralName(u"showPanelLocal").get(), nullptr);
        return answer;
    }
    // The releases of all four direction keys are taken, whichever way the slider lies.
    if (type == InputEventType::KeyUp && (flags & kDirectionKeys))
        return kInputTaken;
    return 0;
}

} // namespace quellar
