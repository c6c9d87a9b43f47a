/*
 * Builds a finished menu item in one call by creating the registered item class and passing every
 * argument through its setters, reducing the three flags to 0 or 1.
 */
#include "ui/menu/MakeMenuEntry.h"

#include "kernel/services/Create.h"

namespace quellar {

QuellarPtr<MenuItemInterface> MakeMenuEntry(QuellarUString* text, int32_t command, InterfaceView* data,
    int32_t enabled, int32_t checked, int32_t radio, ImageSurfaceInterface* image)
{
    auto item = Create<MenuItemInterface>();
    if (!item)
        return item;
    item->SetCommand(command);
    item->SetMenuText(text);
    item->SetEnabled(enabled != 0);
    item->SetRadio(radio != 0);
    item->SetChecked(checked != 0);
    item->SetMenuImage(image);
    item->SetItemData(data);
    return item;
}

} // namespace quellar
