#pragma once

#include "kernel/object/ResultCode.h"
#include "kernel/string/QuellarString.h"

namespace quellar {

// Interface 36: the application host's main view, through which the program entry runs the
// whole user interface.
class HostMainInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 36;

    // Runs until the window has closed (at once in a second instance). 0 after a normal close; a
    // negative result when the window or the application could not be made; a positive one is
    // the process's exit code (a failed input script).
    virtual ResultCode Run(QuellarUString* commandLine) = 0;

protected:
    using InterfaceView::InterfaceView;
    ~HostMainInterface() = default;
};

} // namespace quellar
