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

} // namespace quellar
