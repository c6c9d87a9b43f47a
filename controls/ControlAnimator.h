#pragma once

#include "controls/ControlTexture.h"
#include "kernel/control/AnimationInterface.h"
#include "ui/controls/ContextTween.h"

#include <array>
#include <memory>

namespace quellar {

class ControlAnimator;

// The animator's timeline: a third of a second between its two states, or, with an effect, a
// long run whose ticks only pace the repaints.
class AnimatorTween final : public ContextTween {
public:
    explicit AnimatorTween(ControlAnimator& animator);

    int32_t KeepRunning(uint8_t direction) override;
    void OnFinished(uint8_t direction) override;
    void OnProgress(uint8_t direction, int32_t value) override;

private:
    ControlAnimator& animator_;
};

// The skin's "animator": a texture that moves its picture from a first rectangle to a second and
// cross-fades it into a second picture while other controls run it through the animation view
// (a button does for its highlight). With "effect" it shows a continuously animated picture
// instead: a moving shine or a running progress ramp, driven by the kernel clock.
class ControlAnimator final
    : public ControlTexture
    , public AnimationInterface {
public:
    static constexpr const char* kClassName = "ControlAnimator";
    enum Effect : int32_t { NoEffect = 0, Shine = 1, ProgressBar = 2 };
    // The tween's length between the states, in 100-ns ticks, and the 1/256 scale of progress.
    static constexpr int32_t kStateTicks = 3'333'333;
    static constexpr int32_t kEffectTicks = 1'800'000'000;
    static constexpr int32_t kFull = 256;

    ControlAnimator();

    void Destroy() override { DestroyObject(this); }
    const char* GetClassName() override { return kClassName; }
    InterfaceView* QueryInterface(InterfaceId id) override;

    void SetLayoutFlag(ControlHostInterface* host, uint8_t flag, int32_t all) override;
    ResultCode Paint(CanvasInterface* canvas, int32_t dx, int32_t dy, const Rect* dirty) override;
    ResultCode LoadAttributes(XMLTagInterface* element, SkinParserInterface* parser) override;
    QuellarPtr<ControlInterface>& Clone(QuellarPtr<ControlInterface>& out) override;
    const char16_t* GetTag() override { return u"animator"; }
    QuellarPtr<QuellarSmartArray>& GetWatchedProperties(QuellarPtr<QuellarSmartArray>& out) override;
    Rect* GetContentRect(Rect* out) override;
    ResultCode OnResized(const Rect* newRect, const Rect* oldRect) override;
    ResultCode OnMoved(const Rect* newRect, const Rect* oldRect) override;
    ResultCode OnPropertyChanged(QuellarUString* name, InterfaceView* value) override;
    // Every notification is a timer tick.
    void Notify(int32_t code) override;

    // Animation view.
    ResultCode Run(uint8_t direction) override;
    ResultCode Finish(uint8_t direction) override;

    AnimationInterface* animationView() { return this; }
    AnimatorTween& tween() { return tween_; }
    int32_t effect() const { return effect_; }
    uint32_t color() const { return color_; }
    int32_t progress() const { return progress_; }
    const Rect& rect1() const { return rect1_; }
    const Rect& rect2() const { return rect2_; }
    const QuellarPtr<ImageSurfaceInterface>& image2() const { return image2_; }
    uint8_t blended2() const { return blended2_; }
    // The cross-fade or effect picture of the last paint; null when the paint needed none.
    CanvasInterface* buffer() const { return buffer_.get(); }
    // Where the picture is drawn at the current progress.
    Rect Target() const;

private:
    friend class AnimatorTween;

    ControlAnimator(const ControlAnimator& source);
    ~ControlAnimator() override = default;

    void ConfigureTween();
    void SetProgress(int32_t progress);
    // Gives the buffer the size; false when it cannot.
    bool SizeBuffer(int32_t width, int32_t height);
    // The picture shown between the states; null when it cannot be made.
    ImageSurfaceInterface* CrossFaded(ImageSurfaceInterface& picture);
    // Renders the effect of the picture into the buffer; false when it cannot.
    bool RenderEffect(ImageSurfaceInterface& picture);
    void RenderShine(ImageSurfaceInterface& picture);
    void RenderProgressBar(ImageSurfaceInterface& picture);
    // Draws the shown picture for the target rectangle by the mode.
    ResultCode DrawShown(CanvasInterface& canvas, ImageSurfaceInterface& shown, int32_t blend, const Rect& target,
        int32_t dx, int32_t dy);

    AnimatorTween tween_ {*this};
    ControlAnchor topLeft1_ {0, 0, 256, 256};
    ControlAnchor topLeft2_ {0, 0, 256, 256};
    ControlAnchor bottomRight1_ {0, 0, 256, 256};
    ControlAnchor bottomRight2_ {0, 0, 256, 256};
    // The shine's bell curve, made on first use and dropped with the effect's memory.
    std::unique_ptr<std::array<int32_t, 256>> bell_;
    int32_t effect_ = NoEffect;
    Rect rect1_ {0, 0, 0, 0};
    Rect rect2_ {0, 0, 0, 0};
    uint32_t color_ = 0xFFFFFFFF;
    QuellarPtr<CanvasInterface> buffer_;
    int32_t progress_ = 0;
    uint8_t blended2_ = 0;
    QuellarPtr<ImageSurfaceInterface> image2_;
};

} // namespace quellar
