#pragma once

#include "kernel/container/ContainerInterfaces.h"
#include "kernel/container/QuellarSmartArray.h"
#include "kernel/geometry/Geometry.h"
#include "kernel/geometry/InputTargetInterface.h"
#include "kernel/object/QuellarPtr.h"
#include "kernel/string/StringConstructorInterface.h"
#include "services/xml/XMLInterfaces.h"
#include "ui/interfaces/ContentLocationInterface.h"

#include <cstdint>

namespace quellar {

// Interface 382: the main interface of the TV application object. The host window calls its
// first operations; the pages and the content models use the rest. Slot 2 is the input of
// InputTargetInterface (372): x and y relative to the client area, 0x7F02 asks for the wait cursor.
// Objects whose interfaces belong to the application (player settings, host, models, rows,
// handlers) are passed as plain views.
class QuellarTVHost : public InputTargetInterface {
public:
    static constexpr InterfaceId kId = 382;
    static constexpr bool IsAliasId(InterfaceId id) { return id == InputTargetInterface::kId; }

    virtual ResultCode Initialize(QuellarUString* settingsUrl, QuellarUString* commandLine,
        InterfaceView* playerSettings, int32_t startFlag) = 0;                                        // 3
    // Once the window is shown.
    virtual ResultCode AfterShow() = 0;                                                               // 4
    virtual ResultCode Uninitialize() = 0;                                                            // 5
    // A command line handed over by a second start; ignored.
    virtual ResultCode HandOver(QuellarUString* text) = 0;                                            // 6
    // Keys, window activity and theme changes, menu commands; the third argument is 0.
    virtual ResultCode OnEvent(int32_t eventId, InterfaceView* parameter, int32_t reserved) = 0;      // 7
    virtual ResultCode GetViewRect(Rect* out) = 0;                                                    // 8
    // Answers 1.
    virtual int32_t Reserved9() = 0;                                                                  // 9
    virtual UStringPtr& GetStatusText(UStringPtr& out) = 0;                                           // 10
    // The client-sized canvas: SetScreen with the rectangle (0, 0, width, height) and the flags.
    virtual ResultCode SetCanvas(InterfaceView* canvas, int32_t width, int32_t height, int32_t deviceFlag,
        int32_t touchFlag, int32_t landscape) = 0;                                                    // 11
    virtual ResultCode SetScreen(InterfaceView* canvas, const Rect* rect, int32_t deviceFlag, int32_t touchFlag,
        int32_t landscape) = 0;                                                                       // 12
    // Paints the dirty rectangle into the canvas; `videoArea` is what the current page keeps for
    // video, which the host leaves out of its blit.
    virtual ResultCode Paint(Rect dirty, int32_t originX, int32_t originY, Rect* videoArea) = 0;      // 13
    virtual ResultCode UpdateView() = 0;                                                              // 14
    // Tap-and-hold; ignored.
    virtual ResultCode Gesture(int32_t x, int32_t y) = 0;                                             // 15
    // The ApplicationHostInterface view of the host window, or null.
    virtual ResultCode SetHost(InterfaceView* host) = 0;                                              // 16
    // Answers 0.
    virtual ResultCode Reserved17() = 0;                                                              // 17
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
    using InputTargetInterface::InputTargetInterface;
    ~QuellarTVHost() = default;
};

} // namespace quellar
