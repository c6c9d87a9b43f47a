#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quellar::host {

// The program's menu and accelerator resources ("i107.menu", "i101.accelerators"), one entry a
// line. A menu is lines `popup "TEXT"`, each followed by its lines `item "TEXT" COMMAND`; an
// accelerator table is lines `[Ctrl+][Shift+][Alt+]KEY COMMAND`, KEY one letter or digit.

struct MenuItem {
    std::u16string text;
    uint32_t command = 0;

    bool operator==(const MenuItem&) const = default;
};

struct MenuPopup {
    std::u16string text;
    std::vector<MenuItem> items;

    bool operator==(const MenuPopup&) const = default;
};

struct Accelerator {
    // The virtual key: the upper-case letter or the digit.
    uint32_t key = 0;
    bool control = false;
    bool shift = false;
    bool alt = false;
    uint32_t command = 0;

    bool operator==(const Accelerator&) const = default;
};

// Null for a malformed text.
std::optional<std::vector<MenuPopup>> ParseMenuResource(std::string_view text);
std::optional<std::vector<Accelerator>> ParseAcceleratorResource(std::string_view text);

} // namespace quellar::host
