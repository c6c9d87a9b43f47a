#pragma once

#include "kernel/geometry/Geometry.h"
#include "platform/linux/host/WindowMessages.h"

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace quellar::host {

// The constant description of the device the host stands in for.
struct DeviceProfile {
    const char* name;
    int32_t width;
    int32_t height;
    // Pointer moves without a pressed button are reported.
    bool reportsMovesWithoutPress;
    // Handed on to the application's screen operation.
    bool passedFlag;
    bool touchScreen;
};
constexpr DeviceProfile kPpcVga {"PPC VGA", 480, 640, false, true, true};

// The application's pointer input types.
constexpr int32_t kInputMove = 1;
constexpr int32_t kInputCancel = 2;
constexpr int32_t kInputDown = 3;
constexpr int32_t kInputUp = 4;
constexpr int32_t kInputProbe = 6;
// A probe's answer that asks for the tap-and-hold gesture.
constexpr int32_t kProbeGesture = 0x7FFFFC19;

struct InputEvent {
    int32_t x;
    int32_t y;
    int32_t type;
    int32_t flags;

    bool operator==(const InputEvent&) const = default;
};

// The application's input for a pointer message, in order; after a press the probe comes last.
std::vector<InputEvent> PointerInputs(const DeviceProfile& profile, const Message& message);

// The application's event code of a key (the telephone keypad laid over the keyboard, the arrows,
// Return, Space, F8 and F9); 0 for a key it does not take.
uint32_t ApplicationKeyCode(uint32_t virtualKey);

// A WM_HOTKEY: the code of its key (Back 146, F1 262, F2 263, else 0), and whether it went down.
struct HotKey {
    uint32_t code;
    bool pressed;
};
HotKey HotKeyOf(intptr_t lParam);

// Tap-and-hold: a press held for kHoldMs without moving more than kSlop pixels either way. Its
// owner runs the time and takes the point once it has passed.
class TapAndHold {
public:
    static constexpr uint32_t kHoldMs = 500;
    static constexpr int32_t kSlop = 8;

    void Begin(int32_t x, int32_t y) { start_ = Point {x, y}; }
    // A move of the held pointer; false once it has gone too far, which ends the hold.
    bool Move(int32_t x, int32_t y);
    void End() { start_.reset(); }
    bool holding() const { return start_.has_value(); }
    // The point of the hold whose time has passed, which ends it; null when none is held.
    std::optional<Point> Take() { return std::exchange(start_, std::nullopt); }

private:
    std::optional<Point> start_;
};

} // namespace quellar::host
