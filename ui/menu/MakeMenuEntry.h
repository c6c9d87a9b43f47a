#pragma once

#include "ui/interfaces/MenuInterfaces.h"

namespace quellar {

// A new menu item (395) of a soft-key menu: its command and label, the enabled, checked and
// radio flags (each stored as 1 when nonzero), its image and the caller's object carried with it.
// The application builds its soft keys with it (enabled, nothing else) and appends the items to a
// submenu. Null when no item class is registered.
QuellarPtr<MenuItemInterface> MakeMenuEntry(QuellarUString* text, int32_t command, InterfaceView* data,
    int32_t enabled, int32_t checked, int32_t radio, ImageSurfaceInterface* image);

} // namespace quellar
