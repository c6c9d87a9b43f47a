#pragma once

#include "kernel/geometry/CanvasInterfaces.h"
#include "kernel/object/QuellarPtr.h"

#include <cstdint>

namespace quellar {

// Interface 407: an animation between two states that other controls start and reverse (a
// button highlights its animator with it).
class AnimationInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 407;

    // Animates towards the second state (1) or the first (0); a running animation turns where
    // it stands.
    virtual ResultCode Run(uint8_t direction) = 0;    // 2
    // Stops at once in that direction's end state.
    virtual ResultCode Finish(uint8_t direction) = 0; // 3

protected:
    using InterfaceView::InterfaceView;
    ~AnimationInterface() = default;
};

// Interface 408: a transition between two snapshots of a list's content that the list hands to
// its animator and lets it paint while it runs. It begins with the operations of 407, which a
// transition need not honour; lists call only its own.
class TransitionInterface : public AnimationInterface {
public:
    static constexpr InterfaceId kId = 408;

    // Starts a transition between two faces, each shown from its source rectangle in the screen
    // rectangles rect1 and rect2, in front of the ground picture (optional): direction 1 (any
    // nonzero value) from the first face to the second, 0 from the second to the first. Both faces
    // and the face rectangles must be given (the ground's only with a ground): otherwise -1 and
    // nothing starts.
    virtual ResultCode BeginTransition(ImageSurfaceInterface* ground, const Rect* groundSource,
        ImageSurfaceInterface* face1, const Rect* face1Source, ImageSurfaceInterface* face2,
        const Rect* face2Source, const Rect* rect1, const Rect* rect2, uint8_t direction)
        = 0;                                                                                    // 4
    // Ends a running transition at once.
    virtual ResultCode StopTransition() = 0;                                                    // 5
    // Paints the transition's frame just inside rect; 1 when there is no frame to paint.
    virtual int32_t DrawFrame(CanvasInterface* canvas, int32_t dx, int32_t dy, const Rect* dirty,
        const Rect* rect)
        = 0;                                                                                    // 6
    // Collects an area whose live content changed during the transition (null: nothing).
    virtual ResultCode AddDirtyRect(const Rect* rect) = 0;                                      // 7
    // The collected area, which starts anew as empty.
    virtual Rect* TakeDirtyRect(Rect* out) = 0;                                                 // 8
    // 1 when a scroll of the live content is taken care of by the transition, -1 when not.
    virtual int32_t QueryScroll(const Rect* source, const Rect* target) = 0;                    // 9
    // The face that ends in front, into which the owner renders its live content meanwhile.
    virtual QuellarPtr<ImageSurfaceInterface>& GetTargetPicture(QuellarPtr<ImageSurfaceInterface>& out) = 0; // 10
    virtual int32_t IsRunning() = 0;                                                            // 11

protected:
    using AnimationInterface::AnimationInterface;
    ~TransitionInterface() = default;
};

} // namespace quellar
