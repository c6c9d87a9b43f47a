#pragma once

#include "kernel/container/ContainerInterfaces.h"
#include "kernel/container/QuellarSmartArray.h"
#include "kernel/geometry/Geometry.h"
#include "kernel/object/QuellarPtr.h"
#include "kernel/string/StringConstructorInterface.h"
#include "services/xml/XMLInterfaces.h"
#include "ui/interfaces/ApplicationInterfaces.h"
#include "ui/interfaces/ContentLocationInterface.h"

#include <cstdint>

namespace quellar {

// Interface 1143: a page that plays a location itself. QuellarTV::PlayLocation hands it a playable
// location instead of switching to the playback page, so that a page already showing a stream can
// replace it in place.
class PlayHandlerInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 1143;

    virtual ResultCode PlayHandler(ContentLocationInterface* location) = 0; // 2

protected:
    using InterfaceView::InterfaceView;
    ~PlayHandlerInterface() = default;
};

// The TV application's main interface (382): the window host's operations of
// MobileApplicationInterface (slots 2 to 17) extended by those the pages and the content models
// call. Objects whose interfaces belong to the application (player settings, host, models, rows,
// handlers) are passed as plain views.
class QuellarTVHost : public MobileApplicationInterface {
public:
    virtual int32_t GetPropertyInt(QuellarUString* name, int32_t defaultValue) = 0;                   // 18
    virtual int32_t PropertyToInt(InterfaceView* value, int32_t defaultValue) = 0;                    // 19
    virtual ResultCode SetPropertyInt(QuellarUString* name, int32_t value, int32_t store) = 0;        // 20
    virtual UStringPtr& GetPropertyString(UStringPtr& out, QuellarUString* name) = 0;                 // 21
    virtual ResultCode SetProperty(InterfaceView* sender, QuellarUString* name, InterfaceView* value,
        int32_t store) = 0;                                                                           // 22
    // The name is a constant text.
    virtual ResultCode SetPropertyString(InterfaceView* sender, const char16_t* name, QuellarUString* value,
        int32_t store) = 0;                                                                           // 23
    // The index of the row whose location has the identifier; -1 for none or a null identifier.
    virtual int32_t FindLocationIndex(QuellarSmartArray* rows, QuellarUString* id) = 0;               // 24
    virtual ResultCode SetPlaybackModel(InterfaceView* model) = 0;                                    // 25
    virtual ResultCode SwitchScreen(int32_t screen, int32_t push, int32_t clear) = 0;                 // 26
    virtual ResultCode GoBack() = 0;                                                                  // 27
    // 1 when the start action fired.
    virtual int32_t FireOnStart() = 0;                                                                // 28
    virtual ResultCode SetTitle(QuellarUString* text) = 0;                                            // 29
    virtual ResultCode SetRedrawMode(int32_t mode) = 0;                                               // 30
    virtual ResultCode SetFullscreen(int32_t on) = 0;                                                 // 31
    virtual ResultCode PostDelayed(InterfaceView* event, int32_t milliseconds) = 0;                   // 32
    // The entry running now, and in `dayIndex` its day.
    virtual int32_t FindCurrentProgramme(QuellarSmartArray* days, int32_t* dayIndex) = 0;             // 33
    // The application's property store, with a new reference.
    virtual QuellarPtr<>& GetPropertyManager(QuellarPtr<>& out) = 0;                                  // 34
    // The programme guide of the row named by the property (null: "locationID").
    virtual QuellarPtr<>& GetSavedLocationObject(QuellarPtr<>& out, QuellarUString* propertyName) = 0; // 35
    virtual UStringPtr& GetSavedLocationURLs(UStringPtr& out) = 0;                                    // 36
    virtual ResultCode ShowChannelHeader(InterfaceView* row, InterfaceView* model) = 0;               // 37
    virtual ResultCode ShowSavedChannel(InterfaceView* model) = 0;                                    // 38
    virtual int32_t HasProperty(QuellarUString* name) = 0;                                            // 39
    // Forwarded to the host's slot 18; answers 0.
    virtual ResultCode Reserved40() = 0;                                                              // 40
    // The name is a constant text.
    virtual ResultCode SetEnabledProperty(const char16_t* name, int32_t enabled) = 0;                 // 41
    virtual ResultCode InvalidateAll() = 0;                                                           // 42
    virtual ResultCode CompressMemory(int32_t dropBlank) = 0;                                         // 43
    virtual ResultCode UpdateCursor() = 0;                                                            // 44
    // The fourth argument of Initialize.
    virtual int32_t GetStartFlag() = 0;                                                               // 45
    virtual int32_t IsForeground() = 0;                                                               // 46
    virtual int32_t IsCurrentRequest(InterfaceView* token, int32_t index) = 0;                        // 47
    virtual QuellarPtr<>& NewRequestToken(QuellarPtr<>& out, int32_t notifyDeviceClass, int32_t index) = 0; // 48
    virtual ResultCode SaveSettings() = 0;                                                            // 49
    virtual ResultCode ReloadContent() = 0;                                                           // 50
    virtual QuellarPtr<>& GetControlServices(QuellarPtr<>& out) = 0;                                  // 51
    // The button the user chose.
    virtual int32_t ShowMessage(QuellarUString* title, QuellarUString* text, int32_t buttons, int32_t icon) = 0; // 52
    // A playable location goes to the handler's PlayHandlerInterface when it answers one.
    virtual ResultCode PlayLocation(ContentLocationInterface* location, InterfaceView* handler, InterfaceView* model,
        int32_t index) = 0;                                                                           // 53
    // Every row's location gets state 0, so that its pictures are looked at again.
    virtual ResultCode ResetItems(InterfaceView* model) = 0;                                          // 54
    // A skin control built from a user-defined view element.
    virtual QuellarPtr<>& BuildSkin(QuellarPtr<>& out, XMLTagInterface* view, BankInterface* pictures,
        BankInterface* defines) = 0;                                                                  // 55
    // Both answer 0.
    virtual ResultCode Reserved56() = 0;                                                              // 56
    virtual ResultCode Reserved57() = 0;                                                              // 57

protected:
    using MobileApplicationInterface::MobileApplicationInterface;
    ~QuellarTVHost() = default;
};

} // namespace quellar
