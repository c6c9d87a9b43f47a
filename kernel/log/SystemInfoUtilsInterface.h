#pragma once

#include "kernel/object/QuellarPtr.h"
#include "kernel/string/QuellarString.h"

namespace quellar {

// Interface 779 (QuellarSystemInfoUtils), as far as the kernel's release statistics use it: the
// report texts that close the statistics. The class lives in the services library, which extends
// this declaration with its later operations; the order below is the interface's.
class SystemInfoUtilsInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 779;

    // The status-request operations (168).
    virtual QuellarPtr<>& HandleRequest(QuellarPtr<>& out, InterfaceView* request) = 0;
    virtual QuellarPtr<>& GetRequestPaths(QuellarPtr<>& out) = 0;
    virtual QuellarPtr<QuellarUString>& GetSystemText(QuellarPtr<QuellarUString>& out, int32_t multiLine) = 0;
    // Always multi-line.
    virtual QuellarPtr<QuellarUString>& GetSystemDynamicText(QuellarPtr<QuellarUString>& out) = 0;
    virtual QuellarPtr<QuellarUString>& GetApplicationText(QuellarPtr<QuellarUString>& out, int32_t multiLine) = 0;
    // Always multi-line.
    virtual QuellarPtr<QuellarUString>& GetApplicationDynamicText(QuellarPtr<QuellarUString>& out) = 0;

protected:
    using InterfaceView::InterfaceView;
    ~SystemInfoUtilsInterface() = default;
};

} // namespace quellar
