#pragma once

#include <cstdint>
#include <optional>

namespace quellar {

// A 32-bit registry value as read through the file system ("registry://….dword").
struct DwordValue {
    // The value exists.
    bool present = false;
    // Unset when the value was not exactly four bytes.
    std::optional<uint32_t> value;
};

DwordValue ReadDwordValue(const char16_t* url);

} // namespace quellar
