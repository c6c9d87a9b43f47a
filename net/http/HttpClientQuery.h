/*
 * Declares the state of one HTTP exchange and the calls that fill and read it. Setters take the
 * address, the form fields and the limits on attempts, redirects and body size, while GetRequest
 * and BuildBody give what is to be sent. The outcome goes in through SetResult, SetError, SetBody
 * and SetElapsed and comes back through the matching getters. Getters for objects fill a smart
 * pointer passed by the caller and return a reference to a smart pointer, so calls can be chained.
 */
#pragma once

#include "kernel/arith/Ticks.h"
#include "kernel/container/QuellarSmartBank.h"
#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "net/http/HttpUrl.h"
#include "net/interfaces/HttpInterfaces.h"

namespace quellar {

// One HTTP exchange as a value: URL, request, form fields, response, body, result and error
// text. The client runs it; the query fills the standard request fields and builds the body.
class HttpClientQuery final
    : public LockableObjectBase
    , public HttpClientQueryInterface
    , public ClassInfoView<"HttpClientQuery", HttpClientQueryInterface::kId> {
public:
    static constexpr int32_t kRedirectBudget = 10;
    static constexpr int32_t kBoundaryCharacters = 16;
    // Draws of a multipart boundary before giving up on one that no field contains.
    static constexpr int32_t kBoundaryDraws = 8;

    HttpClientQuery();

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    ResultCode SetURL(const char16_t* url) override;
    ResultCode SetFields(BankInterface* fields) override;
    ResultCode SetField(InterfaceView* name, InterfaceView* data) override;
    ResultCode SetFieldText(const char16_t* name, const char16_t* text) override;
    ResultCode SetAttempts(int32_t attempts) override;
    ResultCode SetRedirectBudget(int32_t budget) override;
    ResultCode SetBodyLimit(int32_t limit) override;
    QuellarPtr<HttpRequestInterface>& GetRequest(QuellarPtr<HttpRequestInterface>& out) override;
    QuellarPtr<>& GetURL(QuellarPtr<>& out) override;
    QuellarPtr<QuellarUString>& GetURLText(QuellarPtr<QuellarUString>& out) override;
    QuellarPtr<QuellarUString>& GetHostKey(QuellarPtr<QuellarUString>& out) override;
    ResultCode BuildBody(QuellarPtr<DataBufferInterface>& body) override;
    QuellarPtr<BankInterface>& GetFields(QuellarPtr<BankInterface>& out) override;
    QuellarPtr<DataBufferInterface>& GetField(QuellarPtr<DataBufferInterface>& out, const char16_t* name) override;
    int32_t GetAttempts() override;
    int32_t UseRedirect() override;
    int32_t GetBodyLimit() override;
    ResultCode SetResult(ResultCode result) override;
    ResultCode GetResult() override;
    ResultCode SetError(const char16_t* text) override;
    QuellarPtr<QuellarUString>& GetError(QuellarPtr<QuellarUString>& out) override;
    ResultCode SetBody(InterfaceView* stream) override;
    QuellarPtr<>& GetBody(QuellarPtr<>& out) override;
    QuellarPtr<HttpResponseInterface>& GetResponse(QuellarPtr<HttpResponseInterface>& out) override;
    ResultCode SetElapsed(int64_t ticks) override;
    int64_t GetElapsed() override;

private:
    // Returns the smart pointer by value, so the caller's reference keeps the request alive even
    // if the member is replaced afterwards.
    QuellarPtr<HttpRequestInterface> RequestLocked();
    // The host text is a plain pointer, so it can be null and the caller must keep it alive during
    // the call; the request and the URL parts must exist.
    ResultCode AddStandardFields(HttpRequestInterface& request, const http::HttpUrlParts& url,
        const QuellarUString* hostText);
    ResultCode BuildMultipart(HttpHeaderInterface& header, QuellarPtr<DataBufferInterface>& body);

    QuellarPtr<QuellarUString> hostText_;
    QuellarPtr<QuellarUString> urlText_;
    QuellarPtr<InetURLInterface> url_;
    QuellarPtr<HttpRequestInterface> request_;
    QuellarPtr<HttpResponseInterface> response_;
    int32_t attempts_ = 1;
    int32_t redirects_ = kRedirectBudget;
    // Starts at -1, which no byte count can equal, so it stays distinct from a limit of zero.
    int32_t bodyLimit_ = -1;
    QuellarPtr<BankInterface> fields_;
    // Starts as NotConfigured rather than Ok, so a query that has not run does not look like a
    // success.
    ResultCode result_ = Result::NotConfigured;
    QuellarPtr<QuellarUString> error_;
    QuellarPtr<> body_;
    // Starts at -1, which differs from a measured time of zero ticks.
    Ticks elapsed_ = -1;
};

} // namespace quellar
