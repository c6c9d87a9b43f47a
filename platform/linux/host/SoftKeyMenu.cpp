/*
 * Turns two menu sources into the same tree of SoftKeyEntry values: a live menu tree read through
 * its interfaces, and the program's menu resource. For the live tree, SoftKeyEntriesOf and EntryOf
 * call each other, so a submenu inside a submenu becomes children inside children. The result
 * holds its own copies of the texts and no pointer to a menu node.
 */
#include "platform/linux/host/SoftKeyMenu.h"

#include "services/url/UrlText.h"
#include "ui/interfaces/MenuInterfaces.h"

namespace quellar::host {

namespace {

std::u16string Text(const QuellarPtr<QuellarUString>& text)
{
    return std::u16string(TextOf(text.get()));
}

SoftKeyEntry EntryOf(InterfaceView* node)
{
    SoftKeyEntry entry;
    // Asked first, so a node that answers both interfaces becomes a popup.
    if (const auto submenu = QueryAs<MenuSubmenuInterface>(node)) {
        QuellarPtr<QuellarUString> text;
        entry.kind = SoftKeyEntry::Kind::Popup;
        entry.text = Text(submenu->GetMenuText(text));
        entry.enabled = submenu->IsEnabled() != 0;
        entry.children = SoftKeyEntriesOf(node);
    } else if (const auto item = QueryAs<MenuItemInterface>(node)) {
        QuellarPtr<QuellarUString> text;
        entry.text = Text(item->GetMenuText(text));
        // The pointer `text` is used again here; the menu text was already copied out of it.
        entry.shortcut = Text(item->GetShortkey(text));
        // Only the low 16 bits are kept: 0x12345 becomes 0x2345, and -1 becomes 0xFFFF.
        entry.command = static_cast<uint32_t>(item->GetCommand()) & 0xFFFF;
        entry.enabled = item->IsEnabled() != 0;
        entry.checked = item->IsChecked() != 0;
        entry.radio = item->IsRadio() != 0;
    } else {
        // A separator, or a node of no kind the bar knows: an empty line that does nothing.
        entry.kind = SoftKeyEntry::Kind::Separator;
        entry.enabled = false;
    }
    return entry;
}

} // namespace

std::vector<SoftKeyEntry> SoftKeyEntriesOf(InterfaceView* tree)
{
    std::vector<SoftKeyEntry> entries;
    if (!tree)
        return entries;
    const auto submenu = QueryAs<MenuSubmenuInterface>(tree);
    if (!submenu) {
        // A tree that is a single item gives a bar of one entry.
        entries.push_back(EntryOf(tree));
        return entries;
    }
    QuellarPtr<QuellarSmartArray> children;
    if (!submenu->GetEntries(children))
        return entries;
    for (int32_t index = 0; index < children->Count(); ++index) {
        QuellarPtr<> child;
        // A child that cannot be fetched is left out, so an entry's position can be lower than its
        // index in the tree.
        if (children->GetAt(child, index))
            entries.push_back(EntryOf(child.get()));
    }
    return entries;
}

std::vector<SoftKeyEntry> SoftKeyEntriesOf(const std::vector<MenuPopup>& resource)
{
    std::vector<SoftKeyEntry> entries;
    for (const MenuPopup& popup : resource) {
        SoftKeyEntry button;
        button.kind = SoftKeyEntry::Kind::Popup;
        button.text = popup.text;
        for (const MenuItem& item : popup.items) {
            // The resource supplies text and command only; the line stays an enabled, unticked
            // Item without a shortcut.
            SoftKeyEntry line;
            line.text = item.text;
            line.command = item.command;
            button.children.push_back(std::move(line));
        }
        entries.push_back(std::move(button));
    }
    return entries;
}

} // namespace quellar::host
