// A response head read through the socket stream from a scripted socket, then every getter.
// Input: the bytes the "server" sends.

#include "fuzz/net/ScriptedSocket.h"
#include "net/http/HttpResponse.h"
#include "net/http/SocketStream.h"

#include <new>

using namespace quellar;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzing::EnsureNetServices();
    const QuellarPtr<SocketInterface> socket(new (std::nothrow) fuzzing::ScriptedSocket(data, size));
    const QuellarPtr<SocketStreamInterface> stream(new (std::nothrow) SocketStream);
    const QuellarPtr<HttpResponseInterface> response(new (std::nothrow) HttpResponse);
    stream->SetSocket(socket.get());
    stream->SetReadAhead(SocketStreamInterface::kDefaultReadAhead);
    // A stalled stream answers -16; the script ends in -4, so this loop is bounded.
    ResultCode result;
    while ((result = response->ReadFrom(stream.get())) == Result::NotReady) { }
    (void)result;
    response->GetContentLength();
    response->IsChunked();
    QuellarPtr<QuellarUString> text;
    QuellarPtr<HttpHeaderInterface> header;
    if (response->GetHeader(header))
        header->GetParameter(text, u"Content-Type", u"charset");
    response->GetPragmaDirective(text, u"no-cache");
    response->GetPragmaDirective(text, u"x");
    response->Dump(text);
    response->GetReason(text);
    response->GetLocation(text);
    return 0;
}
