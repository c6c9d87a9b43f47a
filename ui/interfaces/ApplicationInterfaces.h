#pragma once

#include "kernel/event/EventSink.h"
#include "kernel/geometry/Geometry.h"
#include "kernel/geometry/InputTargetInterface.h"
#include "kernel/object/QuellarPtr.h"
#include "kernel/string/QuellarString.h"

#include <cstdint>

namespace quellar {

class CanvasInterface;

// Interfaces 990 and 383: what the window host offers the application it runs.
class ApplicationHostInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 990;
    static constexpr InterfaceId kAliasId = 383;
    static constexpr bool IsAliasId(InterfaceId id) { return id == kAliasId; }

    virtual ResultCode SetMenuBar(InterfaceView* menu, int32_t hideInputPanelButton, InterfaceView* parent) = 0; // 2
    // Brings a part of the back buffer to the screen.
    virtual ResultCode PresentRect(const Rect* rect, int32_t invalidated) = 0;                    // 3
    // Moves screen pixels; 0 when moved.
    virtual ResultCode ScrollRect(const Rect* source, const Rect* destination) = 0;               // 4
    // The 30 ms and 100 ms window timers.
    virtual ResultCode StartFrameTimer() = 0;                                                      // 5
    virtual ResultCode StopFrameTimer() = 0;                                                       // 6
    virtual ResultCode StartTickTimer() = 0;                                                       // 7
    virtual ResultCode StopTickTimer() = 0;                                                        // 8
    virtual ResultCode SetTitle(QuellarUString* title) = 0;                                        // 9
    virtual ResultCode Reserved10() = 0;                                                           // 10
    virtual ResultCode SetShellButtonMode(int32_t mode) = 0;                                       // 11
    virtual ResultCode SetFullScreen(int32_t on) = 0;                                              // 12
    virtual ResultCode CloseWindow() = 0;                                                          // 13
    virtual ResultCode ShowDesktop() = 0;                                                          // 14
    virtual ResultCode UpdateCursor() = 0;                                                         // 15
    virtual ResultCode Reserved16() = 0;                                                           // 16
    virtual ResultCode Reserved17() = 0;                                                           // 17
    virtual ResultCode Reserved18() = 0;                                                           // 18
    // The platform window object; null on Linux.
    virtual QuellarPtr<>& GetWindow(QuellarPtr<>& out) = 0;                                        // 19
    // Carries events from any thread to the user-interface thread.
    virtual QuellarPtr<EventSinkInterface>& GetEventDelegate(QuellarPtr<EventSinkInterface>& out) = 0; // 20

protected:
    using InterfaceView::InterfaceView;
    ~ApplicationHostInterface() = default;
};

// Interface 382: the application as its window host drives it. Input is its first operation.
class MobileApplicationInterface : public InputTargetInterface {
public:
    static constexpr InterfaceId kId = 382;

    virtual ResultCode Initialize(QuellarUString* settingsURL, QuellarUString* commandLine,
        InterfaceView* playerSettings, int32_t flag)
        = 0;                                                                                       // 3
    // Called once the window is shown.
    virtual ResultCode Start() = 0;                                                                // 4
    // Negative when the application ended on a failure of its own (a skin it could not load).
    virtual ResultCode Uninitialize() = 0;                                                         // 5
    // A command line handed over by a second start of the program.
    virtual ResultCode HandleCommandLine(QuellarUString* text) = 0;                                // 6
    virtual ResultCode OnEvent(int32_t id, InterfaceView* first, intptr_t second) = 0;             // 7
    virtual Rect* GetPageRect(Rect* out) = 0;                                                      // 8
    virtual int32_t Reserved9() = 0;                                                               // 9
    virtual QuellarPtr<QuellarUString>& GetStatusText(QuellarPtr<QuellarUString>& out) = 0;        // 10
    // The window's new size with its back-buffer canvas; the three words are the host's
    // (two state flags and whether the width is at least the height).
    virtual int32_t SetScreenSize(CanvasInterface* canvas, int32_t width, int32_t height, int32_t a, int32_t b,
        int32_t c)
        = 0;                                                                                       // 11
    // 1 when the width and height did not change, else 0.
    virtual int32_t SetScreenRect(CanvasInterface* canvas, int32_t left, int32_t top, int32_t right,
        int32_t bottom, int32_t a, int32_t b, int32_t c)
        = 0;                                                                                       // 12
    // Paints the dirty rectangle into the screen canvas; `out` receives the video area.
    virtual ResultCode PaintScreen(int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t originX,
        int32_t originY, Rect* out)
        = 0;                                                                                       // 13
    virtual ResultCode OnRefresh() = 0;                                                            // 14
    // A recognised tap-and-hold.
    virtual ResultCode OnGesture(int32_t x, int32_t y) = 0;                                        // 15
    virtual ResultCode SetHost(ApplicationHostInterface* host) = 0;                                // 16
    virtual ResultCode Reserved17() = 0;                                                           // 17

protected:
    using InputTargetInterface::InputTargetInterface;
    ~MobileApplicationInterface() = default;
};

// Interface 646: the application's periodic work, for whoever drives it from outside.
class ApplicationRefreshInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 646;

    virtual ResultCode Refresh() = 0; // 2

protected:
    using InterfaceView::InterfaceView;
    ~ApplicationRefreshInterface() = default;
};

} // namespace quellar
