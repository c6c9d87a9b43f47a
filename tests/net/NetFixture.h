#pragma once

#include "kernel/module/ClassRegistry.h"
#include "kernel/object/ObjectBase.h"
#include "kernel/services/Create.h"
#include "net/NetClasses.h"
#include "net/interfaces/SocketInterface.h"
#include "platform/linux/PlatformClasses.h"
#include "tests/net/FakeXmlTag.h"
#include "tests/support/ServicesFixture.h"

#include "kernel/object/StatusInterfaces.h"

#include <arpa/inet.h>
#include <chrono>
#include <string>
#include <thread>
#include <utility>

namespace quellar::testing {

// A services object with the platform's and this library's classes.
class NetFixture : public ServicesFixture {
protected:
    // The replacement comes after both registrations, so it has the last word on that interface
    // id. A derived fixture that overrides this must call it, or the network classes stay
    // unregistered.
    void BeforeInitialize(ClassRegistry& registry) override
    {
        RegisterPlatformClasses(registry);
        RegisterNetClasses(registry);
        // A recording element in place of the services' one, so the tests read what the cache wrote.
        registry.Replace(XMLTagInterface::kId, 0, &MakeObject<FakeXmlTag>);
    }

    // inet_addr gives the address in network byte order: the bytes 127, 0, 0, 1 in memory, which a
    // little-endian machine reads as 0x0100007F.
    static uint32_t Loopback() { return inet_addr("127.0.0.1"); }

    static QuellarPtr<SocketInterface> NewSocket() { return Create<SocketInterface>(); }

    // Accept on a non-blocking listener, retried until a peer process has connected.
    static ResultCode AcceptWithin(SocketInterface* listener, QuellarPtr<SocketInterface>& out, int timeoutMs)
    {
        // The listener stays non-blocking after the call.
        listener->SetBlocking(0);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        ResultCode result;
        // Accept runs at least once, even with a timeout of 0. `out` must be empty on entry, since
        // a filled one ends the loop after the first try. Any result but NotReady returns at once;
        // a timeout returns NotReady.
        while ((result = listener->Accept(out)) == Result::NotReady && !out
            && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return result;
    }

    // The text comes back as UTF-8, which is code page 65001. An object without the status
    // interface, one without a text and a failed conversion all give an empty string, so a caller
    // cannot tell them apart.
    static std::string StatusText(InterfaceView* object)
    {
        QuellarPtr<QuellarUString> text;
        if (const auto status = QueryAs<StatusTextInterface>(object))
            status->GetStatusText(text);
        QuellarPtr<QuellarString> bytes;
        if (text)
            UString::ToMultiByte(bytes, text->text(), 65001, text->length());
        return bytes ? std::string(bytes->text(), static_cast<size_t>(bytes->length())) : std::string();
    }

    static int64_t MsSince(std::chrono::steady_clock::time_point start)
    {
        // The cast truncates to whole milliseconds: 1.9 ms counts as 1.
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    }

    // A TCP listener on 127.0.0.1 at a port the kernel picks.
    static QuellarPtr<SocketInterface> Listener(int32_t backlog, int32_t* port)
    {
        QuellarPtr<SocketInterface> listener = NewSocket();
        // The two calls report success in opposite ways: Listen with 0, GetAddress with a non-zero
        // value. On failure the result is an empty pointer, and `port` must not be relied on.
        if (!listener || listener->Listen(u"127.0.0.1", 0, backlog) != 0 || !listener->GetAddress(nullptr, port, nullptr))
            return {};
        return listener;
    }
};

// A socket passing every call to `inner_`: a test's spy overrides only the calls it watches.
class ForwardingSocket
    : public ObjectBase
    , public SocketInterface {
public:
    // None of these forwards checks `inner_`, so it has to be set before the first call.
    ResultCode SetTimeout(int32_t ms) override { return inner_->SetTimeout(ms); }
    ResultCode Receive(void* b, int32_t s, int32_t* c, uint32_t* a, int32_t* p) override { return inner_->Receive(b, s, c, a, p); }
    ResultCode Send(const void* b, int32_t s, int32_t* c) override { return inner_->Send(b, s, c); }
    ResultCode Poll(int32_t* available, int32_t immediate) override { return inner_->Poll(available, immediate); }
    ResultCode WaitData(int32_t* available, int32_t ms) override { return inner_->WaitData(available, ms); }
    ResultCode WaitWritable(int32_t* count) override { return inner_->WaitWritable(count); }
    // `inner_` is kept after closing, so later calls still reach the closed socket.
    ResultCode Close() override { return inner_->Close(); }
    ResultCode Connect(uint32_t a, int32_t p, int32_t k, int32_t l) override { return inner_->Connect(a, p, k, l); }
    ResultCode ConnectHost(const char16_t* h, int32_t p, int32_t k, int32_t l) override { return inner_->ConnectHost(h, p, k, l); }
    ResultCode Listen(const char16_t* a, int32_t p, int32_t b) override { return inner_->Listen(a, p, b); }
    // The accepted socket is handed out as the inner one made it, not wrapped, so a spy that wants
    // to watch it must override this.
    ResultCode Accept(QuellarPtr<SocketInterface>& out) override { return inner_->Accept(out); }
    int32_t Option(int32_t w, int32_t v) override { return inner_->Option(w, v); }
    int32_t IsConnected() override { return inner_->IsConnected(); }
    int32_t GetAddress(QuellarPtr<QuellarUString>* t, int32_t* p, int32_t* k) override { return inner_->GetAddress(t, p, k); }
    int32_t JoinMulticast(uint32_t g, uint32_t s) override { return inner_->JoinMulticast(g, s); }
    int32_t LeaveMulticast(uint32_t g, uint32_t s) override { return inner_->LeaveMulticast(g, s); }
    ResultCode SetBlocking(int32_t b) override { return inner_->SetBlocking(b); }
    uint32_t ResolveHost(const char* h) override { return inner_->ResolveHost(h); }
    QuellarPtr<QuellarString>& ResolveToText(QuellarPtr<QuellarString>& out, const char* h) override { return inner_->ResolveToText(out, h); }
    QuellarPtr<QuellarString>& GetHostName(QuellarPtr<QuellarString>& out) override { return inner_->GetHostName(out); }
    // This goes straight to the inner socket's SendGather: a spy that overrides only Send does not
    // see data sent this way.
    ResultCode SendGather(const void* const* b, const int32_t* l, int32_t c) override { return inner_->SendGather(b, l, c); }

protected:
    // SocketInterface is built on the reference block of ObjectBase, which therefore has to stay
    // first in the list of bases. Without an argument, the derived class must fill `inner_`
    // itself.
    explicit ForwardingSocket(QuellarPtr<SocketInterface> inner = {})
        : SocketInterface(ownRefBlock())
        , inner_(std::move(inner))
    {
    }

    QuellarPtr<SocketInterface> inner_;
};

} // namespace quellar::testing
