/*
 * Gathers written bytes in a memory buffer and submits them as one form field from the destructor.
 * The buffer and the URL are shared state under the object's lock, and both are needed for
 * sending: Cancel takes them away, so the destructor then finds nothing to send.
 */
#include "net/fs/HttpUploadWriter.h"

#include "kernel/services/Create.h"
#include "kernel/text/StringFunctions.h"
#include "services/url/InetURLInterface.h"

namespace quellar {

HttpUploadWriter::HttpUploadWriter(HttpClientInterface& client, const QuellarUString& url)
    : WriteStreamInterface(ownRefBlock())
    , CancelInterface(ownRefBlock())
    , client_(&client)
    , data_(Create<DataBufferInterface>())
{
    // If this string or the buffer could not be made, the destructor skips the request.
    UString::Create(url_, url.text(), url.length());
}

HttpUploadWriter::~HttpUploadWriter()
{
    QuellarPtr<DataBufferInterface> data;
    QuellarPtr<QuellarUString> url;
    {
        // Both are moved out under the lock and sent after it is released. A writer that got no
        // Write still sends its empty buffer.
        ObjectLock guard(lock());
        data = std::move(data_);
        url = std::move(url_);
    }
    if (data && url)
        Send(*data, *url);
}

InterfaceView* HttpUploadWriter::QueryInterface(InterfaceId id)
{
    switch (id) {
    case WriteStreamInterface::kId:
    case kAnyInterfaceId:
        return static_cast<WriteStreamInterface*>(this);
    case CancelInterface::kId:
        return static_cast<CancelInterface*>(this);
    default:
        return nullptr;
    }
}

ResultCode HttpUploadWriter::Write(const void* data, int32_t size)
{
    QuellarPtr<WriteStreamInterface> collector;
    {
        ObjectLock guard(lock());
        // The local reference keeps the buffer alive while the write runs outside the lock, even
        // if Cancel drops data_ meanwhile.
        collector = QueryAs<WriteStreamInterface>(data_);
    }
    return collector ? collector->Write(data, size) : Result::Failed;
}

ResultCode HttpUploadWriter::Cancel()
{
    // Declared outside the locked block, so the buffer and the string are released after the lock.
    // A second Cancel swaps nulls and answers Ok too.
    QuellarPtr<DataBufferInterface> data;
    QuellarPtr<QuellarUString> url;
    {
        ObjectLock guard(lock());
        std::swap(data, data_);
        std::swap(url, url_);
    }
    return Result::Ok;
}

// Returns nothing because it runs from the destructor, where no caller is left to take a result; a
// failed step just ends the upload.
void HttpUploadWriter::Send(DataBufferInterface& data, const QuellarUString& url)
{
    const QuellarPtr<HttpClientQueryInterface> query = Create<HttpClientQueryInterface>();
    if (!query || query->SetURL(url.text()) < 0)
        return;
    QuellarPtr<> urlObject;
    query->GetURL(urlObject);
    UStringPtr name;
    if (const QuellarPtr<InetURLInterface> parsed = QueryAs<InetURLInterface>(urlObject)) {
        UStringPtr key;
        UString::Create(key, u"name", 4);
        if (key)
            parsed->GetQueryParam(name, key.get());
    }
    // The view points into `name`, which therefore has to live until the conversion below is done.
    const std::u16string_view nameText = name ? std::u16string_view(name->text(), static_cast<size_t>(name->length()))
                                              : std::u16string_view(kDefaultFieldName);
    StringPtr fieldName;
    UString::ToMultiByte(fieldName, nameText.data(), 0, static_cast<int32_t>(nameText.size()));
    if (!fieldName || query->SetField(fieldName.get(), &data) < 0)
        return;
    client_->SubmitAsync(query.get(), nullptr);
}

} // namespace quellar
