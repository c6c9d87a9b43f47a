#include "controls/ControlGlider.h"

#include <cstdlib>
#include <new>

namespace quellar {

namespace {

constexpr int32_t kHeld = 1;
// Filled moves are this many pixels apart (as a shift).
constexpr int32_t kStepShift = 3;
// Jumps of fewer steps need no filling; jumps of more are taken for a new touch, not a slide.
constexpr int64_t kMinSteps = 2;
constexpr int64_t kMaxSteps = 99;
// Filled positions are computed in 1/256 pixel.
constexpr int32_t kFractionShift = 8;

} // namespace

int32_t ControlGlider::Input(int32_t x, int32_t y, int32_t type, int32_t flags)
{
    if (type == InputEventType::Cancel) {
        hasLast_ = false;
        return Dispatch(x, y, type, flags);
    }
    const bool heldPress = type == InputEventType::Press && (flags & kHeld) != 0;
    if (type != InputEventType::Move && !heldPress)
        return Dispatch(x, y, type, flags);
    if (!hasLast_ || heldPress) {
        hasLast_ = true;
        lastX_ = x;
        lastY_ = y;
    }
    if (type == InputEventType::Move) {
        const int64_t dx = int64_t {x} - lastX_;
        const int64_t dy = int64_t {y} - lastY_;
        const int64_t steps = (std::llabs(dx) + std::llabs(dy)) >> kStepShift;
        if (steps >= kMinSteps && steps <= kMaxSteps) {
            // Both deltas are below 800 pixels here, so the fixed-point values fit.
            const int32_t stepX = static_cast<int32_t>(dx * (1 << kFractionShift) / steps);
            const int32_t stepY = static_cast<int32_t>(dy * (1 << kFractionShift) / steps);
            int32_t px = lastX_ * (1 << kFractionShift);
            int32_t py = lastY_ * (1 << kFractionShift);
            for (int64_t i = 1; i < steps; ++i) {
                px += stepX;
                py += stepY;
                Dispatch(px >> kFractionShift, py >> kFractionShift, InputEventType::Move, flags);
            }
        }
        lastX_ = x;
        lastY_ = y;
    }
    return Dispatch(x, y, type, flags);
}

int32_t ControlGlider::Dispatch(int32_t x, int32_t y, int32_t type, int32_t flags)
{
    const QuellarPtr<ControlInterface> held = captured();
    if (!held || type != InputEventType::Move || (flags & kHeld) == 0)
        return ControlBody::Input(x, y, type, flags);
    const QuellarPtr<ControlInterface> under = ChildUnder(x, y);
    if (under && under != held) {
        // The captured child hears a cancel; the child under the finger takes over the capture
        // when it takes the move.
        ReleaseCapture();
        if (const int32_t answer = ControlBody::Input(x, y, type, flags))
            return answer;
    }
    return ControlBody::Input(x, y, type, flags);
}

QuellarPtr<ControlInterface> ControlGlider::ChildUnder(int32_t x, int32_t y)
{
    QuellarPtr<QuellarSmartArray> children;
    GetChildren(children);
    for (int32_t index = children ? children->Count() - 1 : -1; index >= 0; --index) {
        QuellarPtr<> held;
        const auto child = QueryAs<ControlInterface>(children->GetAt(held, index));
        Rect r {};
        if (child && child->GetRect(&r) && x >= r.left && x < r.right && y >= r.top && y < r.bottom)
            return child;
    }
    return nullptr;
}

QuellarPtr<ControlInterface>& ControlGlider::Clone(QuellarPtr<ControlInterface>& out)
{
    auto* copy = new (std::nothrow) ControlGlider(*this);
    out = QuellarPtr<ControlInterface>(copy ? copy->controlView() : nullptr);
    return out;
}

} // namespace quellar
