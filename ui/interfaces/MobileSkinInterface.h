#pragma once

#include "kernel/container/QuellarSmartBank.h"
#include "kernel/control/ControlInterfaces.h"

namespace quellar {

class FileSystemInterface;
class ImageSurfaceInterface;
class MobilePlayerSettingsInterface;
class SkinBitmapBankInterface;
class SkinColorBankInterface;
class XMLTagInterface;

// Interface 389: a loaded skin: the control tree built from a skin document and the objects the
// application takes from it afterwards. Names are exact, NUL-terminated texts.
class MobileSkinInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 389;

    // Builds the controls of root's children. Null banks are made; a null file system keeps the
    // bitmap bank's; a fallback image bank loads in overlay mode (image errors ignored, named
    // definitions replaced). 0, or -1 with the first error message in `error`.
    virtual ResultCode Load(XMLTagInterface* root, QuellarUString* baseURL, SkinColorBankInterface* colorBank,
        SkinBitmapBankInterface* bitmapBank, MobilePlayerSettingsInterface* host, QuellarPtr<QuellarUString>* error,
        intptr_t passThrough, FileSystemInterface* fileSystem, const int32_t* scale, BankInterface* defines,
        InterfaceView* context, BankInterface* fallbackImages, BankInterface* namedControls)
        = 0;                                                                                          // 2
    virtual QuellarPtr<ImageSurfaceInterface>& GetStoredImage(QuellarPtr<ImageSurfaceInterface>& out,
        const char16_t* name)
        = 0;                                                                                          // 3
    virtual QuellarPtr<BankInterface>& GetStoredControls(QuellarPtr<BankInterface>& out) = 0;         // 4
    virtual ResultCode SetStoredImage(const char16_t* name, ImageSurfaceInterface* image) = 0;        // 5
    // The main control's panel view (404), or null.
    virtual QuellarPtr<>& GetMainPanel(QuellarPtr<>& out) = 0;                                        // 6
    // Only controls whose definition said "store" = "true".
    virtual QuellarPtr<ControlInterface>& GetStoredControl(QuellarPtr<ControlInterface>& out, const char16_t* name)
        = 0;                                                                                          // 7
    // The browser view (399) and the browser pages view (400) of the main control, or null.
    virtual QuellarPtr<>& GetMainBrowser(QuellarPtr<>& out) = 0;                                      // 8
    virtual QuellarPtr<>& GetMainBrowserPages(QuellarPtr<>& out) = 0;                                 // 9
    virtual QuellarPtr<ControlInterface>& GetContextMenu(QuellarPtr<ControlInterface>& out) = 0;      // 10
    virtual QuellarPtr<ControlInterface>& GetSortMenu(QuellarPtr<ControlInterface>& out) = 0;         // 11
    virtual QuellarPtr<ControlInterface>& GetTreeMenu(QuellarPtr<ControlInterface>& out) = 0;         // 12
    virtual QuellarPtr<QuellarUString>& GetSkinName(QuellarPtr<QuellarUString>& out) = 0;             // 13
    virtual QuellarPtr<QuellarUString>& GetSkinVersion(QuellarPtr<QuellarUString>& out) = 0;          // 14

protected:
    using InterfaceView::InterfaceView;
    ~MobileSkinInterface() = default;
};

} // namespace quellar
