#include "net/rudp/RudpSender.h"

#include "kernel/text/StringBuilder.h"

namespace quellar {

RudpSender::RudpSender(QuellarPtr<SocketInterface> socket)
    : InterfaceView(ownRefBlock())
    , socket_(std::move(socket))
    , batch_(QueryAs<DatagramBatchInterface>(socket_))
{
}

ResultCode RudpSender::SendTo(const void* data, int32_t length, uint32_t address, int32_t port)
{
    const Datagram datagram {data, length};
    int32_t sent = 0;
    return SendEach(&datagram, 1, address, port, &sent);
}

ResultCode RudpSender::SendEach(const Datagram* datagrams, int32_t count, uint32_t address, int32_t port, int32_t* sent)
{
    *sent = 0;
    if (!datagrams || count < 1 || !socket_)
        return Result::Failed;
    // The datagrams in front of the first empty one still leave.
    int32_t valid = 0;
    while (valid < count && datagrams[valid].data && datagrams[valid].length > 0)
        ++valid;
    ResultCode result = Result::Ok;
    if (valid > 0) {
        // No wait for room first: the socket does not block, and a datagram that finds no room
        // says so by leaving nothing, at the cost of no extra system call per batch.
        if (batch_) {
            // A batch names its target and the system takes each datagram whole, so the
            // connections sharing a listener's socket send at once: on loopback a send also
            // delivers, and one at a time they would queue behind each other's deliveries.
            result = batch_->SendBatch(datagrams, valid, address, port, sent);
        } else {
            ObjectLock guard(lock());
            result = SendOneByOne(datagrams, valid, address, port, sent);
        }
        ObjectLock guard(lock());
        for (int32_t i = 0; i < *sent; ++i)
            meter_.Add(datagrams[i].length, false, NoMediaTime);
    }
    if (result < 0)
        return result;
    return valid < count ? Result::Failed : Result::Ok;
}

ResultCode RudpSender::SendOneByOne(const Datagram* datagrams, int32_t count, uint32_t address, int32_t port, int32_t* sent)
{
    socket_->Connect(address, port, SocketInterface::kTargetOnly, 0);
    for (; *sent < count; ++*sent) {
        const Datagram& datagram = datagrams[*sent];
        // Every out parameter is given: not every socket takes null for one.
        int32_t sentBytes = 0;
        const ResultCode result = socket_->Send(datagram.data, datagram.length, &sentBytes);
        if (result < 0)
            return result;
        if (sentBytes < datagram.length)
            return Result::TimedOut;
    }
    return Result::Ok;
}

void RudpSender::Status(QuellarUStringBuilder& out)
{
    ObjectLock guard(lock());
    meter_.Format(out, false);
}

} // namespace quellar
