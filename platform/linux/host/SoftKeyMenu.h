#pragma once

#include "platform/linux/host/MenuResources.h"

#include <cstdint>
#include <string>
#include <vector>

namespace quellar {

class InterfaceView;

namespace host {

// One entry of the soft-key menu bar as the host shows it: a button of the bar, or a line of one
// of its popups.
struct SoftKeyEntry {
    enum class Kind { Item, Separator, Popup };

    Kind kind = Kind::Item;
    std::u16string text;
    // Shown after the text, at the popup's right edge.
    std::u16string shortcut;
    // What choosing an item sends.
    uint32_t command = 0;
    bool enabled = true;
    bool checked = false;
    // The tick is a radio button's.
    bool radio = false;
    // A popup's lines.
    std::vector<SoftKeyEntry> children;

    bool selectable() const { return enabled && kind != Kind::Separator; }
    bool operator==(const SoftKeyEntry&) const = default;
};

// The bar's buttons for a menu tree (a submenu's entries, or one item): items, separators and
// popups holding the nested submenus. Empty for a tree of nothing the bar can show.
std::vector<SoftKeyEntry> SoftKeyEntriesOf(InterfaceView* tree);

// The bar's buttons for the program's menu resource: one popup a button.
std::vector<SoftKeyEntry> SoftKeyEntriesOf(const std::vector<MenuPopup>& resource);

} // namespace host

} // namespace quellar
