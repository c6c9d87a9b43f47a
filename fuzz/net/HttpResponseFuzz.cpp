// A response head read through the socket stream from a scripted socket, then every getter; the
// head written out again must read back the same, and the server half's setters take the texts
// the head brought (a file name, a Location, a cookie) and write once more.
// Input: the bytes the "server" sends.

#include "fuzz/net/ScriptedSocket.h"
#include "fuzz/net/WrittenHead.h"
#include "kernel/container/QuellarSmartArray.h"
#include "kernel/stream/DataBufferInterface.h"
#include "net/http/HttpResponse.h"
#include "net/http/HttpText.h"
#include "net/http/SocketStream.h"

#include <cstdlib>
#include <new>
#include <string>

using namespace quellar;

namespace {

std::u16string TextOf(const QuellarPtr<QuellarUString>& text)
{
    return std::u16string(http::View(text.get()));
}

std::u16string DumpOf(HttpResponseInterface& response)
{
    QuellarPtr<QuellarUString> dump;
    return TextOf(response.Dump(dump));
}

// The head as WriteTo writes it, read back by a fresh response; null when it cannot be written.
QuellarPtr<HttpResponseInterface> WrittenAndReadBack(HttpResponseInterface& response)
{
    const QuellarPtr<DataBufferInterface> written = fuzzing::WrittenHead(response);
    if (!written)
        return {};
    const QuellarPtr<HttpResponseInterface> copy(new (std::nothrow) HttpResponse);
    if (copy->ReadFrom(written.get()) < 0)
        std::abort();
    return copy;
}

// The first field's name and value, as the setters' arguments.
void FirstField(HttpHeaderInterface& header, std::u16string& name, std::u16string& value)
{
    QuellarPtr<QuellarSmartArray> names;
    QuellarPtr<QuellarSmartArray> values;
    header.GetNames(names);
    header.GetValues(values);
    if (!names || !values || names->Count() < 1 || values->Count() < 1)
        return;
    QuellarPtr<> object;
    name = TextOf(QueryAs<QuellarUString>(names->GetAt(object, 0)));
    value = TextOf(QueryAs<QuellarUString>(values->GetAt(object, 0)));
}

} // namespace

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
    const int64_t length = response->GetContentLength();
    response->IsChunked();
    QuellarPtr<QuellarUString> text;
    QuellarPtr<HttpHeaderInterface> header;
    if (response->GetHeader(header))
        header->GetParameter(text, u"Content-Type", u"charset");
    response->GetPragmaDirective(text, u"no-cache");
    response->GetPragmaDirective(text, u"x");
    response->GetReason(text);
    const std::u16string location = TextOf(response->GetLocation(text));
    const std::u16string type = TextOf(response->GetContentType(text));
    if (result < 0 || !header)
        return 0;

    // What was read is written back unchanged.
    if (const QuellarPtr<HttpResponseInterface> copy = WrittenAndReadBack(*response)) {
        if (copy->GetStatus() != response->GetStatus() || DumpOf(*copy) != DumpOf(*response))
            std::abort();
    }

    // The server half, given the head's own texts.
    std::u16string name;
    std::u16string value;
    FirstField(*header, name, value);
    QuellarPtr<HttpHeaderInterface> fields;
    header->Clone(fields);
    response->SetContentTypeFor(type.c_str());
    response->SetAttachment(value.c_str());
    response->Redirect(location.c_str());
    response->SetCookie(name.c_str(), value.c_str(), location.c_str(), length);
    response->SetCookie(name.c_str(), nullptr, nullptr, 0);
    response->SetMaxAge(static_cast<int32_t>(length));
    response->SetNoCache();
    response->SetTag(static_cast<uint32_t>(length));
    response->GetTag();
    header->AddNew(name.c_str(), value.c_str());
    header->Remove(name.c_str());
    WrittenAndReadBack(*response);
    if (fields)
        response->SetHeader(fields.get());
    return 0;
}
