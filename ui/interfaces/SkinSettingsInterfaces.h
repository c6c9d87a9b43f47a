#pragma once

#include "kernel/container/QuellarSmartArray.h"
#include "kernel/container/QuellarSmartBank.h"
#include "kernel/control/ControlInterfaces.h"

namespace quellar {

class ModuleSettingsInterface;
class MobileSkinInterface;
class XMLTagInterface;

// Interface 388: the application's persisted settings. It is also the skin host the loader asks
// for the platform, the player version and the system colour. Its first operation is the property
// listener's, so the main view listens to the property host it follows.
class MobilePlayerSettingsInterface : public PropertyListenerInterface {
public:
    static constexpr InterfaceId kId = 388;

    virtual QuellarPtr<>& GetValue(QuellarPtr<>& out, QuellarUString* name) = 0;                     // 3
    virtual QuellarPtr<EnumeratorInterface>& GetNames(QuellarPtr<EnumeratorInterface>& out) = 0;     // 4
    virtual ResultCode CopyTo(PropertyHostInterface* host) = 0;                                      // 5
    virtual ResultCode AttachHost(PropertyHostInterface* host) = 0;                                  // 6
    virtual ResultCode CopyFrom(MobilePlayerSettingsInterface* other) = 0;                           // 7
    virtual ResultCode SetModuleSettings(ModuleSettingsInterface* store) = 0;                        // 8
    virtual ResultCode Load(QuellarUString* url) = 0;                                                // 9
    virtual ResultCode Save(QuellarUString* url) = 0;                                                // 10
    virtual uint32_t* GetSystemColor(uint32_t* out) = 0;                                             // 11
    virtual QuellarPtr<QuellarUString>& GetPlatformName(QuellarPtr<QuellarUString>& out) = 0;        // 12
    virtual int32_t GetPlayerVersion() = 0;                                                          // 13
    virtual QuellarPtr<QuellarSmartArray>& GetSkinCandidates(QuellarPtr<QuellarSmartArray>& out) = 0; // 14
    virtual QuellarPtr<QuellarUString>& GetWorkingURL(QuellarPtr<QuellarUString>& out) = 0;          // 15
    virtual ResultCode SetWorkingURL(InterfaceView* value) = 0;                                      // 16

protected:
    using PropertyListenerInterface::PropertyListenerInterface;
    ~MobilePlayerSettingsInterface() = default;
};

// Interface 387: the front end that reads a skin document and loads it into a new skin.
class MobileSkinSettingsInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 387;

    // A given root element is loaded instead of reading the URL. The skin, or null with the error
    // text (when a slot is given) set.
    virtual QuellarPtr<MobileSkinInterface>& LoadSkin(QuellarPtr<MobileSkinInterface>& out, QuellarUString* url,
        MobilePlayerSettingsInterface* host, QuellarPtr<QuellarUString>* error, intptr_t passThrough,
        InterfaceView* context, XMLTagInterface* root, BankInterface* fallbackImages, BankInterface* defines,
        BankInterface* namedControls)
        = 0;                                                                                         // 2
    // 0xFF000000 stands for the host's system colour.
    virtual void SetBaseColor(const uint32_t* colour) = 0;                                           // 3
    virtual void SetScale(const int32_t* scale) = 0;                                                 // 4
    virtual ResultCode AddDefine(QuellarUString* name) = 0;                                          // 5

protected:
    using InterfaceView::InterfaceView;
    ~MobileSkinSettingsInterface() = default;
};

} // namespace quellar
