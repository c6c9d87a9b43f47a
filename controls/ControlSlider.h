#pragma once

#include "kernel/arith/Ticks.h"
#include "kernel/control/FocusInterfaces.h"
#include "kernel/control/ScrollBarInterface.h"
#include "kernel/value/BoxedValues.h"
#include "ui/controls/ControlContainer.h"
#include "ui/controls/ControlFocusGroup.h"
#include "ui/controls/ContextTween.h"

namespace quellar {

class ControlSlider;

// The slider's key focus: its parts light up together with it.
class SliderFocusItem final : public EmbeddedFocusItem<FocusItemInterface> {
public:
    explicit SliderFocusItem(ControlSlider& slider);

    ResultCode OnFocus(int32_t animate) override;
    ResultCode OnBlur() override;
    int32_t CanFocus() override;

private:
    ControlSlider& slider_;
};

// The slider's movements: linear steps and kinetic glides. A stopped movement stays where it is;
// only a movement that runs out reaches its end (KeepRunning).
class SliderTween final : public ContextTween {
public:
    explicit SliderTween(ControlSlider& slider);

    int32_t KeepRunning(uint8_t direction) override;
    void OnStopped(uint8_t, uint8_t) override { }
    void OnProgress(uint8_t direction, int32_t value) override;

private:
    ControlSlider& slider_;
};

// The skin's "slider": a position of 0 to range - 1 shown by five parts (start arrow, the track
// before and after the thumb, end arrow, thumb). It is a value slider or, in scroll-bar mode, the
// bar of a scrolling container, whose thumb then shows the visible share ("weight"). It follows
// the drag of its thumb, steps with its arrows, bodies and keys, and moves on its own: linear
// steps, or in kinetic mode decelerating glides after a flick, bouncing at the ends on request.
// Positions travel as the name followed by ".position"; a deferred slider publishes a temporary
// position while dragged and commits it on release.
class ControlSlider final
    : public ControlContainer
    , public ScrollBarInterface {
public:
    static constexpr const char* kClassName = "ControlSlider";
    // Children by index.
    static constexpr int32_t kStartArrow = 0;
    static constexpr int32_t kStartBody = 1;
    static constexpr int32_t kEndBody = 2;
    static constexpr int32_t kEndArrow = 3;
    static constexpr int32_t kThumb = 4;
    // A linear step's duration.
    static constexpr int32_t kStepTicks = 3'333'333;
    static constexpr int32_t kStepMs = 333;
    // Its movements run on the animation timer (tick flag 1).
    static constexpr int32_t kTimerId = ContextTween::kFastTimer;

    struct Movement {
        int32_t durationMs = 0;
        int32_t deceleration = 0;
        int32_t from = 0;
        int32_t to = 0;
    };

    ControlSlider();

    void Destroy() override { DestroyObject(this); }
    const char* GetClassName() override { return kClassName; }
    InterfaceView* QueryInterface(InterfaceId id) override;

    // ControlInterface
    int32_t Input(int32_t x, int32_t y, int32_t type, int32_t flags) override;
    ResultCode SetHost(ControlHostInterface* host) override;
    ResultCode Paint(CanvasInterface* canvas, int32_t dx, int32_t dy, const Rect* dirty) override;
    ResultCode LoadAttributes(XMLTagInterface* element, SkinParserInterface* parser) override;
    QuellarPtr<ControlInterface>& Clone(QuellarPtr<ControlInterface>& out) override;
    const char16_t* GetTag() override { return u"slider"; }
    QuellarPtr<QuellarSmartArray>& GetWatchedProperties(QuellarPtr<QuellarSmartArray>& out) override;
    ResultCode OnResized(const Rect* newRect, const Rect* oldRect) override;
    // The parts are placed by the slider, never by their own anchors.
    int32_t AttachHost(ControlHostInterface* host) override;
    ResultCode Layout(const Rect* rect) override;
    void OnNameChanged() override;
    ResultCode SetLocalProperty(InterfaceView* sender, QuellarUString* name, InterfaceView* value) override;
    ResultCode OnPropertyChanged(QuellarUString* name, InterfaceView* value) override;
    void Notify(int32_t code) override;

    // The thumb's drag and release.
    ResultCode DragChild(ControlInterface* child, const Rect* rect) override;
    ResultCode DropChild(ControlInterface* child, const Rect* rect) override;

    // ScrollBarInterface
    int32_t IsMoving() override { return tween_.running(); }
    ResultCode Stop() override;
    int32_t GetCurrentPosition() override;
    int32_t IsArrowsOnly() override { return arrowsOnly_ != 0 ? 1 : 0; }

    // Clamps the positions, lays the parts out, repaints what changed and, with publish, sets the
    // position at the host.
    void Refresh(int32_t publish);
    // The pixel offset of position p on a track of length pixels for count positions.
    int32_t PixelOffset(int32_t p, int32_t length, int32_t count) const;
    void LayoutParts(const Rect& rect);
    // Places the position at an offset in pixels from the track start.
    void SetPositionFromPixels(int32_t dx, int32_t dy, int32_t keepSettled);
    // A page forwards (1) or backwards (-1); the key answer.
    int32_t Step(int32_t direction);
    void StartImpulse(int32_t from, int32_t velocity, bool gesture);
    void StartGlide(int32_t from, int32_t to, bool gesture);
    void AnimateTo(int32_t from, int32_t to, bool linear, bool gesture);

    int32_t position() const { return position_; }
    int32_t settledPosition() const { return settled_; }
    int32_t range() const { return range_; }
    int32_t weight() const { return weight_; }
    uint8_t sliding() const { return sliding_; }
    uint8_t disabled() const { return disabled_; }
    uint8_t vertical() const { return vertical_; }
    const Movement& movement() const { return movement_; }
    SliderFocusItem& focusItem() { return focusItem_; }
    SliderTween& tween() { return tween_; }

private:
    friend class SliderFocusItem;
    friend class SliderTween;

    ControlSlider(const ControlSlider& source);

    // The acceleration parameter: "dynamicA" / 4, at least 1.
    int32_t Acceleration() const;
    // The thumb length of scroll-bar mode that is not drawn: the weight's share of the range.
    int32_t Hidden() const { return scrollbar_ ? weight_ : 0; }
    QuellarPtr<ControlInterface> Part(int32_t index);
    // A part's rectangle and preferred length along the slider's axis, as if horizontal.
    Rect AlongAxis(const Rect& r) const;
    int32_t PrefLength(ControlInterface* part) const;
    int32_t Inverted(int32_t p) const { return inverted_ ? range_ - p - 1 : p; }
    int32_t GlidePosition(int64_t elapsed) const;
    void ClampPositions();
    void TakeSnapshot() { snapshot_ = visibleRect(); }
    void StepBy(int32_t delta);
    void SetSliding(uint8_t on);
    void Publish(QuellarUString* name, int32_t value);
    void PublishPosition();
    void TakeFocus();
    void SetDisabled(InterfaceView* value);
    // The end of a movement that ran out: nonzero when another one follows.
    int32_t EndMovement();
    void ProgressTo(int64_t elapsed);
    bool IsThumb(ControlInterface* child);

    SliderFocusItem focusItem_{*this};
    SliderTween tween_{*this};
    int32_t position_ = 0;
    int32_t settled_ = 0;
    int32_t weight_ = 25;
    int32_t range_ = 100;
    int32_t step_ = 10;
    int32_t digitization_ = 0;
    int32_t dynamicA_ = 100;
    uint8_t deferred_ = 0;
    uint8_t vertical_ = 1;
    int32_t arrowsOnly_ = 0;
    uint8_t scrollbar_ = 0;
    int32_t repeatStep_ = 0;
    uint8_t inverted_ = 0;
    uint8_t accelerated_ = 0;
    int32_t dynamicPositionStart_ = -1;
    Rect snapshot_{0, 0, 0, 0};
    uint8_t disabled_ = 0;
    QuellarPtr<QuellarInt> number_;
    QuellarPtr<QuellarUString> positionName_;
    QuellarPtr<QuellarUString> tempPositionName_;
    QuellarPtr<QuellarUString> deferredPositionName_;
    QuellarPtr<QuellarUString> slidingName_;
    uint8_t glider_ = 0;
    uint8_t sliding_ = 0;
    uint8_t tapping_ = 0;
    uint8_t iphone_ = 0;
    uint8_t linear_ = 0;
    uint8_t reflection_ = 0;
    uint8_t animation_ = 0;
    Ticks lastDragTime_ = 0;
    Ticks lastDragInterval_ = 0;
    Point lastDragPoint_{0, 0};
    Point dragDelta_{0, 0};
    Point dragDeltaPositions_{0, 0};
    Movement movement_;
};

} // namespace quellar
