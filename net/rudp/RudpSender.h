#pragma once

#include "kernel/meter/ThroughputMeter.h"
#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "net/interfaces/DatagramBatchInterface.h"
#include "net/interfaces/SocketInterface.h"

namespace quellar {

class QuellarUStringBuilder;

// Sends the datagrams of every connection that shares one UDP socket, and measures them ("gout"
// of a listener's status). A socket with a batch view takes each batch in one call, from any
// number of connections at once; the object's lock guards the meter and the one-by-one sends.
class RudpSender final
    : public LockableObjectBase
    , public InterfaceView {
public:
    explicit RudpSender(QuellarPtr<SocketInterface> socket);

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        return id == kAnyInterfaceId ? static_cast<InterfaceView*>(this) : nullptr;
    }

    using Datagram = DatagramBatchInterface::Outgoing;

    // -1 without data or socket; -23 while the socket cannot take the datagram at once (it left
    // nothing); else the send's result.
    ResultCode SendTo(const void* data, int32_t length, uint32_t address, int32_t port);
    // As SendTo for `count` datagrams in order, with one choice of target:
    // the result of the first that did not leave, else 0; `sent` counts those that left.
    ResultCode SendEach(const Datagram* datagrams, int32_t count, uint32_t address, int32_t port, int32_t* sent);
    void Status(QuellarUStringBuilder& out);

private:
    ResultCode SendOneByOne(const Datagram* datagrams, int32_t count, uint32_t address, int32_t port, int32_t* sent);

    QuellarPtr<SocketInterface> socket_;
    QuellarPtr<DatagramBatchInterface> batch_;
    ThroughputMeter meter_;
};

} // namespace quellar
