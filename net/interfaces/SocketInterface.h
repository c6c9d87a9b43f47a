#pragma once

#include "kernel/object/QuellarPtr.h"
#include "kernel/string/QuellarString.h"

#include <cstdint>

namespace quellar {

// Results the network layer adds to the common ones.
namespace NetResult {
constexpr ResultCode Reset = -6;            // reset, refused, cancelled or any other socket failure
constexpr ResultCode DatagramTooLarge = -12; // the datagram did not fit and was discarded
constexpr ResultCode PeerRefused = -20;      // refused by the dead-host cache
constexpr ResultCode DataReady = 19;         // bytes are waiting to be read
} // namespace NetResult

// Interfaces 148 and 146: the one TCP/UDP socket of the platform. Addresses are IPv4 in network
// byte order (as in_addr.s_addr), ports in host order. Operation n is vtable slot n.
class SocketInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 148;
    static constexpr InterfaceId kAlternateId = 146;

    // Connect kinds.
    static constexpr int32_t kTcp = 0;
    static constexpr int32_t kUdp = 1;
    // Only sets the destination of later UDP sends.
    static constexpr int32_t kTargetOnly = 2;
    // Ties an open UDP socket to its one peer: the destination of later sends and the only
    // source taken; the peer's host refusing it (nothing listens on the port) ends a later
    // receive with -6.
    static constexpr int32_t kPeerOnly = 3;

    // Slot 2: the time-out of later waits.
    virtual ResultCode SetTimeout(int32_t ms) = 0;
    // Slot 3: 0 with data, -16 with nothing waiting (non-blocking UDP), -4 at the end of a TCP
    // stream, -12 for a discarded oversized datagram. The sender's address and port for UDP.
    virtual ResultCode Receive(void* buffer, int32_t size, int32_t* count, uint32_t* address, int32_t* port) = 0;
    // Slot 4.
    virtual ResultCode Send(const void* buffer, int32_t size, int32_t* count) = 0;
    // Slot 5: 19 with data waiting (its amount in `available`), -16 nothing yet, -4 peer closed.
    virtual ResultCode Poll(int32_t* available, int32_t immediate) = 0;
    // Slot 6: as Poll with a time-out of `ms`.
    virtual ResultCode WaitData(int32_t* available, int32_t ms) = 0;
    // Slot 7: 0 (count 1) when a send can leave now, -23 (count 0) when the whole seconds of the
    // time-out ran out first, -11 without a socket.
    virtual ResultCode WaitWritable(int32_t* count) = 0;
    // Slot 8.
    virtual ResultCode Close() = 0;
    // Slot 9: kind kTcp, kUdp, kTargetOnly or kPeerOnly; a UDP socket without a local port binds any port.
    virtual ResultCode Connect(uint32_t address, int32_t port, int32_t kind, int32_t localPort) = 0;
    // Slot 10: resolves the host and connects, consulting and feeding the dead-host cache.
    virtual ResultCode ConnectHost(const char16_t* host, int32_t port, int32_t kind, int32_t localPort) = 0;
    // Slot 11: a backlog of -1 asks for the largest.
    virtual ResultCode Listen(const char16_t* address, int32_t port, int32_t backlog) = 0;
    // Slot 12: -16 when no connection is pending or the dead-host cache refused the peer.
    virtual ResultCode Accept(QuellarPtr<SocketInterface>& out) = 0;
    // Slot 13: 0/1 read/set SO_SNDBUF, 2/3 SO_RCVBUF, 4/5 raise them to at least `value`.
    virtual int32_t Option(int32_t which, int32_t value) = 0;
    // Slot 14: 1 while connected (always for UDP).
    virtual int32_t IsConnected() = 0;
    // Slot 15: 1 when answered; any out parameter may be null.
    virtual int32_t GetAddress(QuellarPtr<QuellarUString>* text, int32_t* port, int32_t* kind) = 0;
    // Slots 16 and 17: 1 on success or for a group outside 224.0.1.0-239.255.255.255, else 0.
    virtual int32_t JoinMulticast(uint32_t group, uint32_t source) = 0;
    virtual int32_t LeaveMulticast(uint32_t group, uint32_t source) = 0;
    // Slot 18: 0 makes reads and waits return at once.
    virtual ResultCode SetBlocking(int32_t blocking) = 0;
    // Slot 19: the address, 0 when the host is unknown or the socket was cancelled.
    virtual uint32_t ResolveHost(const char* host) = 0;
    // Slot 20: the dotted text of the host's first address, or null.
    virtual QuellarPtr<QuellarString>& ResolveToText(QuellarPtr<QuellarString>& out, const char* host) = 0;
    // Slot 21.
    virtual QuellarPtr<QuellarString>& GetHostName(QuellarPtr<QuellarString>& out) = 0;
    // Slot 22: UDP only; the pieces leave as one datagram.
    virtual ResultCode SendGather(const void* const* buffers, const int32_t* lengths, int32_t count) = 0;

protected:
    using InterfaceView::InterfaceView;
    ~SocketInterface() = default;
};

} // namespace quellar
