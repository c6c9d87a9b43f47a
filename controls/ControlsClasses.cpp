#include "controls/ControlsClasses.h"

#include "controls/ControlBitmap.h"
#include "controls/ControlBody.h"
#include "controls/ControlFocus.h"
#include "controls/ControlPlaceholder.h"
#include "controls/ControlText.h"
#include "kernel/module/ClassRegistry.h"

namespace quellar {

void RegisterControlsClasses(ClassRegistry& registry)
{
    // Every index first answers with a placeholder, so that the skin loader's walk over the
    // indexes reaches all tags; each built control then takes its own index.
    RegisterControlPlaceholders(registry);
    registry.Register<ControlBitmap>(ControlInterface::kId, 0);
    registry.Register<ControlBody>(ControlInterface::kId, 1);
    registry.Register<ControlText>(ControlInterface::kId, 4);
    registry.Register<ControlFocus>(ControlInterface::kId, 19);
}

} // namespace quellar
