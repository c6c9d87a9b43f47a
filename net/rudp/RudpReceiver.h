#pragma once

#include "net/interfaces/DatagramBatchInterface.h"
#include "net/interfaces/SocketInterface.h"

#include <array>
#include <memory>

namespace quellar {

// The datagrams a reader thread takes off its UDP socket per wake: as many as wait, up to a
// batch, in one call through the socket's batch view where it has one, else one Receive each.
// Only the reader uses it.
class RudpReceiver {
public:
    using Incoming = DatagramBatchInterface::Incoming;

    static constexpr int32_t kBatch = 32;

    // A datagram longer than `slotBytes` is discarded.
    explicit RudpReceiver(int32_t slotBytes);
    RudpReceiver(const RudpReceiver&) = delete;
    RudpReceiver& operator=(const RudpReceiver&) = delete;

    // 0 with `count` datagrams taken (at least one; a slot whose length is below 1 holds none),
    // -16 with nothing waiting, else the socket's failure.
    ResultCode Take(SocketInterface& socket, int32_t* count);
    const Incoming& operator[](int32_t index) const { return slots_[static_cast<size_t>(index)]; }

private:
    ResultCode TakeOneByOne(SocketInterface& socket, int32_t* count);

    std::unique_ptr<uint8_t[]> storage_;
    std::array<Incoming, kBatch> slots_ {};
};

} // namespace quellar
