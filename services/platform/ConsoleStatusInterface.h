#pragma once

#include "kernel/object/InterfaceView.h"
#include "kernel/string/QuellarString.h"

namespace quellar {

// Interface 9401: one line for the user who started the client from a terminal, at each state
// they wait for (logging in, logged in, the catalogue, playback) and at each fault with its
// reason. The application host answers it; a line never holds a secret.
class ConsoleStatusInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 9401;

    // Writes the line unless the run is quiet; always 0.
    virtual ResultCode Report(const QuellarUString* line) = 0;

protected:
    using InterfaceView::InterfaceView;
    ~ConsoleStatusInterface() = default;
};

} // namespace quellar
