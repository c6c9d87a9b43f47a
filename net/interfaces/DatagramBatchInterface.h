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

protected:
    using InterfaceView::InterfaceView;
    ~DatagramBatchInterface() = default;
};

} // namespace quellar
