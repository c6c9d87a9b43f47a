#pragma once

#include "kernel/control/ControlInterfaces.h"

#include <cstdint>

namespace quellar {

class DialogWindowClientInterface;

// Interface 637: a window object of the host platform that moves, sizes, snaps and draws a
// dialog's window and asks the dialog for its pixels.
class DialogWindowObjectInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 637;

    // Names the window for the platform's bookkeeping.
    virtual ResultCode SetWindowText(const char16_t* text) = 0;                  // 2
    virtual ResultCode InvalidateWindow(const Rect* rect, int32_t flag) = 0;     // 3
    // Window options a dialog made window is created with.
    virtual ResultCode SetStyle(int32_t style) = 0;                              // 4
    virtual ResultCode SetExtendedStyle(int32_t style) = 0;                      // 5
    virtual ResultCode SetLayered(int32_t layered) = 0;                          // 6
    virtual ResultCode SetClient(DialogWindowClientInterface* client) = 0;       // 7
    virtual ResultCode SetWindowRect(const Rect* rect) = 0;                      // 8
    virtual ResultCode ShowWindow() = 0;                                         // 9
    virtual ResultCode CloseWindow(intptr_t first, intptr_t second) = 0;         // 10
    // The shadow is 2^shift pixels wide, offset by (dx, dy).
    virtual ResultCode SetShadow(int32_t shift, int32_t dx, int32_t dy) = 0;     // 11

protected:
    using InterfaceView::InterfaceView;
    ~DialogWindowObjectInterface() = default;
};

// What the application gives a dialog to show the window areas it painted.
class WindowAreaListenerInterface : public InterfaceView {
public:
    virtual int32_t PresentWindowArea(DialogWindowObjectInterface* window, int32_t left, int32_t top, int32_t right,
        int32_t bottom, int32_t flag) = 0; // 2

protected:
    using InterfaceView::InterfaceView;
    ~WindowAreaListenerInterface() = default;
};

// What the application gives a dialog to hear its window's notices.
class DialogOwnerInterface : public InterfaceView {
public:
    virtual ResultCode NotifyOwner(intptr_t first, intptr_t second) = 0; // 2

protected:
    using InterfaceView::InterfaceView;
    ~DialogOwnerInterface() = default;
};

// Interface 636: what a window object calls on the dialog it shows.
class DialogWindowClientInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 636;

    virtual int32_t WindowInput(int32_t x, int32_t y, int32_t type, int32_t flags) = 0;       // 2
    // The listener's answer; 0 without a listener.
    virtual int32_t PresentWindowArea(const Rect* rect, int32_t flag) = 0;                    // 3
    virtual void SetWindowRect(const Rect* rect) = 0;                                         // 4
    // Clears out (when given) and paints the dirty area with the dialog's origin at the canvas's.
    virtual ResultCode PaintWindow(CanvasInterface* canvas, Rect dirty, Rect* out) = 0;      // 5
    virtual ResultCode NotifyOwner(intptr_t first, intptr_t second) = 0;                      // 6
    virtual ResultCode WindowNoOp() = 0;                                                      // 7

protected:
    using InterfaceView::InterfaceView;
    ~DialogWindowClientInterface() = default;
};

// Interface 645: a skin control shown as a window of its own, with the settings its window
// object reads.
class DialogWindowInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 645;

    // Without a window, one is made through the class factory; unused is not read.
    virtual ResultCode Open(InterfaceView* window, int32_t left, int32_t top, int32_t right, int32_t bottom,
        intptr_t unused, ControlHostInterface* host, WindowAreaListenerInterface* listener,
        DialogOwnerInterface* owner) = 0;                                                      // 2
    virtual ResultCode Close(intptr_t first, intptr_t second) = 0;                            // 3
    // No reference is taken.
    virtual DialogWindowObjectInterface* GetWindow() = 0;                                     // 4
    virtual Size* GetMinSize(Size* out) = 0;                                                  // 5
    virtual Point* GetSnapDeltaTopLeft(Point* out) = 0;                                       // 6
    virtual Point* GetSnapDeltaBottomRight(Point* out) = 0;                                   // 7
    virtual int32_t GetSnapPower() = 0;                                                       // 8
    virtual int32_t GetDoubleClickTime() = 0;                                                 // 9

protected:
    using InterfaceView::InterfaceView;
    ~DialogWindowInterface() = default;
};

} // namespace quellar
