#pragma once

#include "kernel/object/QuellarPtr.h"
#include "kernel/string/QuellarString.h"
#include "net/interfaces/HttpInterfaces.h"

#include <cstdint>

namespace quellar {

// What a caller of SubmitAsync hands in: a plain callback object, not a framework view. It is
// called once with the finished query, on the sender's worker, unless the query was cancelled.
// SubmitAsync takes a null listener for a query whose end nobody waits for.
class HttpQueryListener {
public:
    virtual void OnQueryDone(HttpClientQueryInterface* query) = 0;

protected:
    ~HttpQueryListener() = default;
};

// Interface 174: HTTP/1.1 exchanges with pooled keep-alive connections, cookies per host key,
// redirects and gzip bodies. Operation n is vtable slot n.
class HttpClientInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 174;

    // The query's body when it ended with a result of 0 or more and a 2xx status, else null.
    virtual QuellarPtr<>& Get(QuellarPtr<>& out, const char16_t* url, int32_t attempts) = 0;
    virtual ResultCode Execute(HttpClientQueryInterface* query) = 0;
    virtual ResultCode SubmitAsync(HttpClientQueryInterface* query, HttpQueryListener* listener) = 0;
    virtual ResultCode ConfigureSender(int32_t workers, int32_t maximumQueued) = 0;
    virtual ResultCode CancelAllAsync() = 0;
    virtual ResultCode CancelAsync(HttpClientQueryInterface* query) = 0;
    virtual ResultCode SetTimeouts(int32_t connectMs, int32_t readMs) = 0;
    virtual ResultCode SetKeepAlive(int32_t enable, int32_t idleMs) = 0;
    virtual ResultCode AddCredentials(const char16_t* key, const char16_t* user, const char16_t* password) = 0;
    virtual ResultCode ClearCredentials() = 0;
    virtual QuellarPtr<QuellarUString>& GetCookie(QuellarPtr<QuellarUString>& out, const char16_t* hostKey,
        const char16_t* name) = 0;
    virtual ResultCode SetCookie(const char16_t* hostKey, const char16_t* name, const char16_t* value) = 0;
    virtual ResultCode Reset() = 0;
    virtual ResultCode Freeze() = 0;

protected:
    using InterfaceView::InterfaceView;
    ~HttpClientInterface() = default;
};

} // namespace quellar
