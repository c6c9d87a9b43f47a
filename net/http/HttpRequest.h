/*
 * Holds the parts of one HTTP request (method, target, path, version and a header object) as
 * separately counted references, so each can be replaced alone. A client fills them through the
 * setters and then calls WriteTo. SetHeader has to come before fields are set through GetHeader,
 * as HttpSeekStream does it, because fields set earlier would land in the object being replaced. A
 * receiving side fills the same members through Parse or Feed instead.
 */
#pragma once

#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "kernel/stream/DataBufferInterface.h"
#include "net/interfaces/HttpInterfaces.h"

namespace quellar {

// A request line with its fields: written by the client, parsed by the server half.
class HttpRequest final
    : public LockableObjectBase
    , public HttpRequestInterface
    , public ClassInfoView<"HttpRequest", HttpRequestInterface::kId> {
public:
    static constexpr InterfaceId kCloneableId = 25;
    // Feed refuses a request head of this many bytes.
    static constexpr int32_t kLongestHead = 65'536;

    HttpRequest();

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    QuellarPtr<HttpRequestInterface>& Clone(QuellarPtr<HttpRequestInterface>& out) override;
    ResultCode ClearHeaders() override;
    QuellarPtr<HttpHeaderInterface>& GetHeader(QuellarPtr<HttpHeaderInterface>& out) override;
    ResultCode SetHeader(HttpHeaderInterface* header) override;
    ResultCode SetMethod(const char16_t* method) override;
    QuellarPtr<QuellarUString>& GetMethod(QuellarPtr<QuellarUString>& out) override;
    ResultCode SetTarget(const char16_t* target) override;
    ResultCode SetPath(const char16_t* path) override;
    QuellarPtr<QuellarUString>& GetTarget(QuellarPtr<QuellarUString>& out) override;
    QuellarPtr<QuellarUString>& GetPath(QuellarPtr<QuellarUString>& out) override;
    QuellarPtr<QuellarUString>& GetHostURL(QuellarPtr<QuellarUString>& out) override;
    ResultCode SetRange(int64_t start, int64_t length) override;
    ResultCode SetVersion(const char16_t* version) override;
    QuellarPtr<QuellarUString>& GetVersion(QuellarPtr<QuellarUString>& out) override;
    ResultCode Parse(ReadStreamInterface* stream) override;
    ResultCode Feed(ReadStreamInterface* stream) override;
    ResultCode WriteTo(WriteStreamInterface* stream) override;

private:
    static QuellarPtr<QuellarUString>& Text(QuellarPtr<QuellarUString>& out, const QuellarPtr<QuellarUString>& field);

    // Shared by reference with whoever passed it to SetHeader: a field set through GetHeader
    // afterwards shows up in the caller's own object too.
    QuellarPtr<HttpHeaderInterface> header_;
    QuellarPtr<QuellarUString> method_;
    QuellarPtr<QuellarUString> target_;
    QuellarPtr<QuellarUString> path_;
    QuellarPtr<QuellarUString> version_;
    // Present only while Feed collects a head.
    void DropFeedLocked()
    {
        // Buffer and writer are let go together, so neither outlives the head they were
        // collecting.
        feedBuffer_ = nullptr;
        feedWriter_ = nullptr;
    }

    QuellarPtr<DataBufferInterface> feedBuffer_;
    QuellarPtr<WriteStreamInterface> feedWriter_;
    int32_t feedCount_ = 0;
};

} // namespace quellar
