#pragma once

#include "kernel/memory/QuellarMemBlock.h"
#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "net/interfaces/HttpInterfaces.h"

#include <deque>

namespace quellar {

// Pipelined HTTP/1.1 over one TCP connection: requests leave as the socket takes them and
// responses are taken oldest ticket first. The caller drives it with Pump; nothing blocks.
class HttpSession final
    : public LockableObjectBase
    , public HttpSessionInterface
    , public ClassInfoView<"HttpSession", HttpSessionInterface::kId> {
public:
    HttpSession();

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    QuellarPtr<>& GetOrigin(QuellarPtr<>& out) override;
    ResultCode Open(const char16_t* url, int32_t reconnect) override;
    int32_t IsSameServer(const char16_t* url) override;
    int32_t Send(HttpRequestInterface* request) override;
    ResultCode TakeResponse(int32_t ticket, QuellarPtr<HttpResponseInterface>& out) override;
    QuellarPtr<SocketStreamInterface>& GetBodyStream(QuellarPtr<SocketStreamInterface>& out, int32_t ticket) override;
    ResultCode Finish(int32_t ticket) override;
    ResultCode Pump() override;
    int32_t IsAlive() override;

    int32_t state() const { return state_; }

private:
    struct Queued {
        int32_t ticket;
        QuellarPtr<HttpRequestInterface> request;
    };
    // What a locked operation lets go, released after the lock.
    struct Dropped {
        QuellarPtr<SocketInterface> socket;
        QuellarPtr<SocketStreamInterface> stream;
        QuellarPtr<HttpResponseInterface> response;
    };

    ResultCode ConnectLocked(Dropped& dropped);
    ResultCode ReconnectLocked(Dropped& dropped);
    void DropConnectionLocked(Dropped& dropped, int32_t state);
    ResultCode SendOutgoingLocked();
    ResultCode ReadHeadLocked();
    // 0 with the head parsed (state 3); 14 after an interim head, which is dropped because the
    // final one follows; -1 for a 101.
    ResultCode FinishHeadLocked();
    bool IsOldestLocked(int32_t ticket) const { return !queue_.empty() && queue_.front().ticket == ticket; }
    ResultCode QueueBytesLocked(HttpRequestInterface* request);

    int32_t reconnect_ = 0;
    QuellarPtr<QuellarUString> host_;
    int32_t port_ = 80;
    QuellarPtr<SocketInterface> socket_;
    QuellarPtr<SocketStreamInterface> stream_;
    int32_t nextTicket_ = 0;
    std::deque<Queued> queue_;
    QuellarMemBlock outgoing_;
    QuellarMemBlock head_;
    QuellarPtr<HttpResponseInterface> response_;
    int32_t lineChars_ = 0;
    int32_t state_ = New;
};

} // namespace quellar
