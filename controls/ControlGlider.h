#pragma once

#include "controls/ControlBody.h"

namespace quellar {

// The skin's "glider": a body over which a held finger slides from child to child. A held move
// that reaches another child hands the capture to it, and a long jump between two moves is
// filled with moves 8 pixels apart, so that no child along the way is skipped.
class ControlGlider final : public ControlBody {
public:
    static constexpr const char* kClassName = "ControlGlider";

    ControlGlider() = default;

    const char* GetClassName() override { return kClassName; }
    int32_t Input(int32_t x, int32_t y, int32_t type, int32_t flags) override;
    QuellarPtr<ControlInterface>& Clone(QuellarPtr<ControlInterface>& out) override;
    const char16_t* GetTag() override { return u"glider"; }

private:
    // A copy starts without a last position.
    ControlGlider(const ControlGlider& source)
        : ControlBody(source)
    {
    }

    // The container's dispatch, with the capture handed to the child under a held move.
    int32_t Dispatch(int32_t x, int32_t y, int32_t type, int32_t flags);
    QuellarPtr<ControlInterface> ChildUnder(int32_t x, int32_t y);

    bool hasLast_ = false;
    int32_t lastX_ = 0;
    int32_t lastY_ = 0;
};

} // namespace quellar
