#pragma once

#include "kernel/object/QuellarPtr.h"

namespace quellar {

// What network users hand the keeper to test the data connection unless configured otherwise: any
// reliably reachable HTTP address will do.
inline constexpr const char16_t* kDefaultProbeUrl = u"http://example.com/";

// Interface 158: one network user's hold on the data connection. Destroying it releases it.
class ConnectionHoldInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 158;

    // Slot 2: 0 while the connection is up, -1 otherwise.
    virtual ResultCode Status() = 0;
    // Slot 3: brings the connection up for `probeUrl` unless it is; 0 when it is up.
    virtual ResultCode Connect(int32_t timeoutMs, const char16_t* probeUrl) = 0;
    // Slot 4: 0.
    virtual ResultCode Release() = 0;

protected:
    using InterfaceView::InterfaceView;
    ~ConnectionHoldInterface() = default;
};

// Interface 159: the process-wide keeper of the data connection (a shared instance).
class ConnectionKeeperInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 159;

    // Slot 2: a new hold, not yet counted as a user of the connection.
    virtual QuellarPtr<ConnectionHoldInterface>& Acquire(QuellarPtr<ConnectionHoldInterface>& out) = 0;

protected:
    using InterfaceView::InterfaceView;
    ~ConnectionKeeperInterface() = default;
};

} // namespace quellar
