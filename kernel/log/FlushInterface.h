#pragma once

#include "kernel/object/InterfaceView.h"

namespace quellar {

// Interface 71: pushes pending output out (of a stream, a writer or the log).
class FlushInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 71;

    virtual ResultCode Flush() = 0;

protected:
    using InterfaceView::InterfaceView;
    ~FlushInterface() = default;
};

} // namespace quellar
