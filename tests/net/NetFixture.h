#pragma once

#include "kernel/module/ClassRegistry.h"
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

namespace quellar::testing {

// A services object with the platform's and this library's classes.
class NetFixture : public ServicesFixture {
protected:
    void BeforeInitialize(ClassRegistry& registry) override
    {
        RegisterPlatformClasses(registry);
        RegisterNetClasses(registry);
        // A recording element in place of the services' one, so the tests read what the cache wrote.
        registry.Replace(XMLTagInterface::kId, 0, &MakeObject<FakeXmlTag>);
    }

    static uint32_t Loopback() { return inet_addr("127.0.0.1"); }

    static QuellarPtr<SocketInterface> NewSocket() { return Create<SocketInterface>(); }

    // Accept on a non-blocking listener, retried until a peer process has connected.
    static ResultCode AcceptWithin(SocketInterface* listener, QuellarPtr<SocketInterface>& out, int timeoutMs)
    {
        listener->SetBlocking(0);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        ResultCode result;
        while ((result = listener->Accept(out)) == Result::NotReady && !out
            && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return result;
    }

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
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    }

    // A TCP listener on 127.0.0.1 at a port the kernel picks.
    static QuellarPtr<SocketInterface> Listener(int32_t backlog, int32_t* port)
    {
        QuellarPtr<SocketInterface> listener = NewSocket();
        if (!listener || listener->Listen(u"127.0.0.1", 0, backlog) != 0 || !listener->GetAddress(nullptr, port, nullptr))
            return {};
        return listener;
    }
};

} // namespace quellar::testing
