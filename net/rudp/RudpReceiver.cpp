#include "net/rudp/RudpReceiver.h"

#include <new>

namespace quellar {

RudpReceiver::RudpReceiver(int32_t slotBytes)
    : storage_(new (std::nothrow) uint8_t[static_cast<size_t>(slotBytes) * kBatch])
{
    for (size_t i = 0; i < slots_.size(); ++i) {
        slots_[i].buffer = storage_ ? storage_.get() + i * static_cast<size_t>(slotBytes) : nullptr;
        slots_[i].capacity = storage_ ? slotBytes : 0;
    }
}

ResultCode RudpReceiver::Take(SocketInterface& socket, int32_t* count)
{
    *count = 0;
    if (!storage_)
        return Result::Failed;
    // The socket's own view, valid while the caller holds the socket.
    if (auto* batch = static_cast<DatagramBatchInterface*>(socket.QueryInterface(DatagramBatchInterface::kId)))
        return batch->ReceiveBatch(slots_.data(), kBatch, count);
    return TakeOneByOne(socket, count);
}

ResultCode RudpReceiver::TakeOneByOne(SocketInterface& socket, int32_t* count)
{
    for (Incoming& slot : slots_) {
        slot.length = 0;
        const ResultCode received = socket.Receive(slot.buffer, slot.capacity, &slot.length, &slot.address, &slot.port);
        if (received == NetResult::DatagramTooLarge) {
            slot.length = -1;
        } else if (received < 0) {
            // What came before the failure is handed over; the failure shows on the next call.
            return *count > 0 ? Result::Ok : received;
        }
        ++*count;
    }
    return Result::Ok;
}

} // namespace quellar
