#pragma once

#include "kernel/container/QuellarSmartBank.h"
#include "kernel/log/SystemInfoUtilsInterface.h"

namespace quellar {

// Interface 779 whole: the kernel's report texts, then the report parsing, platform
// classification and battery estimate that only the services and the client use.
class SystemReportsInterface : public SystemInfoUtilsInterface {
public:
    // The items of a one-line report as key and value strings; keys match without regard to case.
    virtual QuellarPtr<BankInterface>& ParseReport(QuellarPtr<BankInterface>& out, QuellarUString* text) = 0;
    virtual int32_t PlatformFromReport(QuellarUString* text) = 0;
    virtual int32_t PlatformFromName(QuellarUString* text) = 0;
    virtual int32_t PlatformFromDeviceId(QuellarUString* text) = 0;
    // Null for a code without a name.
    virtual QuellarPtr<QuellarUString>& GetPlatformName(QuellarPtr<QuellarUString>& out, int32_t code) = 0;
    // `speed` in hundredths of a percent per 100 seconds, smoothed; `secondsLeft` may be null.
    virtual void EstimateBattery(int32_t* speed, int32_t* percent, uint8_t* low, uint8_t* tooShort,
        int32_t* secondsLeft, int64_t requiredSeconds) = 0;

protected:
    using SystemInfoUtilsInterface::SystemInfoUtilsInterface;
    ~SystemReportsInterface() = default;
};

} // namespace quellar
