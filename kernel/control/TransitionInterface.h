#pragma once

#include "kernel/control/AnimationInterface.h"
#include "kernel/geometry/Geometry.h"
#include "kernel/object/QuellarPtr.h"

#include <cstdint>

namespace quellar {

class CanvasInterface;

// Interface 408: a control that plays a picture transition for its owner (a list whose content
// changes): the owner hands it a picture of the old and of the new content, lets it draw frames
// and, while it runs, renders its live content into the picture that ends in front.
class TransitionInterface : public AnimationInterface {
public:
    static constexpr InterfaceId kId = 408;

    // Both face pictures must be given; the rectangles are where the first and second face stand.
    virtual ResultCode BeginTransition(InterfaceView* ground, const Rect* groundSource, InterfaceView* first,
        const Rect* firstSource, InterfaceView* second, const Rect* secondSource, const Rect* firstRect,
        const Rect* secondRect, int32_t direction)
        = 0;                                                                                         // 4
    // Ends a running transition at once.
    virtual ResultCode StopTransition() = 0;                                                         // 5
    // Draws the border frame just inside rect: 1 when there is none to draw.
    virtual ResultCode DrawFrame(CanvasInterface* canvas, int32_t dx, int32_t dy, const Rect* dirty,
        const Rect* rect)
        = 0;                                                                                         // 6
    // Collects the owner's invalidations while a transition runs; a null rectangle is ignored.
    virtual void AddDirtyRect(const Rect* rect) = 0;                                                 // 7
    // The collected area, which is emptied.
    virtual Rect* TakeDirtyRect(Rect* out) = 0;                                                      // 8
    // The answer to a child's pixel move while a transition runs: 1 when there is a target picture.
    virtual ResultCode QueryScroll(const Rect* source, const Rect* target) = 0;                      // 9
    // The picture the owner renders its live content into.
    virtual QuellarPtr<>& GetTargetPicture(QuellarPtr<>& out) = 0;                                   // 10
    virtual int32_t IsRunning() = 0;                                                                 // 11

protected:
    using AnimationInterface::AnimationInterface;
    ~TransitionInterface() = default;
};

} // namespace quellar
