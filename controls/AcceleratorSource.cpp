/*
 * Finds a source's layer manager, asking for the panel interface first, so a panel's layer group
 * wins over the source's own manager interface.
 */
#include "controls/AcceleratorSource.h"

#include "kernel/control/OSDPanelInterfaces.h"

namespace quellar {

QuellarPtr<LayerManagerInterface> LayerManagerOf(InterfaceView* source)
{
    QuellarPtr<LayerManagerInterface> manager;
    if (const auto panel = QueryAs<OSDPanelInterface>(source))
        panel->GetLayerGroup(manager);
    else
        manager = QueryAs<LayerManagerInterface>(source);
    return manager;
}

} // namespace quellar
