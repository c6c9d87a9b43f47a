#pragma once

#include "kernel/object/InterfaceView.h"

#include <cstdint>

namespace quellar {

// Interface 9403: UDP datagrams by the batch, beside the socket's one datagram per call. On a
// fast link the system call, not the bytes, is most of what a datagram costs. A UDP socket may
// answer it; a caller that finds no such view sends and receives one datagram per call.
class DatagramBatchInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 9403;
    // What a slot must hold while the socket coalesces: the largest IPv4 UDP payload, rounded up.
    static constexpr int32_t kCoalescedBytes = 65'536;

    struct Outgoing {
        const void* data;
        int32_t length;
    };
    struct Incoming {
        // Filled by the caller.
        void* buffer;
        int32_t capacity;
        // Filled by the socket: the datagram's length, or -1 for one longer than `capacity`,
        // which was discarded whole rather than handed over cut; and its sender.
        int32_t length;
        uint32_t address;
        int32_t port;
        // Filled by a socket that coalesces: when the slot holds several datagrams of one sender
        // back to back, the length of each but the last (which may be shorter); else 0.
        int32_t segment;
    };

    // Slot 2: sends `count` datagrams in order to one target (address in network byte order,
    // port in host order) without waiting. `sent` counts those that left whole; 0 when all left,
    // -23 when the socket took no more at once (nothing of the next one left), -6 once cancelled,
    // -11 without a socket.
    virtual ResultCode SendBatch(const Outgoing* datagrams, int32_t count, uint32_t address, int32_t port,
        int32_t* sent) = 0;
    // Slot 3: takes up to `count` datagrams that wait, without waiting for more. 0 with
    // `received` of them (at least one), -16 with nothing waiting, else as SocketInterface's
    // Receive.
    virtual ResultCode ReceiveBatch(Incoming* datagrams, int32_t count, int32_t* received) = 0;
    // Slot 4: from now on a receive may hand datagrams of one sender that arrived together in one
    // slot (see Incoming::segment): one call and one copy for a run the sender sent as one. Every
    // slot handed to ReceiveBatch must then hold kCoalescedBytes. 0 once it does, -2 where the
    // socket or the system cannot.
    virtual ResultCode CoalesceReceived() = 0;

protected:
    using InterfaceView::InterfaceView;
    ~DatagramBatchInterface() = default;
};

} // namespace quellar
