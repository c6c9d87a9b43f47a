#pragma once

#include "kernel/meter/ThroughputMeter.h"
#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "net/interfaces/SocketInterface.h"

namespace quellar {

class QuellarUStringBuilder;

// Sends the datagrams of every connection that shares one UDP socket, and measures them ("gout"
// of a listener's status).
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

    // -1 without data or socket; the socket's -23 while it cannot take a datagram at once;
    // else the send's result.
    ResultCode SendTo(const void* data, int32_t length, uint32_t address, int32_t port);
    void Status(QuellarUStringBuilder& out);

private:
    QuellarPtr<SocketInterface> socket_;
    ThroughputMeter meter_;
};

} // namespace quellar
