#pragma once

#include <cstdint>

namespace quellar {

// Direction and action flags of a key event's flags word.
constexpr int32_t kKeyLeft = 0x08;
constexpr int32_t kKeyRight = 0x10;
constexpr int32_t kKeyUp = 0x20;
constexpr int32_t kKeyDown = 0x40;
constexpr int32_t kKeyAction = 0x80;

} // namespace quellar
