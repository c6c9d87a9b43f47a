#include "ui/UiClasses.h"

#include "kernel/module/ClassRegistry.h"
#include "ui/controls/ControlServices.h"
#include "ui/properties/QuellarMobilePropertyManager.h"

namespace quellar {

void RegisterUiClasses(ClassRegistry& registry)
{
    registry.Register<QuellarMobilePropertyManager>(PropertyManagerInterface::kId, 0);
    registry.Register<ControlServices>(ControlServicesInterface::kId, 0);
}

} // namespace quellar
