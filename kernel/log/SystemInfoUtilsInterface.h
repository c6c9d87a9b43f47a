#pragma once

#include "kernel/log/StatusRequestInterface.h"

namespace quellar {

// Interface 779 (QuellarSystemInfoUtils), as far as the kernel's release statistics use it: the
// report texts that close the statistics. The class lives in the services library, which extends
// this declaration with its later operations; the order below is the interface's. Its first two
// operations are the status-request operations, so the main view answers 168 too.
class SystemInfoUtilsInterface : public StatusRequestInterface {
public:
    static constexpr InterfaceId kId = 779;

    virtual QuellarPtr<QuellarUString>& GetSystemText(QuellarPtr<QuellarUString>& out, int32_t multiLine) = 0;
    // Always multi-line.
    virtual QuellarPtr<QuellarUString>& GetSystemDynamicText(QuellarPtr<QuellarUString>& out) = 0;
    virtual QuellarPtr<QuellarUString>& GetApplicationText(QuellarPtr<QuellarUString>& out, int32_t multiLine) = 0;
    // Always multi-line.
    virtual QuellarPtr<QuellarUString>& GetApplicationDynamicText(QuellarPtr<QuellarUString>& out) = 0;

protected:
    using StatusRequestInterface::StatusRequestInterface;
    ~SystemInfoUtilsInterface() = default;
};

} // namespace quellar
