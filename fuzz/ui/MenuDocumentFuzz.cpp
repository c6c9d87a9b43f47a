// Any bytes as a menu document: read into a submenu, which is then cloned and walked to its leaves.

#include "fuzz/FuzzServices.h"
#include "kernel/services/Create.h"
#include "services/xml/XMLInterfaces.h"
#include "ui/interfaces/MenuInterfaces.h"

#include <cstddef>
#include <cstdint>

using namespace quellar;

namespace {

// Reads every field of every entry, as the menu control and the host's menu bar do.
void Walk(MenuSubmenuInterface* submenu)
{
    QuellarPtr<QuellarSmartArray> entries;
    submenu->GetEntries(entries);
    for (int32_t index = 0; entries && index < entries->Count(); ++index) {
        QuellarPtr<> held;
        const auto entry = QueryAs<MenuEntryInterface>(entries->GetAt(held, index));
        if (!entry)
            continue;
        entry->IsEnabled();
        if (const auto nested = QueryAs<MenuSubmenuInterface>(entry)) {
            Walk(nested.get());
        } else if (const auto item = QueryAs<MenuItemInterface>(entry)) {
            QuellarPtr<QuellarUString> text;
            item->GetMenuText(text);
            item->GetShortkey(text);
            item->IsChecked();
            item->IsRadio();
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    quellar::fuzzing::EnsureServices();
    const auto document = quellar::fuzzing::ReadDocument(data, size);
    const auto menu = Create<MenuSubmenuInterface>();
    if (!document || !menu)
        return 0;
    menu->LoadMenu(document.get());
    QuellarPtr<MenuEntryInterface> copy;
    if (const auto cloned = QueryAs<MenuSubmenuInterface>(menu->Clone(copy)))
        Walk(cloned.get());
    Walk(menu.get());
    return 0;
}
