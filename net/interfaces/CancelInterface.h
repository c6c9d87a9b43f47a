#pragma once

#include "kernel/object/InterfaceView.h"

namespace quellar {

// Interface 12: stops what an object is waiting for, from any thread.
class CancelInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 12;

    virtual ResultCode Cancel() = 0;

protected:
    using InterfaceView::InterfaceView;
    ~CancelInterface() = default;
};

} // namespace quellar
