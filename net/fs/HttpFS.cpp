/*
 * Opens HTTP URLs as read or write streams. Open picks the route by scheme: a query run through
 * the shared client, whose response body becomes the stream, or a seek stream that opens the URL
 * itself. Create wraps the client in an upload writer. Neither reports a code: a refused URL or a
 * failed step leaves the out pointer null. The client is made once, in the constructor.
 */
#include "net/fs/HttpFS.h"

#include "kernel/services/Create.h"
#include "net/fs/HttpAsyncReader.h"
#include "net/fs/HttpUploadWriter.h"
#include "net/interfaces/HttpSeekStreamInterface.h"

#include <array>
#include <new>
#include <string_view>

namespace quellar {

namespace {

constexpr std::array<std::u16string_view, 2> kQuerySchemes{u"http://", u"httpudp://"};
constexpr std::array<std::u16string_view, 3> kSeekSchemes{u"httpo://", u"httpu://", u"httpt://"};

// The view borrows the string's characters and must not outlive `url`.
std::u16string_view TextOf(const QuellarUString& url)
{
    return {url.text(), static_cast<size_t>(url.length())};
}

template<size_t N>
bool HasScheme(std::u16string_view url, const std::array<std::u16string_view, N>& schemes)
{
    for (const std::u16string_view scheme : schemes) {
        if (url.starts_with(scheme))
            return true;
    }
    return false;
}

} // namespace

HttpFS::HttpFS()
    : FileSystemDriverInterface(ownRefBlock())
    , FileOpenInterface(ownRefBlock())
    , FileCreateInterface(ownRefBlock())
    , HttpClientSessionInterface(ownRefBlock())
    , ClassInfoView(ownRefBlock())
{
    // A failed creation leaves client_ null and the driver alive: OpenQuery and Create then answer
    // null, while seek streams, which do not use this client, can still be opened.
    if (!CreateIfEmpty(client_))
        return;
    // Idle connections stay for reuse; the sender gets two workers and no cap on its queue.
    client_->SetKeepAlive(1, -1);
    client_->ConfigureSender(2, -1);
}

InterfaceView* HttpFS::QueryInterface(InterfaceId id)
{
    switch (id) {
    case FileSystemDriverInterface::kId:
    case kAnyInterfaceId:
        return static_cast<FileSystemDriverInterface*>(this);
    case FileOpenInterface::kId:
        return static_cast<FileOpenInterface*>(this);
    case FileCreateInterface::kId:
        return static_cast<FileCreateInterface*>(this);
    case HttpClientSessionInterface::kId:
        return static_cast<HttpClientSessionInterface*>(this);
    default:
        return AnswerClassInfo(id);
    }
}

ResultCode HttpFS::Accepts(const QuellarUString* url)
{
    if (!url)
        return Result::InvalidArgument;
    const std::u16string_view text = TextOf(*url);
    return HasScheme(text, kQuerySchemes) || HasScheme(text, kSeekSchemes) ? Result::Ok : Result::NotThisDriver;
}

QuellarPtr<ReadStreamInterface>& HttpFS::Open(QuellarPtr<ReadStreamInterface>& out, const QuellarUString* url,
    int32_t mode)
{
    // Cleared first, so that every early return hands back null and not the stream the caller
    // passed in.
    out = nullptr;
    if (!url)
        return out;
    if (HasScheme(TextOf(*url), kQuerySchemes))
        out = OpenQuery(*url, mode);
    else if (HasScheme(TextOf(*url), kSeekSchemes))
        out = OpenSeekStream(*url, mode);
    return out;
}

QuellarPtr<ReadStreamInterface> HttpFS::OpenQuery(const QuellarUString& url, int32_t mode)
{
    const QuellarPtr<HttpClientQueryInterface> query = quellar::Create<HttpClientQueryInterface>();
    if (!client_ || !query || query->SetURL(url.text()) < 0)
        return {};
    if (mode & kNoWait) {
        HttpAsyncReader* made = new (std::nothrow) HttpAsyncReader(*client_, *query);
        // The pointer owns the reader before Start, when its request may begin to run. If the
        // allocation failed, both are null and Start is skipped.
        const QuellarPtr<ReadStreamInterface> reader(made);
        if (made)
            made->Start();
        return reader;
    }
    if (client_->Execute(query.get()) < 0)
        return {};
    QuellarPtr<HttpResponseInterface> response;
    query->GetResponse(response);
    // Without a response the status is 0, which kOnlySuccess refuses like any other outside 200 to
    // 299: 204 / 100 is 2 and passes, 404 / 100 is 4 and does not. Without that bit the body of a
    // 404 is returned as the stream.
    const uint32_t status = response ? response->GetStatus() : 0;
    if ((mode & kOnlySuccess) && status / 100 != 2)
        return {};
    QuellarPtr<> body;
    query->GetBody(body);
    return QueryAs<ReadStreamInterface>(body);
}

QuellarPtr<ReadStreamInterface> HttpFS::OpenSeekStream(const QuellarUString& url, int32_t mode)
{
    const QuellarPtr<HttpSeekStreamInterface> stream = quellar::Create<HttpSeekStreamInterface>();
    if (!stream)
        return {};
    const ResultCode opened = stream->Open(url.text(), nullptr, (mode & kNoWait) ? 1 : 0);
    // Without kOnlySuccess the caller gets the stream even after a failed open; its reads fail.
    if (opened < 0 && (mode & kOnlySuccess))
        return {};
    return stream;
}

QuellarPtr<WriteStreamInterface>& HttpFS::Create(QuellarPtr<WriteStreamInterface>& out, const QuellarUString* url,
    int32_t)
{
    out = nullptr;
    // Accepts also answers for a null `url`, so it has to come before the dereference below.
    if (Accepts(url) != Result::Ok || !client_)
        return out;
    out = QuellarPtr<WriteStreamInterface>(new (std::nothrow) HttpUploadWriter(*client_, *url));
    return out;
}

QuellarPtr<HttpClientInterface>& HttpFS::GetHttpClient(QuellarPtr<HttpClientInterface>& out)
{
    out = client_;
    return out;
}

} // namespace quellar
