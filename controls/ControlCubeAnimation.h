#pragma once

#include "kernel/control/AnimationInterface.h"
#include "ui/controls/ContextTween.h"
#include "ui/controls/MobileGlyphPosition.h"

namespace quellar {

class ControlCubeAnimation;

// The cube's timeline: the transition's length, ticked by the 30-ms timer; whatever ends a run
// lets go of the pictures.
class CubeTween final : public ContextTween {
public:
    explicit CubeTween(ControlCubeAnimation& cube);

    int32_t KeepRunning(uint8_t direction) override;
    void OnFinished(uint8_t direction) override;
    void OnProgress(uint8_t direction, int32_t value) override;

private:
    ControlCubeAnimation& cube_;
};

// The skin's "cube": a list's transition shown as a box turning a quarter turn about its
// horizontal axis, in perspective, in front of a ground picture that recedes. The list hands it
// snapshots of its old and new content through the transition view and lets it paint while it
// runs; otherwise it draws nothing (its Paint answers 1 so that the list paints itself).
class ControlCubeAnimation final
    : public MobileGlyphPosition
    , public TransitionInterface {
public:
    static constexpr const char* kClassName = "ControlCubeAnimation";

    ControlCubeAnimation();

    void Destroy() override { DestroyObject(this); }
    const char* GetClassName() override { return kClassName; }
    InterfaceView* QueryInterface(InterfaceId id) override;

    int32_t Input(int32_t x, int32_t y, int32_t type, int32_t flags) override;
    ResultCode Paint(CanvasInterface* canvas, int32_t dx, int32_t dy, const Rect* dirty) override;
    int32_t IsTransparentIn(const Rect* rect) override;
    ResultCode LoadAttributes(XMLTagInterface* element, SkinParserInterface* parser) override;
    QuellarPtr<ControlInterface>& Clone(QuellarPtr<ControlInterface>& out) override;
    const char16_t* GetTag() override { return u"cube"; }
    QuellarPtr<QuellarSmartArray>& GetWatchedProperties(QuellarPtr<QuellarSmartArray>& out) override;
    Rect* GetContentRect(Rect* out) override;
    // Every notification is a timer tick.
    void Notify(int32_t code) override;

    // Transition view; the animation operations do nothing on a cube.
    ResultCode Run(uint8_t direction) override;
    ResultCode Finish(uint8_t direction) override;
    ResultCode BeginTransition(ImageSurfaceInterface* ground, const Rect* groundSource, ImageSurfaceInterface* face1,
        const Rect* face1Source, ImageSurfaceInterface* face2, const Rect* face2Source, const Rect* rect1,
        const Rect* rect2, uint8_t direction) override;
    ResultCode StopTransition() override;
    int32_t DrawFrame(CanvasInterface* canvas, int32_t dx, int32_t dy, const Rect* dirty, const Rect* rect) override;
    ResultCode AddDirtyRect(const Rect* rect) override;
    Rect* TakeDirtyRect(Rect* out) override;
    int32_t QueryScroll(const Rect* source, const Rect* target) override;
    QuellarPtr<ImageSurfaceInterface>& GetTargetPicture(QuellarPtr<ImageSurfaceInterface>& out) override;
    int32_t IsRunning() override { return tween_.running(); }

    TransitionInterface* transitionView() { return this; }
    CubeTween& tween() { return tween_; }
    int32_t eyeDeep() const { return eyeDeep_; }
    int32_t groundMove() const { return groundMove_; }
    int32_t duration() const { return duration_; }
    int32_t elapsed() const { return elapsed_; }
    uint32_t backgroundColor() const { return backgroundColor_; }
    uint32_t borderColor() const { return borderColor_; }
    int32_t borderSize() const { return borderSize_; }
    const Rect& rect1() const { return rect1_; }
    const Rect& rect2() const { return rect2_; }

private:
    friend class CubeTween;

    ControlCubeAnimation(const ControlCubeAnimation& source);
    ~ControlCubeAnimation() override = default;

    // Sets the tween to the transition's length; a running transition stops.
    void ConfigureTween();
    void ReleasePictures();
    // The ground picture shrinking into the distance, and the background around it.
    void PaintGround(CanvasInterface& canvas, int32_t dx, int32_t dy, int32_t t);
    void PaintBox(CanvasInterface& canvas, int32_t dx, int32_t dy, int32_t t);

    CubeTween tween_ {*this};
    int32_t eyeDeep_ = 0;
    int32_t groundMove_ = 0;
    int32_t duration_ = 2000;
    int32_t elapsed_ = 0;
    uint8_t direction_ = 0;
    QuellarPtr<ImageSurfaceInterface> ground_;
    QuellarPtr<ImageSurfaceInterface> face1_;
    QuellarPtr<ImageSurfaceInterface> face2_;
    Rect groundSource_ {0, 0, 0, 0};
    Rect face1Source_ {0, 0, 0, 0};
    Rect face2Source_ {0, 0, 0, 0};
    Rect rect1_ {0, 0, 0, 0};
    Rect rect2_ {0, 0, 0, 0};
    Rect pendingRect_ {0, 0, 0, 0};
    uint32_t backgroundColor_ = 0xFF000000;
    uint32_t borderColor_ = 0xFF000000;
    int32_t borderSize_ = 0;
};

} // namespace quellar
