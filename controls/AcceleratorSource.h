#pragma once

#include "kernel/control/AcceleratorInterfaces.h"

namespace quellar {

// The layer manager an accelerator source lends a control: an OSD panel's layer group, or the
// source itself when it is a layer manager; null otherwise.
QuellarPtr<LayerManagerInterface> LayerManagerOf(InterfaceView* source);

} // namespace quellar
