#pragma once

#include "kernel/log/SystemInfoUtilsInterface.h"
#include "kernel/services/Create.h"
#include "services/url/UrlText.h"

#include <string>

namespace quellar {

// The text by which service requests describe the device: the system's static text directly
// followed by the application's header text; empty when neither can be had.
inline UStringPtr DeviceInfoText()
{
    const auto reports = Create<SystemInfoUtilsInterface>();
    UStringPtr system;
    UStringPtr application;
    if (reports) {
        reports->GetSystemText(system, 0);
        reports->GetApplicationText(application, 0);
    }
    return MakeUString(std::u16string(TextOf(system.get())) + std::u16string(TextOf(application.get())));
}

} // namespace quellar
