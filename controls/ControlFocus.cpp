/*
 * Moves the key focus among the focusable children of a panel. UpdateFocusItems collects them into
 * group_, which holds the current position; it runs when the host changes and when
 * updateSubFocuses is set. Key input goes to the focused item first, and only a direction key it
 * declines moves the focus, through MoveByKey and Step. The watched resetFocus property sends the
 * focus back to its starting item or removes it, depending on the attributes.
 */
#include "controls/ControlFocus.h"

#include "controls/KeyFlags.h"
#include "kernel/services/Create.h"
#include "services/xml/XMLInterfaces.h"
#include "ui/properties/PropertyNames.h"
#include "ui/interfaces/SkinParserInterface.h"

#include <new>

namespace quellar {

namespace {

// Keys outside this mask never move the focus.
constexpr int32_t kDirections = kKeyLeft | kKeyRight | kKeyUp | kKeyDown;

} // namespace

// The group is left out, since its items are the source's children; the copy collects its own in
// UpdateFocusItems.
ControlFocus::ControlFocus(const ControlFocus& source)
    : ControlBody(source)
    , vertical_(source.vertical_)
    , initial_(source.initial_)
    , autoreset_(source.autoreset_)
    , focusremove_(source.focusremove_)
    , allowFadeIn_(source.allowFadeIn_)
    , cycled_(source.cycled_)
{
}

InterfaceView* ControlFocus::QueryInterface(InterfaceId id)
{
    // The answer is the group member, not the control. A focus panel nested in another therefore
    // counts there as a single item.
    if (id == FocusItemInterface::kId || id == FocusGroupInterface::kId)
        return static_cast<FocusGroupInterface*>(&group_);
    return ControlBody::QueryInterface(id);
}

ResultCode ControlFocus::SetHost(ControlHostInterface* host)
{
    // The base goes first so that host() already gives the new host when the items are collected.
    // A null host empties the group.
    const ResultCode result = ControlBody::SetHost(host);
    UpdateFocusItems();
    return result;
}

// Rebuilds the group while keeping the focus where it was, if that item still exists. With A, B, C
// and B focused, A is chosen first and B then replaces it. If B is gone, A stays chosen, or
// nothing is when focusremove is set.
void ControlFocus::UpdateFocusItems()
{
    if (!host()) {
        group_.Clear();
        return;
    }
    // A blurred group (the key focus is elsewhere) marks nothing until it is focused again.
    const bool focused = group_.IsFocused() != 0;
    // Must be read before Clear discards the positions. Holding a reference also keeps the old
    // item alive, so the pointer comparison below cannot match a new item at a reused address.
    QuellarPtr<FocusItemInterface> remembered;
    group_.GetFocusItem(remembered);
    if (!focused && group_.previous() >= 0)
        remembered = group_.ItemAt(group_.previous());
    group_.Clear();

    QuellarPtr<FocusItemInterface> chosen;
    const auto take = [&](FocusItemInterface* item) {
        if ((!chosen && !focusremove_) || item == remembered.get())
            chosen = QuellarPtr<FocusItemInterface>(item);
        group_.AddItem(item, 0);
    };
    QuellarPtr<QuellarSmartArray> children;
    GetChildren(children);
    for (int32_t i = 0; children && i < children->Count(); ++i) {
        QuellarPtr<> child;
        children->GetAt(child, i);
        if (const auto item = QueryAs<FocusItemInterface>(child))
            take(item.get());
        // A switcher adds the items it reports; if it is itself a focus item, it comes before
        // them.
        if (const auto switcher = QueryAs<SwitcherInterface>(child)) {
            QuellarPtr<QuellarSmartArray> items;
            switcher->GetFocusItems(items);
            for (int32_t j = 0; items && j < items->Count(); ++j) {
                QuellarPtr<> element;
                items->GetAt(element, j);
                // The cast is unchecked, so the array must hold FocusItemInterface pointers.
                if (element)
                    take(static_cast<FocusItemInterface*>(element.get()));
            }
        }
    }
    // A blurred group only remembers the choice, so rebuilding does not pull the key focus over
    // from elsewhere.
    if (chosen && focused)
        group_.SetFocusItem(chosen.get(), 0);
    else if (chosen)
        group_.Remember(chosen.get());
    // Items start out focused on their own (a list marks its current row): one mark per group.
    for (int32_t i = 0; i < group_.Count(); ++i) {
        const QuellarPtr<FocusItemInterface> item = group_.ItemAt(i);
        if (item && (item != chosen || !focused) && item->IsFocused())
            item->OnBlur();
    }
    group_.SetAllowFadeIn(allowFadeIn_);
}

void ControlFocus::ResetFocus()
{
    // Without autoreset the focus stays put, unless focusremove asks for index -1, which is no
    // item.
    if (!autoreset_) {
        if (focusremove_)
            group_.FocusIndex(-1, 1);
        return;
    }
    // Index 0 is the fallback when no initial name is given or none matches. With items a, b, c
    // and initial b, the loop stops at 1. Items that are not controls have no name to compare and
    // are passed over.
    int32_t index = 0;
    for (int32_t i = 0; initial_ && i < group_.Count(); ++i) {
        const QuellarPtr<FocusItemInterface> item = group_.ItemAt(i);
        const auto control = item ? QueryAs<ControlInterface>(item, ControlInterface::kElementId) : nullptr;
        QuellarPtr<QuellarUString> name;
        if (control && SameName(control->GetName(name).get(), initial_.get())) {
            index = i;
            break;
        }
    }
    group_.FocusIndex(index, 1);
}

int32_t ControlFocus::Input(int32_t x, int32_t y, int32_t type, int32_t flags)
{
    if (type != InputEventType::KeyDown && type != InputEventType::KeyUp)
        return ControlBody::Input(x, y, type, flags);
    QuellarPtr<FocusItemInterface> focused;
    group_.GetFocusItem(focused);
    // Key releases are offered to the focused item as well, and a nonzero answer ends the
    // handling. Keys do not reach the base's Input.
    if (const auto target = focused ? QueryAs<InputTargetInterface>(focused) : nullptr) {
        if (const int32_t answer = target->Input(x, y, type, flags))
            return answer;
    }
    if (type != InputEventType::KeyDown || (flags & kDirections) == 0)
        return 0;
    return MoveByKey(flags);
}

int32_t ControlFocus::MoveByKey(int32_t flags)
{
    // Across the axis: a spatial move.
    const int32_t across = vertical_ ? ((flags & kKeyLeft) ? -1 : (flags & kKeyRight) ? 1 : 0)
                                     : ((flags & kKeyUp) ? -1 : (flags & kKeyDown) ? 1 : 0);
    // In a vertical group Right asks for a move of 1, 0, and in a horizontal one Down asks for 0,
    // 1. If that fails, the key falls through to the code below.
    if (across != 0) {
        const ResultCode moved = vertical_ ? group_.MoveFocus(across, 0) : group_.MoveFocus(0, across);
        if (moved == 0)
            return kInputTaken;
    }
    // Along the axis: the first direction bit present decides.
    ResultCode moved = 1;
    // A zero result means the focus moved. Down in a vertical group becomes Step(1); Right there
    // leaves 1, so the key is reported as not taken and the caller may still use it.
    if (flags & kKeyLeft)
        moved = vertical_ ? 1 : Step(-1);
    else if (flags & kKeyRight)
        moved = vertical_ ? 1 : Step(1);
    else if (flags & kKeyUp)
        moved = vertical_ ? Step(-1) : 1;
    else if (flags & kKeyDown)
        moved = vertical_ ? Step(1) : 1;
    return moved == 0 ? kInputTaken : 0;
}

ResultCode ControlFocus::Step(int32_t delta)
{
    // A cycled group leaves the choice of the next item to the group itself.
    if (cycled_)
        return delta > 0 ? group_.FocusNext() : group_.FocusPrevious();
    // Skips items that cannot take the focus and stops at either end without wrapping. From index
    // 1 of 4 items, with item 2 unable to focus, Step(1) lands on 3; another Step(1) returns 1 and
    // nothing moves.
    for (int32_t index = group_.current() + delta; index >= 0 && index < group_.Count(); index += delta) {
        const QuellarPtr<FocusItemInterface> item = group_.ItemAt(index);
        if (item && item->CanFocus() != 0)
            return group_.FocusIndex(index, 1);
    }
    return 1;
}

ResultCode ControlFocus::LoadAttributes(XMLTagInterface* element, SkinParserInterface* parser)
{
    const ResultCode error = ControlBody::LoadAttributes(element, parser);
    if (error < 0)
        return error;

    // The conditions are stored as plain 0 or 1. They get no error variable, so the result reports
    // only the base's loading.
    vertical_ = parser->ReadCondition(element, u"vertical", 0, nullptr) != 0 ? 1 : 0;
    autoreset_ = parser->ReadCondition(element, u"autoreset", 0, nullptr) != 0 ? 1 : 0;
    focusremove_ = parser->ReadCondition(element, u"focusremove", 0, nullptr) != 0 ? 1 : 0;
    allowFadeIn_ = parser->ReadCondition(element, u"allowFadeIn", 1, nullptr) != 0 ? 1 : 0;
    cycled_ = parser->ReadCondition(element, u"cycled", 1, nullptr) != 0 ? 1 : 0;
    initial_ = QuellarPtr<QuellarUString>(element->GetAttribute(u"initial", -1));
    // Declares the name whose setting SetLocalProperty answers by rebuilding the group.
    DeclareLocalProperty(LiteralName(u"updateSubFocuses").get());
    return error;
}

QuellarPtr<ControlInterface>& ControlFocus::Clone(QuellarPtr<ControlInterface>& out)
{
    auto* copy = new (std::nothrow) ControlFocus(*this);
    out = QuellarPtr<ControlInterface>(copy ? copy->controlView() : nullptr);
    return out;
}

QuellarPtr<QuellarSmartArray>& ControlFocus::GetWatchedProperties(QuellarPtr<QuellarSmartArray>& out)
{
    // Starts a fresh list holding only resetFocus, without asking the base. If creation fails, out
    // stays null.
    out = nullptr;
    const UStringPtr name = LiteralName(u"resetFocus");
    if (name && CreateInstance(out))
        out->Add(name.get());
    return out;
}

ResultCode ControlFocus::SetLocalProperty(InterfaceView* sender, QuellarUString* name, InterfaceView* value)
{
    // The value is ignored: setting the property is itself the request to rebuild, and the base
    // does not see it.
    if (NameIs(name, u"updateSubFocuses")) {
        UpdateFocusItems();
        return 0;
    }
    return ControlBody::SetLocalProperty(sender, name, value);
}

ResultCode ControlFocus::OnPropertyChanged(QuellarUString* name, InterfaceView* value)
{
    // Any change triggers the reset, whatever the new value is.
    if (NameIs(name, u"resetFocus")) {
        ResetFocus();
        return 0;
    }
    return ControlBody::OnPropertyChanged(name, value);
}

} // namespace quellar
