#pragma once

#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "net/interfaces/HttpInterfaces.h"

namespace quellar {

// A status line with its fields: read by the client, written by the server half.
class HttpResponse final
    : public LockableObjectBase
    , public HttpResponseInterface
    , public ClassInfoView<"HttpResponse", HttpResponseInterface::kId> {
public:
    HttpResponse();

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    ResultCode ReadFrom(ReadStreamInterface* stream) override;
    ResultCode WriteTo(WriteStreamInterface* stream) override;
    QuellarPtr<QuellarUString>& GetVersion(QuellarPtr<QuellarUString>& out) override;
    ResultCode SetVersion(const char16_t* version) override;
    uint32_t GetStatus() override;
    ResultCode SetStatus(uint32_t code) override;
    QuellarPtr<QuellarUString>& GetReason(QuellarPtr<QuellarUString>& out) override;
    ResultCode SetReason(const char16_t* reason) override;
    QuellarPtr<QuellarUString>& Dump(QuellarPtr<QuellarUString>& out) override;
    int64_t GetContentLength() override;
    QuellarPtr<QuellarUString>& GetContentType(QuellarPtr<QuellarUString>& out) override;
    ResultCode SetContentType(const char16_t* type) override;
    ResultCode SetContentTypeFor(const char16_t* fileName) override;
    QuellarPtr<HttpHeaderInterface>& GetHeader(QuellarPtr<HttpHeaderInterface>& out) override;
    ResultCode SetHeader(HttpHeaderInterface* header) override;
    QuellarPtr<QuellarUString>& GetPragmaDirective(QuellarPtr<QuellarUString>& out,
        const char16_t* directive) override;
    ResultCode Redirect(const char16_t* url) override;
    QuellarPtr<QuellarUString>& GetLocation(QuellarPtr<QuellarUString>& out) override;
    ResultCode SetNoCache() override;
    ResultCode SetMaxAge(int32_t seconds) override;
    ResultCode SetAttachment(const char16_t* fileName) override;
    ResultCode SetCookie(const char16_t* name, const char16_t* value, const char16_t* path,
        int64_t expires) override;
    ResultCode SetTag(uint32_t tag) override;
    uint32_t GetTag() override;
    int32_t IsChunked() override;

    static const char16_t* ReasonFor(uint32_t code);
    static const char16_t* ContentTypeFor(const char16_t* fileName);

private:
    QuellarPtr<HttpHeaderInterface> Header();
    QuellarPtr<QuellarUString>& Field(QuellarPtr<QuellarUString>& out, const char16_t* name);

    QuellarPtr<HttpHeaderInterface> header_;
    QuellarPtr<QuellarUString> version_;
    QuellarPtr<QuellarUString> reason_;
    uint32_t status_ = 0;
    uint32_t tag_ = 0;
};

namespace http {

// Taken only by a client that asked for an upgrade, which this one never does.
constexpr uint32_t kSwitchingProtocols = 101;

// A 1xx answer other than 101 comes ahead of the final answer to the same request and says
// nothing about it (100 Continue, 102 Processing, 103 Early Hints).
bool IsInterimStatus(uint32_t status);

// Reads heads into `response` until the final answer: interim answers are read and dropped, and
// 101 (a protocol switch this client never asks for) fails with -1. The result is the final
// head's read result; an interim head that ends with the data (-4) fails with -1.
ResultCode ReadFinalResponse(HttpResponseInterface& response, ReadStreamInterface& stream);

} // namespace http

} // namespace quellar
