/*
 * Translates window messages into the events and codes the application takes, and decides whether
 * a press still counts as a hold. PointerInputs and HotKeyOf unpack a message's packed words,
 * while ApplicationKeyCode maps a bare virtual key. These three keep no state; TapAndHold
 * remembers the press point between calls.
 */
#include "platform/linux/host/HostInput.h"

#include <cstdlib>

namespace quellar::host {

namespace {

constexpr uintptr_t kMkRButton = 0x0002;

struct KeyCode {
    uint32_t virtualKey;
    uint32_t code;
};

// Shares codes with the digits worked out in ApplicationKeyCode: 'B' and '7' both give 135.
constexpr KeyCode kKeyCodes[] = {
    {kVkPeriod, 128},
    {'Y', 129},
    {'U', 130},
    {'I', 131},
    {'H', 132},
    {'J', 133},
    {'K', 134},
    {'B', 135},
    {'N', 136},
    {'M', 137},
    {kVkLeft, 147},
    {kVkRight, 148},
    {kVkUp, 149},
    {kVkDown, 150},
    {kVkReturn, 151},
    {kVkSpace, 163},
    {kVkF1 + 7, 164},
    {kVkF1 + 8, 165},
};

} // namespace

std::vector<InputEvent> PointerInputs(const DeviceProfile& profile, const Message& message)
{
    if (!profile.touchScreen)
        return {};
    const int32_t x = PointX(message.lParam);
    const int32_t y = PointY(message.lParam);
    switch (message.message) {
    case kWmMouseMove: {
        // Left counts 1 and right 2, so both held give 3.
        const int32_t buttons = ((message.wParam & kMkLButton) ? 1 : 0) + ((message.wParam & kMkRButton) ? 2 : 0);
        if (!profile.reportsMovesWithoutPress && buttons == 0)
            return {};
        return {{x, y, kInputMove, buttons}};
    }
    case kWmLButtonDown:
        return {{x, y, kInputDown, 1}, {x, y, kInputProbe, 0}};
    case kWmLButtonUp:
        if (profile.reportsMovesWithoutPress)
            return {{x, y, kInputUp, 1}};
        // A profile without unpressed moves, such as kPpcVga, gets a cancel after the release, at
        // the same point.
        return {{x, y, kInputUp, 1}, {x, y, kInputCancel, 0}};
    default:
        return {};
    }
}

uint32_t ApplicationKeyCode(uint32_t virtualKey)
{
    if (virtualKey >= '0' && virtualKey <= '9')
        return 128 + (virtualKey - '0');
    for (const KeyCode& row : kKeyCodes) {
        if (row.virtualKey == virtualKey)
            return row.code;
    }
    return 0;
}

bool TapAndHold::Move(int32_t x, int32_t y)
{
    // Measured from the press, not the last move, so slow drift adds up: 8 pixels off still holds,
    // 9 ends it until the next Begin.
    if (start_ && (std::abs(x - start_->x) > kSlop || std::abs(y - start_->y) > kSlop))
        start_.reset();
    return start_.has_value();
}

HotKey HotKeyOf(intptr_t lParam)
{
    const auto key = static_cast<uint32_t>((lParam >> 16) & 0xFFFF);
    uint32_t code = 0;
    if (key == kVkBack)
        code = 146;
    else if (key == kVkF1)
        code = 262;
    else if (key == kVkF1 + 1)
        code = 263;
    return {code, (lParam & kModKeyUp) == 0};
}

} // namespace quellar::host
