#pragma once

#include "kernel/object/InterfaceView.h"

#include <cstdint>

namespace quellar {

class SocketInterface;
class XMLTagInterface;

// Interface 160: which peers failed and may not be tried for a while, and how many connections
// each accepted peer holds. Keys are the host text, ":port" when the port is not 0, and "(udp)"
// for UDP peers; "(udp)" alone stands for every UDP peer.
class DeadHostsCacheInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 160;

    // Slot 2: bans the key for `ms` (the default ban when below 1).
    virtual ResultCode ReportFailure(const char16_t* host, int32_t port, int32_t udp, int32_t ms) = 0;
    // Slot 3: lifts the key's ban.
    virtual ResultCode Forgive(const char16_t* host, int32_t port, int32_t udp) = 0;
    // Slot 4: 1 allowed, 0 banned.
    virtual int32_t IsAllowed(const char16_t* host, int32_t port, int32_t udp) = 0;
    // Slot 5.
    virtual ResultCode SetDefaultBan(int32_t ms) = 0;
    // Slots 6 and 7: hosts that no connection limit refuses.
    virtual ResultCode AddWhite(const char16_t* host) = 0;
    virtual ResultCode RemoveWhite(const char16_t* host) = 0;
    // Slot 8: limits of 0 or less are off; the ban length is in 100 ns ticks.
    virtual ResultCode SetLimits(int32_t perHost, int32_t perMinute, uint32_t banLow, int32_t banHigh) = 0;
    // Slot 9: 0 accepted, -20 refused, -1 without a host.
    virtual ResultCode RegisterConnection(const char16_t* host) = 0;
    // Slot 10: 1, or -1 for an unknown or missing host.
    virtual ResultCode ReleaseConnection(const char16_t* host) = 0;
    // Slot 11: keeps a refused socket until its peer is done; -1 without a socket.
    virtual ResultCode AddGarbage(const char16_t* host, SocketInterface* socket) = 0;
    // Slot 12: mode 1 lists banned hosts, 2 every host; -1 without an element.
    virtual ResultCode WriteStatistics(XMLTagInterface* element, int32_t mode) = 0;

protected:
    using InterfaceView::InterfaceView;
    ~DeadHostsCacheInterface() = default;
};

} // namespace quellar
