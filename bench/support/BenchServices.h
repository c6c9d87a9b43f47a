// The one services object of a benchmark run, shared by every benchmark linked into the binary.
#pragma once

#include "kernel/services/QuellarServices.h"
#include "platform/linux/PlatformClasses.h"
#include "platform/linux/PlatformContext.h"
#include "services/ServicesClasses.h"

namespace quellar {

// Installs the process's services object on first use, with the real block pool and the services and
// platform classes, plus those `registerMore` adds, and `platform` (which must live as long) in its
// startup record. A later call, from any benchmark of the binary, keeps the object the first one made.
inline void EnsureBenchServices(void (*registerMore)(ClassRegistry&) = nullptr, PlatformContext* platform = nullptr)
{
    if (ProcessServices())
        return;
    static StartupRecord startupRecord;
    startupRecord.instance = platform;
    auto* made = new QuellarServices(&startupRecord);
    SetProcessServices(made);
    RegisterServicesClasses(made->classRegistry());
    RegisterPlatformClasses(made->classRegistry());
    if (registerMore)
        registerMore(made->classRegistry());
    made->Initialize(0);
}

} // namespace quellar
