// A request head collected by Feed from a scripted socket until it stops asking for more, then
// the same bytes read whole by Parse. The parsed head, once written, must read back as itself;
// then the client half's setters take the head's own texts and write once more.
// Input: the bytes the "client" sends.

#include "fuzz/net/ScriptedSocket.h"
#include "fuzz/net/WrittenHead.h"
#include "net/http/HttpRequest.h"
#include "net/http/HttpText.h"
#include "net/http/SocketStream.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

using namespace quellar;

namespace {

QuellarPtr<SocketStreamInterface> StreamOver(const uint8_t* data, size_t size)
{
    const QuellarPtr<SocketInterface> socket(new (std::nothrow) fuzzing::ScriptedSocket(data, size));
    QuellarPtr<SocketStreamInterface> stream(new (std::nothrow) SocketStream);
    stream->SetSocket(socket.get());
    return stream;
}

std::u16string TextOf(const QuellarPtr<QuellarUString>& text)
{
    return std::u16string(http::View(text.get()));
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
    const ResultCode result = parsed->Parse(whole.get());
    QuellarPtr<QuellarUString> text;
    const std::u16string path = TextOf(parsed->GetPath(text));
    const std::u16string target = TextOf(parsed->GetTarget(text));
    parsed->GetHostURL(text);
    const std::u16string method = TextOf(parsed->GetMethod(text));
    const std::u16string version = TextOf(parsed->GetVersion(text));
    if (result < 0)
        return 0;

    // What the writer makes of a parsed head (a target gains its leading '/') reads back as
    // the same head.
    if (const QuellarPtr<DataBufferInterface> written = fuzzing::WrittenHead(*parsed)) {
        const QuellarPtr<HttpRequestInterface> copy(new (std::nothrow) HttpRequest);
        if (copy->Parse(written.get()) < 0)
            std::abort();
        const QuellarPtr<DataBufferInterface> again = fuzzing::WrittenHead(*copy);
        if (!again || again->GetDataSize() != written->GetDataSize()
            || std::memcmp(again->GetData(), written->GetData(), static_cast<size_t>(written->GetDataSize())) != 0)
            std::abort();
    }

    // The client half, given the head's own texts.
    QuellarPtr<HttpRequestInterface> clone;
    parsed->Clone(clone);
    if (!clone)
        return 0;
    clone->SetPath(path.c_str());
    clone->SetRange(static_cast<int64_t>(size) - 8, static_cast<int64_t>(target.size()) - 4);
    clone->SetMethod(version.c_str());
    clone->SetVersion(method.c_str());
    fuzzing::WrittenHead(*clone);
    clone->ClearHeaders();
    clone->SetHeader(nullptr);
    fuzzing::WrittenHead(*clone);
    return 0;
}
