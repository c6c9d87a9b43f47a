#include "net/rudp/RudpReceiver.h"

#include <algorithm>
#include <new>

namespace quellar {

RudpReceiver::RudpReceiver(int32_t slotBytes)
{
    Allocate(kBatch, slotBytes);
    datagrams_.reserve(kBatch);
}

void RudpReceiver::Allocate(int32_t slots, int32_t slotBytes)
{
    storage_.reset(new (std::nothrow) uint8_t[static_cast<size_t>(slotBytes) * static_cast<size_t>(slots)]);
    slotBytes_ = storage_ ? slotBytes : 0;
    slotCount_ = storage_ ? slots : 0;
    for (size_t i = 0; i < slots_.size(); ++i) {
        slots_[i] = {};
        if (storage_ && i < static_cast<size_t>(slots)) {
            slots_[i].buffer = storage_.get() + i * static_cast<size_t>(slotBytes);
            slots_[i].capacity = slotBytes;
        }
    }
}

ResultCode RudpReceiver::Take(SocketInterface& socket, int32_t* count)
{
    *count = 0;
    slotsFilled_ = 0;
    datagrams_.clear();
    // The socket's own view, valid while the caller holds the socket.
    auto* batch = static_cast<DatagramBatchInterface*>(socket.QueryInterface(DatagramBatchInterface::kId));
    if (batch && asked_ != &socket)
        Coalesce(socket, *batch);
    if (!storage_)
        return Result::Failed;
    // A socket that does not coalesce may leave the field as it was.
    for (Incoming& slot : slots_)
        slot.segment = 0;
    const ResultCode result = batch ? batch->ReceiveBatch(slots_.data(), slotCount_, &slotsFilled_) : TakeOneByOne(socket);
    if (result != Result::Ok)
        return result;
    Split(slotsFilled_);
    *count = static_cast<int32_t>(datagrams_.size());
    return Result::Ok;
}

void RudpReceiver::Coalesce(SocketInterface& socket, DatagramBatchInterface& batch)
{
    asked_ = &socket;
    if (slotBytes_ >= DatagramBatchInterface::kCoalescedBytes) {
        batch.CoalesceReceived();
        return;
    }
    // Room first: a run coalesced into a smaller slot would be lost whole.
    const int32_t before = slotBytes_;
    Allocate(kCoalescedSlots, DatagramBatchInterface::kCoalescedBytes);
    if (storage_ && batch.CoalesceReceived() == Result::Ok)
        return;
    Allocate(kBatch, before);
}

void RudpReceiver::Split(int32_t slots)
{
    for (int32_t i = 0; i < slots; ++i) {
        const Incoming& slot = slots_[static_cast<size_t>(i)];
        const auto* data = static_cast<const uint8_t*>(slot.buffer);
        // Every piece but the last is `segment` long; a slot of one datagram has no segment.
        const int32_t piece = slot.segment > 0 ? slot.segment : slot.length;
        for (int32_t offset = 0; offset < slot.length; offset += piece)
            datagrams_.push_back({data + offset, std::min(piece, slot.length - offset), slot.address, slot.port});
    }
}

ResultCode RudpReceiver::TakeOneByOne(SocketInterface& socket)
{
    for (int32_t i = 0; i < slotCount_; ++i) {
        Incoming& slot = slots_[static_cast<size_t>(i)];
        slot.length = 0;
        const ResultCode received = socket.Receive(slot.buffer, slot.capacity, &slot.length, &slot.address, &slot.port);
        if (received == NetResult::DatagramTooLarge) {
            slot.length = -1;
        } else if (received < 0) {
            // What came before the failure is handed over; the failure shows on the next call.
            return slotsFilled_ > 0 ? Result::Ok : received;
        }
        ++slotsFilled_;
    }
    return Result::Ok;
}

} // namespace quellar
