#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quellar::host {

// The message that carries one unit of a handed-over argument: wParam the tag, lParam the unit.
constexpr uint32_t kWmHandOver = 0x401;

// The tag of a hand-over started at `wallClockMs` (ms since 1970): the low 32 bits times 123,
// modulo 256; never 0, which means "none".
uint32_t HandOverTag(int64_t wallClockMs);

// Gathers the argument a second start hands to the running one, one UTF-16 unit a message, the
// text ended by a 0 unit. Units of another tag than the one in progress are dropped; the text
// keeps at most kLongestText units, whatever a peer sends.
class HandOverReceiver {
public:
    static constexpr size_t kLongestText = 32768;

    // The whole text when `unit` is 0 (of any tag), else nothing.
    std::optional<std::u16string> Take(uint32_t tag, char16_t unit);

private:
    uint32_t tag_ = 0;
    std::u16string text_;
};

} // namespace quellar::host
