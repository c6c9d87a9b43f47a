#pragma once

#include "kernel/container/QuellarSmartArray.h"
#include "kernel/object/QuellarPtr.h"
#include "kernel/stream/DataBufferInterface.h"
#include "kernel/string/QuellarString.h"

namespace quellar {

// One diagnostic request, owned by the component that receives and answers it. One word, never
// queried or referenced: the request lives for the HandleRequest call.
class StatusRequest {
public:
    // The path as received, query included: answers compare it whole.
    virtual QuellarPtr<QuellarUString>& GetPath(QuellarPtr<QuellarUString>& out) = 0;
    virtual void SetContentType(QuellarUString* type) = 0;

protected:
    ~StatusRequest() = default;
};

// Interface 168: an object that answers diagnostic documents under request paths.
class StatusRequestInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 168;

    // The answer's bytes, or null when the path is not answered or the answer cannot be made.
    virtual QuellarPtr<DataBufferInterface>& HandleRequest(QuellarPtr<DataBufferInterface>& out,
        StatusRequest* request) = 0;
    // A new array of the QuellarUString paths answered.
    virtual QuellarPtr<QuellarSmartArray>& GetRequestPaths(QuellarPtr<QuellarSmartArray>& out) = 0;

protected:
    using InterfaceView::InterfaceView;
    ~StatusRequestInterface() = default;
};

} // namespace quellar
