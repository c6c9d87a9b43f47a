#pragma once

#include "net/interfaces/DatagramBatchInterface.h"
#include "net/interfaces/SocketInterface.h"

#include <array>
#include <memory>
#include <vector>

namespace quellar {

// The datagrams a reader thread takes off its UDP socket per wake: as many as wait, up to a
// batch, in one call through the socket's batch view where it has one, else one Receive each.
// A socket that can hands a sender's run of datagrams in one slot, which is split here by its
// segment size. Only the reader uses it.
class RudpReceiver {
public:
    using Incoming = DatagramBatchInterface::Incoming;

    // A datagram taken, valid until the next Take.
    struct Datagram {
        const uint8_t* data;
        int32_t length;
        uint32_t address;
        int32_t port;
    };

    static constexpr int32_t kBatch = 32;
    // Slots while the socket coalesces: each holds a run of datagrams, and the storage stays
    // that of kBatch slots of the largest datagram rather than growing fourfold, as the pages of
    // a fresh connection's storage cost a fault each when first written.
    static constexpr int32_t kCoalescedSlots = 8;

    // A datagram longer than `slotBytes` is discarded.
    explicit RudpReceiver(int32_t slotBytes);
    RudpReceiver(const RudpReceiver&) = delete;
    RudpReceiver& operator=(const RudpReceiver&) = delete;

    // 0 with `count` datagrams taken (none when every one that waited was discarded), -16 with
    // nothing waiting, else the socket's failure.
    ResultCode Take(SocketInterface& socket, int32_t* count);
    const Datagram& operator[](int32_t index) const { return datagrams_[static_cast<size_t>(index)]; }
    // Whether the last Take left a slot empty, so took everything that waited.
    bool TookAll() const { return slotsFilled_ < slotCount_; }

private:
    // Asks a socket it has not asked before to coalesce, giving every slot room for that first.
    void Coalesce(SocketInterface& socket, DatagramBatchInterface& batch);
    void Allocate(int32_t slots, int32_t slotBytes);
    ResultCode TakeOneByOne(SocketInterface& socket);
    // The datagrams of the first `slots` slots.
    void Split(int32_t slots);

    std::unique_ptr<uint8_t[]> storage_;
    int32_t slotBytes_ = 0;
    int32_t slotCount_ = 0;
    std::array<Incoming, kBatch> slots_ {};
    int32_t slotsFilled_ = 0;
    const SocketInterface* asked_ = nullptr;
    std::vector<Datagram> datagrams_;
};

} // namespace quellar
