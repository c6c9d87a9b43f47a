#include "net/rudp/RudpSender.h"

#include "kernel/text/StringBuilder.h"

namespace quellar {

RudpSender::RudpSender(QuellarPtr<SocketInterface> socket)
    : InterfaceView(ownRefBlock())
    , socket_(std::move(socket))
{
}

ResultCode RudpSender::SendTo(const void* data, int32_t length, uint32_t address, int32_t port)
{
    ObjectLock guard(lock());
    if (!data || length < 1 || !socket_)
        return Result::Failed;
    // Every out parameter is given: not every socket takes null for one.
    int32_t writable = 0;
    if (const ResultCode ready = socket_->WaitWritable(&writable); ready != Result::Ok)
        return ready;
    socket_->Connect(address, port, SocketInterface::kTargetOnly, 0);
    int32_t sentBytes = 0;
    const ResultCode sent = socket_->Send(data, length, &sentBytes);
    if (sent >= 0)
        meter_.Add(length, false, NoMediaTime);
    return sent;
}

void RudpSender::Status(QuellarUStringBuilder& out)
{
    ObjectLock guard(lock());
    meter_.Format(out, false);
}

} // namespace quellar
