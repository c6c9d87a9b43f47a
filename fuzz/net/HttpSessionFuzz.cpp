// A pipelined session whose connection is a scripted socket: two requests, then Pump until the
// session ends or both are answered, taking each response and reading its body as it comes. An
// input of odd length lets the session reconnect when the script ends: the new connection plays
// it again and the unanswered requests go out again. Input: the bytes the "server" sends.

#include "fuzz/net/ScriptedSocket.h"
#include "net/http/HttpRequest.h"
#include "net/http/HttpSession.h"

#include <algorithm>
#include <new>

using namespace quellar;

namespace {

struct Script {
    const uint8_t* data = nullptr;
    size_t size = 0;
    // Connections made for this input: the first, then one per reconnect.
    int32_t connections = 0;
};

Script& CurrentScript()
{
    static Script script;
    return script;
}

ClassInfoInterface* MakeScriptedSocket()
{
    ++CurrentScript().connections;
    return new (std::nothrow) fuzzing::ScriptedSocket(CurrentScript().data, CurrentScript().size);
}

void UseScriptedSockets(ClassRegistry& registry)
{
    registry.Replace(SocketInterface::kId, 0, &MakeScriptedSocket);
}

// A script that never completes both answers is played this often at most.
constexpr int32_t kMostConnections = 3;

// Far more than a script of any size needs: each pump takes at least one step of it.
constexpr int32_t kMostPumps = 1 << 20;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzing::EnsureNetServices(&UseScriptedSockets);
    CurrentScript() = {data, size, 0};
    HttpSession* session = new (std::nothrow) HttpSession;
    const QuellarPtr<HttpSessionInterface> held(session);
    if (!session || session->Open(u"http://fuzz.invalid/", static_cast<int32_t>(size & 1)) < 0)
        return 0;
    session->IsSameServer(u"http://fuzz.invalid:80/b");
    QuellarPtr<> origin;
    session->GetOrigin(origin);
    const QuellarPtr<HttpRequestInterface> request(new (std::nothrow) HttpRequest);
    request->SetTarget(u"/a");
    int32_t oldest = session->Send(request.get());
    const int32_t last = session->Send(request.get());
    // Once both are finished nothing is waited for: a head nobody asked for stays unread.
    for (int32_t pump = 0; pump < kMostPumps && session->IsAlive() && oldest <= last
         && CurrentScript().connections <= kMostConnections;
         ++pump) {
        session->Pump();
        QuellarPtr<HttpResponseInterface> response;
        if (session->TakeResponse(oldest, response) != Result::Ok && session->state() != HttpSession::HeadParsed)
            continue;
        QuellarPtr<SocketStreamInterface> body;
        session->GetBodyStream(body, oldest);
        if (body) {
            const int64_t length = response ? std::min<int64_t>(response->GetContentLength(), 1 << 16) : 0;
            uint8_t chunk[512];
            for (int64_t left = length; left > 0;) {
                int32_t count = 0;
                const ResultCode read = body->Read(chunk, static_cast<int32_t>(std::min<int64_t>(left, sizeof chunk)), &count);
                left -= count;
                if (read < 0 && read != Result::NotReady)
                    break;
                if (count == 0 && read == Result::PartialRead)
                    break;
            }
        }
        if (session->Finish(oldest) == Result::Ok)
            ++oldest;
    }
    return 0;
}
