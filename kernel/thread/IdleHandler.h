#pragma once

#include "kernel/object/InterfaceView.h"

namespace quellar {

// What QuellarServices::RegisterIdleHandler expects of the view it is given: its first operation
// is called without arguments on the kernel thread at most every 4 s, and its result ignored.
// Handlers guard their own state.
class IdleHandlerInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 11;

    virtual int32_t OnIdle() = 0;

protected:
    using InterfaceView::InterfaceView;
    ~IdleHandlerInterface() = default;
};

} // namespace quellar
