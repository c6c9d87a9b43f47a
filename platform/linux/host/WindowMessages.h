#pragma once

#include <cstdint>

namespace quellar::host {

// A window of the host's window table; 0 is no window. The low 16 bits index the table, the
// high ones count the slot's uses, so a handle of a destroyed window finds nothing.
using WindowHandle = uint32_t;

// Message numbers: the application host's window procedure speaks them.
constexpr uint32_t kWmCreate = 0x0001;
constexpr uint32_t kWmDestroy = 0x0002;
constexpr uint32_t kWmActivate = 0x0006;
constexpr uint32_t kWmSetFocus = 0x0007;
constexpr uint32_t kWmKillFocus = 0x0008;
constexpr uint32_t kWmPaint = 0x000F;
constexpr uint32_t kWmClose = 0x0010;
constexpr uint32_t kWmQuit = 0x0012;
constexpr uint32_t kWmKeyDown = 0x0100;
constexpr uint32_t kWmKeyUp = 0x0101;
constexpr uint32_t kWmCommand = 0x0111;
constexpr uint32_t kWmTimer = 0x0113;
constexpr uint32_t kWmMouseMove = 0x0200;
constexpr uint32_t kWmLButtonDown = 0x0201;
constexpr uint32_t kWmLButtonUp = 0x0202;
// The right button: the tap-and-hold gesture at its point.
constexpr uint32_t kWmRButtonDown = 0x0204;
constexpr uint32_t kWmHotKey = 0x0312;
constexpr uint32_t kWmUser = 0x0400;

// WM_KEYDOWN/WM_KEYUP: bit 30 of lParam is set for a key that was down already (a repeat); bit
// 29 says Ctrl was held.
constexpr intptr_t kKeyWasDown = intptr_t(1) << 30;
constexpr intptr_t kKeyControl = intptr_t(1) << 29;
// WM_MOUSEMOVE and the button messages: the left button is down.
constexpr uintptr_t kMkLButton = 0x0001;
// WM_HOTKEY: in lParam's low word, the key was released.
constexpr intptr_t kModKeyUp = 0x1000;

// Virtual keys the host knows.
constexpr uint32_t kVkReturn = 0x0D;
constexpr uint32_t kVkBack = 0x1B;
constexpr uint32_t kVkSpace = 0x20;
constexpr uint32_t kVkLeft = 0x25;
constexpr uint32_t kVkUp = 0x26;
constexpr uint32_t kVkRight = 0x27;
constexpr uint32_t kVkDown = 0x28;
constexpr uint32_t kVkF1 = 0x70;
// F11 and F12 stand for the device's left and right soft keys.
constexpr uint32_t kVkF11 = 0x7A;
constexpr uint32_t kVkF12 = 0x7B;
constexpr uint32_t kVkPeriod = 0xBE;

struct Message {
    WindowHandle window = 0;
    uint32_t message = 0;
    uintptr_t wParam = 0;
    intptr_t lParam = 0;

    bool operator==(const Message&) const = default;
};

// A point in a button or move message's lParam: x in the low 16 bits, y in the next 16, each
// signed.
constexpr intptr_t PointParam(int32_t x, int32_t y)
{
    return static_cast<intptr_t>((static_cast<uint32_t>(y & 0xFFFF) << 16) | static_cast<uint32_t>(x & 0xFFFF));
}
constexpr int32_t PointX(intptr_t lParam) { return static_cast<int16_t>(lParam & 0xFFFF); }
constexpr int32_t PointY(intptr_t lParam) { return static_cast<int16_t>((lParam >> 16) & 0xFFFF); }

} // namespace quellar::host
