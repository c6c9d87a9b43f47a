#pragma once

// The services object of a tool beside the program (skinshot, demo-skin-images): a platform
// context in its startup record, the classes the tool registers, initialized for the tool's
// lifetime and published process-wide.

#include "kernel/services/QuellarServices.h"
#include "platform/linux/PlatformClasses.h"
#include "platform/linux/PlatformContext.h"
#include "services/ServicesClasses.h"

namespace quellar {

class ToolServices {
public:
    // Registers the services' and the platform's classes, then those `registerMore` adds.
    explicit ToolServices(void (*registerMore)(ClassRegistry&))
        : services_(StartupRecordOf(record_, context_))
    {
        SetProcessServices(&services_);
        ClassRegistry& registry = services_.classRegistry();
        RegisterServicesClasses(registry);
        RegisterPlatformClasses(registry);
        registerMore(registry);
        services_.Initialize(0);
    }
    ~ToolServices()
    {
        services_.Uninitialize(0);
        SetProcessServices(nullptr);
    }
    ToolServices(const ToolServices&) = delete;
    ToolServices& operator=(const ToolServices&) = delete;

private:
    static StartupRecord* StartupRecordOf(StartupRecord& record, PlatformContext& context)
    {
        record.instance = &context;
        record.frame = &record;
        return &record;
    }

    PlatformContext context_;
    StartupRecord record_;
    QuellarServices services_;
};

} // namespace quellar
