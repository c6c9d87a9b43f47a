// A request head collected by Feed from a scripted socket until it stops asking for more, then
// the same bytes read whole by Parse. Input: the bytes the "client" sends.

#include "fuzz/net/ScriptedSocket.h"
#include "net/http/HttpRequest.h"
#include "net/http/SocketStream.h"

#include <new>

using namespace quellar;

namespace {

QuellarPtr<SocketStreamInterface> StreamOver(const uint8_t* data, size_t size)
{
    const QuellarPtr<SocketInterface> socket(new (std::nothrow) fuzzing::ScriptedSocket(data, size));
    QuellarPtr<SocketStreamInterface> stream(new (std::nothrow) SocketStream);
    stream->SetSocket(socket.get());
    return stream;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzing::EnsureNetServices();
    const QuellarPtr<HttpRequestInterface> request(new (std::nothrow) HttpRequest);
    const QuellarPtr<SocketStreamInterface> fed = StreamOver(data, size);
    // Every 14 consumed a -16 or a byte of the script, which ends in -4.
    while (request->Feed(fed.get()) == Result::PartialRead) { }
    const QuellarPtr<SocketStreamInterface> whole = StreamOver(data, size);
    const QuellarPtr<HttpRequestInterface> parsed(new (std::nothrow) HttpRequest);
    parsed->Parse(whole.get());
    QuellarPtr<QuellarUString> text;
    parsed->GetPath(text);
    parsed->GetTarget(text);
    parsed->GetHostURL(text);
    return 0;
}
