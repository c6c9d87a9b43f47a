/*
 * Binds the user-interface classes to the interface ids they are registered under, in a single
 * pass over the registry it is given. It creates no objects itself.
 */
#include "ui/UiClasses.h"

#include "kernel/module/ClassRegistry.h"
#include "ui/browser/QuellarMobileBrowserItem.h"
#include "ui/browser/QuellarMobileBrowserThumbLoader.h"
#include "ui/canvas/QuellarCanvas.h"
#include "ui/canvas/QuellarDDBServer.h"
#include "ui/canvas/QuellarDIB.h"
#include "ui/canvas/QuellarLineUtils.h"
#include "ui/controls/ControlServices.h"
#include "ui/menu/QuellarMobileMenu.h"
#include "ui/properties/QuellarMobilePropertyManager.h"
#include "ui/skin/MobileSkin.h"
#include "ui/skin/MobileSkinBitmapBank.h"
#include "ui/skin/MobileSkinColorBank.h"
#include "ui/skin/QuellarMobilePlayerSettings.h"
#include "ui/skin/QuellarMobileSkinSettings.h"

namespace quellar {

// Each entry pairs a concrete class with a different interface, so replacing an implementation
// means changing the class on its line while the id stays as it is.
void RegisterUiClasses(ClassRegistry& registry)
{
    registry.Register<QuellarMobilePropertyManager>(PropertyManagerInterface::kId, 0);
    registry.Register<ControlServices>(ControlServicesInterface::kId, 0);
    registry.Register<QuellarLineUtils>(LineUtilsInterface::kId, 0);
    // MobileApplicationBase names only CanvasInterface when it creates its fallback canvas; the
    // concrete class is named here.
    registry.Register<QuellarCanvas>(CanvasInterface::kId, 0);
    registry.Register<QuellarDIB>(ImageSurfaceInterface::kId, 0);
    registry.Register<QuellarDDBServer>(GlyphServerInterface::kId, 0);
    registry.Register<MobileSkinColorBank>(SkinColorBankInterface::kId, 0);
    registry.Register<MobileSkinBitmapBank>(SkinBitmapBankInterface::kId, 0);
    registry.Register<MobileSkin>(MobileSkinInterface::kId, 0);
    registry.Register<QuellarMobileSkinSettings>(MobileSkinSettingsInterface::kId, 0);
    registry.Register<QuellarMobilePlayerSettings>(MobilePlayerSettingsInterface::kId, 0);
    registry.Register<QuellarMobileMenuSeparator>(MenuSeparatorInterface::kId, 0);
    registry.Register<QuellarMobileMenuBody>(MenuItemInterface::kId, 0);
    registry.Register<QuellarMobileMenuItemSubmenu>(MenuSubmenuInterface::kId, 0);
    // QuellarMobileBrowserItem::Clone constructs its copy directly with `new`, so registering
    // another class here would not change the type that an existing item's Clone gives.
    registry.Register<QuellarMobileBrowserItem>(BrowserItemInterface::kId, 0);
    registry.Register<QuellarMobileBrowserThumbLoader>(BrowserThumbLoaderInterface::kId, 0);
}

} // namespace quellar
