#pragma once

#include "kernel/object/ObjectBase.h"
#include "kernel/stream/DataBufferInterface.h"
#include "net/interfaces/HttpClientInterface.h"

namespace quellar {

// Collects the bytes written to an HTTP URL and, when released, posts them there on the
// client's sender. Nobody waits for that request or sees its result.
class HttpUploadWriter final
    : public LockableObjectBase
    , public WriteStreamInterface
    , public CancelInterface {
public:
    // The form field's name when the URL has no "name" parameter. A name holding '/' makes the
    // query send the field's bytes as the whole body, with the name as their content type.
    static constexpr char16_t kDefaultFieldName[] = u"application/octet-stream";

    HttpUploadWriter(HttpClientInterface& client, const QuellarUString& url);
    ~HttpUploadWriter();

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    // -1 after Cancel.
    ResultCode Write(const void* data, int32_t size) override;
    // Drops what was collected; nothing is sent.
    ResultCode Cancel() override;

private:
    void Send(DataBufferInterface& data, const QuellarUString& url);

    const QuellarPtr<HttpClientInterface> client_;
    QuellarPtr<QuellarUString> url_;
    QuellarPtr<DataBufferInterface> data_;
};

} // namespace quellar
