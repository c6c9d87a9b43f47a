#pragma once

#include "net/interfaces/HttpClientInterface.h"

namespace quellar {

// Interface 176: the HTTP client behind the file system's HTTP driver. The login stores the
// service's session cookie in it, so every later request made through the file system carries it.
// (Interface 153 already holds the name HttpSessionInterface, for pipelined sessions.)
class HttpClientSessionInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 176;

    virtual QuellarPtr<HttpClientInterface>& GetHttpClient(QuellarPtr<HttpClientInterface>& out) = 0;

protected:
    using InterfaceView::InterfaceView;
    ~HttpClientSessionInterface() = default;
};

} // namespace quellar
