// A GET through the HTTP client whose sockets play the input as the server's bytes, and after an
// answer a second one, on the connection the first kept when it can. Input: everything the
// "server" sends back.

#include "fuzz/net/ScriptedSocket.h"
#include "kernel/services/Create.h"
#include "net/http/HttpBody.h"
#include "net/interfaces/HttpClientInterface.h"

#include <cstdlib>
#include <new>

using namespace quellar;

namespace {

struct Script {
    const uint8_t* data = nullptr;
    size_t size = 0;
};

Script& CurrentScript()
{
    static Script script;
    return script;
}

ClassInfoInterface* MakeScriptedSocket()
{
    return new (std::nothrow) fuzzing::ScriptedSocket(CurrentScript().data, CurrentScript().size);
}

// The platform's socket replaced by the script for one run.
class SocketOverride {
public:
    SocketOverride()
        : previous_(ProcessServices()->classRegistry().Replace(SocketInterface::kId, 0, &MakeScriptedSocket))
    {
    }
    ~SocketOverride() { ProcessServices()->classRegistry().Replace(SocketInterface::kId, 0, previous_); }
    SocketOverride(const SocketOverride&) = delete;
    SocketOverride& operator=(const SocketOverride&) = delete;

private:
    ClassFactory previous_;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzing::EnsureNetServices();
    CurrentScript() = {data, size};
    const SocketOverride sockets;
    const QuellarPtr<HttpClientInterface> client = Create<HttpClientInterface>();
    const QuellarPtr<HttpClientQueryInterface> query = Create<HttpClientQueryInterface>();
    if (!client || !query || query->SetURL(u"http://127.0.0.1/fuzz") < 0)
        std::abort();
    // A kept connection and a stored cookie go with the second exchange.
    client->SetKeepAlive(1, -1);
    client->SetCookie(u"127.0.0.1", u"a", u"1");
    // Every redirect gets the same script again: two show following one and spending the budget.
    query->SetRedirectBudget(2);
    const ResultCode result = client->Execute(query.get());
    QuellarPtr<> body;
    query->GetBody(body);
    const QuellarPtr<DataBufferInterface> buffer = QueryAs<DataBufferInterface>(body);
    // A failed exchange never delivers a body; a delivered body is never longer than the largest
    // body a reader takes.
    if ((result < 0 && body) || (buffer && buffer->GetDataSize() > http::kLargestBody))
        std::abort();
    // After an answer, what the server sent behind it is the next exchange's on the kept
    // connection, or a new connection plays the script again.
    QuellarPtr<> second;
    if (result >= 0)
        client->Get(second, u"http://127.0.0.1/again", 2);
    QuellarPtr<QuellarUString> cookie;
    client->GetCookie(cookie, u"127.0.0.1", u"a");
    client->Reset();
    return 0;
}
