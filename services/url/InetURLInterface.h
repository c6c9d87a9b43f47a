#pragma once

#include "kernel/container/ContainerInterfaces.h"
#include "services/url/URLInterface.h"

namespace quellar {

// Interface 157: the network parts of a URL (user, password, host, port, query parameters) and the
// form encoding of its path elements and query parts.
class InetURLInterface : public URLInterface {
public:
    static constexpr InterfaceId kId = 157;

    virtual UStringPtr& GetHost(UStringPtr& out) = 0;
    // -1 when there is none.
    virtual int32_t GetPort() = 0;
    virtual UStringPtr& GetUser(UStringPtr& out) = 0;
    virtual UStringPtr& GetPassword(UStringPtr& out) = 0;
    virtual UStringPtr& GetQueryParam(UStringPtr& out, const QuellarUString* name) = 0;
    // The names in their order; null without parameters.
    virtual QuellarPtr<EnumeratorInterface>& GetQueryParamNames(QuellarPtr<EnumeratorInterface>& out) = 0;
    // The text after the first "?" as parsed, not decoded.
    virtual UStringPtr& GetRawQuery(UStringPtr& out) = 0;
    virtual int32_t GetEncodingCodePage() = 0;
    virtual UStringPtr& GetPathAndQuery(UStringPtr& out) = 0;
    // "?" and the encoded parameters; the empty string without parameters.
    virtual UStringPtr& FormatQuery(UStringPtr& out) = 0;
    virtual ResultCode SetScheme(const QuellarUString* scheme) = 0;
    virtual ResultCode SetHost(const QuellarUString* host) = 0;
    virtual ResultCode SetPort(int32_t port) = 0;
    virtual ResultCode SetUser(const QuellarUString* user) = 0;
    virtual ResultCode SetPassword(const QuellarUString* password) = 0;
    // An existing parameter of the name moves to the end with the new value.
    virtual ResultCode AddQueryParam(const QuellarUString* name, const QuellarUString* value) = 0;
    // An existing parameter of the name moves to the front with the new value.
    virtual ResultCode PrependQueryParam(const QuellarUString* name, const QuellarUString* value) = 0;
    virtual ResultCode SetEncodingCodePage(int32_t codePage) = 0;
    virtual ResultCode RemoveQueryParam(const QuellarUString* name) = 0;
    virtual UStringPtr& Encode(UStringPtr& out, const QuellarUString* text) = 0;
    virtual UStringPtr& Decode(UStringPtr& out, const QuellarUString* text) = 0;

protected:
    using URLInterface::URLInterface;
    ~InetURLInterface() = default;
};

} // namespace quellar
