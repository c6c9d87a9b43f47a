#pragma once

#include "kernel/object/InterfaceView.h"

namespace quellar {

// Interface 161: the device's data connection.
class InetConnectorInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 161;

    // Slot 2: 0 when the destination of `url` can be reached now, -1 otherwise.
    virtual ResultCode Connect(int32_t timeoutMs, const char16_t* url) = 0;
    // Slot 3: 0 while the connection is up, -1 otherwise.
    virtual ResultCode Check() = 0;
    // Slot 4.
    virtual ResultCode Release() = 0;

protected:
    using InterfaceView::InterfaceView;
    ~InetConnectorInterface() = default;
};

} // namespace quellar
