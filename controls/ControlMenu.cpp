/*
 * Shows the entries of a menu object as list rows and sizes the control to fit them. The base list
 * asks for the count, the height and the control of an index; the answers are read afresh from
 * menu_, with one of two templates measured as it stands or cloned into a row. Replacing or
 * loading the menu therefore ends in Rebuild. Clicks and list commands leave through one listener,
 * which may be null. PlaceMenu derives the size from the menu, templates and font, so these have
 * to be set before it is called.
 */
#include "controls/ControlMenu.h"

#include "kernel/services/Create.h"
#include "kernel/text/StringFunctions.h"
#include "services/xml/XMLInterfaces.h"
#include "ui/canvas/CanvasGeometry.h"
#include "ui/interfaces/GlyphInterfaces.h"
#include "ui/interfaces/SkinParserInterface.h"
#include "ui/properties/PropertyNames.h"

#include <algorithm>
#include <new>

namespace quellar {

// Prefers the place below the anchor with left edges aligned, and switches each axis on its own
// when the menu would pass the bounds. With bounds 0,0,800,600, anchor 700,10,780,30 and a 200 by
// 100 menu, 700 exceeds 600, so x becomes 780 - 200 = 580, while y stays 30.
Rect PlaceMenuRect(const Rect& anchor, const Rect& bounds, int32_t width, int32_t height)
{
    int32_t x = anchor.left > bounds.right - width ? anchor.right - width : anchor.left;
    int32_t y = anchor.bottom > bounds.bottom - height ? anchor.top - height : anchor.bottom;
    // The lower limit is applied last, so a menu larger than the bounds starts at their left or
    // top edge and the intersection below cuts its far side.
    x = std::max(std::min(x, bounds.right - width), bounds.left);
    y = std::max(std::min(y, bounds.bottom - height), bounds.top);
    return Intersection(Rect{x, y, x + width, y + height}, bounds);
}

namespace {

// A control that does not listen for properties is passed over silently, so a template need not
// support the menu's values.
void Tell(ControlInterface* control, const char16_t* name, InterfaceView* value)
{
    if (const auto listener = QueryAs<PropertyListenerInterface>(control))
        listener->OnPropertyChanged(LiteralName(name).get(), value);
}

// The label a menu is measured by: an item's text, two blanks and its shortcut text; a
// submenu's text; nothing for a separator.
UStringPtr LabelOf(MenuEntryInterface* entry)
{
    UStringPtr text;
    if (const auto submenu = QueryAs<MenuSubmenuInterface>(entry))
        return submenu->GetMenuText(text);
    const auto item = QueryAs<MenuItemInterface>(entry);
    if (!item)
        return text;
    UStringPtr shortkey;
    item->GetMenuText(text);
    item->GetShortkey(shortkey);
    UStringPtr spaced;
    // The two blanks are added even without a shortcut, so such a label measures slightly wider
    // than its text alone.
    UString::ConcatText(spaced, text ? text : LiteralName(u""), u"  ");
    if (shortkey)
        UString::ConcatText(spaced, spaced, shortkey->text());
    return spaced;
}

} // namespace

ControlMenu::ControlMenu()
    : MenuInterface(ownRefBlock())
    , menu_(Create<MenuSubmenuInterface>())
{
    // The rows' texts watch "menu.text"; their subscriptions end here.
    DeclareLocalProperty(LiteralName(u"menu.text").get());
}

// The menu is cloned, so the copy does not share its submenu object with the source, while
// templates and font are shared. The listener is not carried over: a copy needs its own
// SetMenuListener call.
ControlMenu::ControlMenu(const ControlMenu& source)
    : ControlList(source)
    , MenuInterface(ownRefBlock())
    , itemTemplate_(source.itemTemplate_)
    , separatorTemplate_(source.separatorTemplate_)
    , addon_(source.addon_)
    , sampleFont_(source.sampleFont_)
{
    QuellarPtr<MenuEntryInterface> copy;
    if (source.menu_)
        menu_ = QueryAs<MenuSubmenuInterface>(source.menu_->Clone(copy));
    if (!menu_)
        menu_ = Create<MenuSubmenuInterface>();
}

InterfaceView* ControlMenu::QueryInterface(InterfaceId id)
{
    if (id == MenuInterface::kId)
        return menuView();
    return ControlList::QueryInterface(id);
}

ResultCode ControlMenu::LoadGeometry(XMLTagInterface* element, SkinParserInterface* parser)
{
    const ResultCode result = ControlList::LoadGeometry(element, parser);
    QuellarPtr<XMLTagInterface> submenu;
    if (element && menu_ && element->FindChild(submenu, LiteralName(u"submenu").get())) {
        menu_->LoadMenu(submenu.get());
        // The entries arrive after the base class has loaded its geometry, so the rows are rebuilt
        // from the filled menu.
        Rebuild(0, 0);
    }
    return result;
}

ResultCode ControlMenu::LoadAttributes(XMLTagInterface* element, SkinParserInterface* parser)
{
    const ResultCode base = ControlList::LoadAttributes(element, parser);
    if (base < 0 || !element || !parser)
        return base;
    int32_t error = 0;
    if (QuellarUString* name = element->GetAttribute(u"item", -1))
        parser->FindStyle(itemTemplate_, name, &error, 0);
    if (QuellarUString* name = element->GetAttribute(u"separator", -1))
        parser->FindStyle(separatorTemplate_, name, &error, 0);
    if (error < 0)
        return error;
    UStringPtr expanded;
    if (QuellarUString* addon = element->GetAttribute(u"addon", -1)) {
        parser->ExpandParameters(expanded, addon, 0);
        addon_ = expanded ? UString::ParseInt(expanded->text(), nullptr, nullptr) : 0;
    }
    if (QuellarUString* font = element->GetAttribute(u"sampleFont", -1)) {
        parser->ExpandParameters(expanded, font, 0);
        parser->FindFont(sampleFont_, expanded.get(), &error);
    }
    return error < 0 ? error : base;
}

QuellarPtr<ControlInterface>& ControlMenu::Clone(QuellarPtr<ControlInterface>& out)
{
    auto* copy = new (std::nothrow) ControlMenu(*this);
    out = QuellarPtr<ControlInterface>(copy && copy->menu_ ? copy->controlView() : nullptr);
    return out;
}

QuellarPtr<MenuEntryInterface> ControlMenu::EntryAt(int32_t index)
{
    QuellarPtr<QuellarSmartArray> entries;
    QuellarPtr<> held;
    if (!menu_ || !menu_->GetEntries(entries))
        return nullptr;
    // The local holder keeps the entry referenced until QueryAs has taken the reference that is
    // returned.
    return QueryAs<MenuEntryInterface>(entries->GetAt(held, index));
}

QuellarPtr<ControlInterface> ControlMenu::TemplateFor(MenuEntryInterface* entry) const
{
    if (!entry)
        return nullptr;
    // Submenus share the item template; only separators have their own.
    return entry->GetEntryKind() == MenuSeparatorInterface::kId ? separatorTemplate_ : itemTemplate_;
}

int32_t ControlMenu::GetItemCount()
{
    QuellarPtr<QuellarSmartArray> entries;
    return menu_ && menu_->GetEntries(entries) ? entries->Count() : 0;
}

// The second parameter is left at its incoming 1, so each entry keeps a line to itself. An entry
// without a template has height 0.
int32_t ControlMenu::GetRowExtent(int32_t index, int32_t*)
{
    const QuellarPtr<ControlInterface> shape = TemplateFor(EntryAt(index).get());
    Size pref{0, 0};
    return shape && shape->GetPrefSize(&pref) ? pref.height : 0;
}

QuellarPtr<ControlInterface>& ControlMenu::CreateRow(QuellarPtr<ControlInterface>& out, int32_t index)
{
    out = nullptr;
    if (const QuellarPtr<ControlInterface> shape = TemplateFor(EntryAt(index).get()))
        shape->Clone(out);
    return out;
}

void ControlMenu::BindRow(int32_t index, ControlInterface* item, int32_t)
{
    const QuellarPtr<MenuEntryInterface> entry = EntryAt(index);
    UStringPtr text;
    // A submenu row receives its text only, and a separator leaves at the next test without any
    // values.
    if (const auto submenu = QueryAs<MenuSubmenuInterface>(entry)) {
        Tell(item, u"menu.text", submenu->GetMenuText(text).get());
        return;
    }
    const auto menuItem = QueryAs<MenuItemInterface>(entry);
    if (!menuItem)
        return;
    QuellarPtr<ImageSurfaceInterface> image;
    if (menuItem->GetMenuImage(image))
        Tell(item, u"menu.image", image.get());
    Tell(item, u"menu.text", menuItem->GetMenuText(text).get());
    const bool checked = menuItem->IsChecked() != 0;
    // Both kinds share the unchecked state: a checked radio item gives "radio", a checked plain
    // item "checked", and either one when off "unchecked".
    const char16_t* tick = menuItem->IsRadio() ? (checked ? u"radio" : u"unchecked") : (checked ? u"checked" : u"unchecked");
    Tell(item, u"menu.tick.state", LiteralName(tick).get());
}

ResultCode ControlMenu::OnItemClick(int32_t index)
{
    // A disabled item shows as the skin draws it, but choosing it must not run its command.
    const auto item = QueryAs<MenuItemInterface>(EntryAt(index));
    if (item && listener_ && item->IsEnabled())
        listener_->OnMenuCommand(item->GetCommand(), item.get());
    return Result::Ok;
}

void ControlMenu::Step(int32_t step)
{
    // Runs before the index changes, while the old item is still the current one.
    ReleaseCurrent();
    const int32_t count = GetItemCount();
    int32_t index = GetCurrentIndex();
    // Looks for an enabled entry that is no separator: from 0 with a separator at 1 and an enabled
    // item at 2, a step of 1 selects 2. Leaving the range ends the walk instead of wrapping round.
    for (;;) {
        const int32_t reached = index;
        index += step;
        if (index < 0 || index >= count) {
            index = reached;
            break;
        }
        const QuellarPtr<MenuEntryInterface> entry = EntryAt(index);
        if (entry && entry->GetEntryKind() != MenuSeparatorInterface::kId && entry->IsEnabled())
            break;
    }
    SetCurrentIndex(index, 1, 1, 0);
}

ResultCode ControlMenu::SelectPrevious()
{
    Step(-1);
    return Result::Ok;
}

ResultCode ControlMenu::SelectNext()
{
    Step(1);
    return Result::Ok;
}

ResultCode ControlMenu::IssueListCommand()
{
    if (listener_)
        listener_->OnListCommand();
    return Result::Ok;
}

ResultCode ControlMenu::SetMenuListener(MenuListenerInterface* listener)
{
    // Null is accepted and ends the callbacks, since both callers test the pointer first.
    listener_ = QuellarPtr<MenuListenerInterface>(listener);
    return Result::Ok;
}

ResultCode ControlMenu::SetMenu(MenuSubmenuInterface* menu)
{
    // The given menu is used directly, not cloned. Null leaves the list with no items.
    menu_ = QuellarPtr<MenuSubmenuInterface>(menu);
    Rebuild(0, 0);
    return Result::Ok;
}

int32_t ControlMenu::LabelWidth(MenuEntryInterface* entry)
{
    const UStringPtr label = LabelOf(entry);
    if (!label || !sampleFont_)
        return 0;
    const auto glyphs = Create<GlyphServerInterface>();
    return glyphs ? glyphs->MeasureText(sampleFont_.get(), label.get()) : 0;
}

ResultCode ControlMenu::PlaceMenu(const Rect* anchor, const Rect* bounds)
{
    if (!anchor || !bounds)
        return Result::InvalidArgument;
    // Starting from the addon gives a menu without measurable labels that width. With an addon of
    // 40 and labels of 90 and 120, the result is 160.
    int32_t width = addon_;
    int32_t height = 0;
    const int32_t count = GetItemCount();
    for (int32_t index = 0; index < count; ++index) {
        const QuellarPtr<MenuEntryInterface> entry = EntryAt(index);
        const QuellarPtr<ControlInterface> shape = TemplateFor(entry.get());
        if (!shape)
            break;
        Size pref{0, 0};
        shape->GetPrefSize(&pref);
        height += pref.height;
        width = std::max(width, LabelWidth(entry.get()) + addon_);
    }
    const Rect inner = InnerRect();
    // Adds what the frame takes around the content: an outer width of 100 with an inner one of 92
    // adds 8, whatever the present size is.
    width += Width(rect()) - Width(inner);
    height += Height(rect()) - Height(inner);
    const Size pref{width, height};
    // The preferred size keeps the full extent, while the anchors below use the rectangle already
    // cut to the bounds.
    SetPrefSize(&pref);
    const Rect placed = PlaceMenuRect(*anchor, *bounds, width, height);
    SetAnchors({placed.left, placed.top, 0, 0}, {placed.right, placed.bottom, 0, 0});
    return Result::Ok;
}

} // namespace quellar
