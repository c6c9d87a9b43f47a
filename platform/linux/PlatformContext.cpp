#include "platform/linux/PlatformContext.h"

#include "kernel/services/QuellarServices.h"

namespace quellar {

PlatformContext::PlatformContext(Size displaySize)
    : display_(displaySize)
{
}

PlatformContext* PlatformContext::Of(QuellarServices* services)
{
    if (!services)
        return nullptr;
    const auto* record = static_cast<const StartupRecord*>(services->GetStartupRecord());
    return record ? static_cast<PlatformContext*>(record->instance) : nullptr;
}

} // namespace quellar
