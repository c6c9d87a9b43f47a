#pragma once

#include "kernel/thread/WorkerPoolInterface.h"
#include "net/interfaces/SocketInterface.h"

namespace quellar {

class RudpSender;

// Interface 173: the reliable-UDP socket. Slots 2-22 are the socket interface (148/146), so the
// HTTP code takes either transport; a write is one message. Slots 23-35 follow.
class ReliableUdpSocketInterface : public SocketInterface {
public:
    static constexpr InterfaceId kId = 173;

    // Slot 23: the 13 connection parameters.
    virtual ResultCode GetParameters(uint32_t* words) = 0;
    // Slot 24.
    virtual ResultCode SetParameters(const uint32_t* words) = 0;
    // Slot 25: the largest message one datagram carries.
    virtual int32_t MaxMessagePayload() = 0;
    // Slot 26: the address to bind and to name in the handshake records.
    virtual ResultCode SetLocalAddress(uint32_t address) = 0;
    // Slot 27: 0 leaves the adaptive window and round-trip estimate on.
    virtual ResultCode SetWindowAndRoundTrip(int32_t fixedWindow, int32_t fixedRoundTripMs) = 0;
    // Slot 28: one message; -23 while the window or queue is full, -6 when not connected.
    virtual ResultCode SendMessage(const void* data, int32_t length, int32_t reliable) = 0;
    // Slot 29: the next message's length and the message numbers skipped before it.
    virtual ResultCode PeekMessage(int32_t* length, int32_t* skipped) = 0;
    // Slot 30: `length` holds the destination's room on entry (a longer message answers -5 and
    // stays), the message's length on return.
    virtual ResultCode ReadMessage(void* destination, int32_t* length, int32_t* skipped) = 0;
    // Slot 31.
    virtual ResultCode GetPeer(uint32_t* address, int32_t* port) = 0;
    // Slot 32: the dead-host cache entry this connection counts under.
    virtual ResultCode SetHostKey(const char16_t* host) = 0;
    // Slot 33: one received datagram from `address`:`port`; `loss` grows by the datagrams lost.
    virtual ResultCode OnDatagram(const void* data, int32_t length, uint32_t address, int32_t port, int32_t* loss) = 0;
    // Slot 34: makes this socket a listener's connection for the peer of `record` (88 bytes).
    virtual ResultCode InitAccepted(SocketInterface* udp, const uint8_t* record, RudpSender* sender,
        WorkerPoolInterface* pool) = 0;
    // Slot 35: 1 when only one reference to the socket exists.
    virtual int32_t IsHeldOnlyByOwner() = 0;

protected:
    using SocketInterface::SocketInterface;
    ~ReliableUdpSocketInterface() = default;
};

} // namespace quellar
