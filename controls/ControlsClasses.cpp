#include "controls/ControlsClasses.h"

#include "controls/ControlBody.h"
#include "controls/ControlPlaceholder.h"
#include "kernel/module/ClassRegistry.h"

namespace quellar {

void RegisterControlsClasses(ClassRegistry& registry)
{
    // Every index first answers with a placeholder, so that the skin loader's walk over the
    // indexes reaches all tags; each built control then takes its own index.
    RegisterControlPlaceholders(registry);
    registry.Register<ControlBody>(ControlInterface::kId, 1);
}

} // namespace quellar
