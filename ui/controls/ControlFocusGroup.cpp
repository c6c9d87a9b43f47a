/*
 * Keeps a list of focus items and decides which of them has the focus. Requests by item, by step
 * and by screen direction all end in FocusIndex, which blurs the old item before it focuses the
 * new one. current_ and previous_ are positions in items_, not references, with -1 for none.
 * Blurring the group moves current_ into previous_, and the next OnFocus hands that position back
 * to FocusIndex.
 */
#include "ui/controls/ControlFocusGroup.h"

#include "kernel/control/ControlInterfaces.h"
#include "kernel/services/Create.h"

#include <algorithm>
#include <cstdlib>

namespace quellar {

ResultCode ControlFocusItem::OnFocus(int32_t)
{
    focused_ = 1;
    return 0;
}

ResultCode ControlFocusItem::OnBlur()
{
    focused_ = 0;
    return 0;
}

int32_t ControlFocusGroup::Count() const { return items_ ? items_->Count() : 0; }

QuellarPtr<FocusItemInterface> ControlFocusGroup::ItemAt(int32_t index) const
{
    QuellarPtr<> element;
    if (items_)
        items_->GetAt(element, index);
    // The list holds item views only: AddItem takes nothing else, SetItems' callers hand them.
    return QuellarPtr<FocusItemInterface>(static_cast<FocusItemInterface*>(element.get()));
}

ResultCode ControlFocusGroup::OnFocus(int32_t)
{
    focused_ = 1;
    // When nothing is current, as after OnBlur, FocusIndex passes the item 0 for animate despite
    // the 1 given here.
    if (previous_ != -1) {
        FocusIndex(previous_, 1);
        previous_ = -1;
    }
    return 0;
}

ResultCode ControlFocusGroup::OnBlur()
{
    focused_ = 0;
    // Without a current item previous_ stays as it is, so a choice made through Remember survives
    // the blur.
    if (current_ != -1) {
        if (const QuellarPtr<FocusItemInterface> item = ItemAt(current_))
            item->OnBlur();
        previous_ = current_;
        current_ = -1;
    }
    return 0;
}

ResultCode ControlFocusGroup::SetItems(QuellarSmartArray* items)
{
    for (int32_t i = 0; i < Count(); ++i) {
        if (const QuellarPtr<FocusItemInterface> item = ItemAt(i)) {
            item->OnBlur();
            item->SetOwner(nullptr);
        }
    }
    // The group keeps an array of its own, so the caller can go on changing the one it passed. A
    // null argument leaves no list at all, which Count reports as 0.
    QuellarPtr<QuellarSmartArray> copy;
    if (items) {
        QuellarPtr<> cloned;
        items->Clone(cloned, 1);
        copy = QueryAs<QuellarSmartArray>(cloned);
    }
    items_ = std::move(copy);
    return 0;
}

ResultCode ControlFocusGroup::AddItem(FocusItemInterface* item, uint8_t atFront)
{
    if (!item)
        return -1;
    if (!items_ && !CreateInstance(items_))
        return -1;
    item->SetOwner(static_cast<FocusGroupInterface*>(this));
    // Inserting after position -1 puts the item first and moves the others up by one, so a
    // current_ of 2 has to become 3 to mean the same item. An empty list needs no shift and takes
    // the plain Add below.
    if (atFront && items_->Count() > 0) {
        const ResultCode result = items_->InsertAfter(item, -1);
        if (result >= 0) {
            if (current_ != -1)
                ++current_;
            if (previous_ != -1)
                ++previous_;
        }
        return result;
    }
    return items_->Add(item);
}

ResultCode ControlFocusGroup::RemoveItem(FocusItemInterface* item)
{
    const int32_t index = items_ && item ? items_->IndexOf(item, nullptr) : -1;
    if (index < 0)
        return -1;
    // The list's reference keeps the item alive through its callbacks.
    item->OnBlur();
    item->SetOwner(nullptr);
    // The removed item leaves nothing current; no neighbour takes the focus. If an earlier item
    // goes, current_ moves down with its item, for example from 3 to 2 when index 1 is removed.
    if (index == current_)
        current_ = -1;
    items_->RemoveAt(index);
    if (current_ > index)
        --current_;
    return 0;
}

ResultCode ControlFocusGroup::MoveItemsTo(FocusGroupInterface* other)
{
    // Going from the back and adding at the front keeps the order: A B C arrives as C, then B C,
    // then A B C. The local pointer holds each item between the two lists. With a null target the
    // items are just removed.
    for (int32_t i = Count() - 1; i >= 0; --i) {
        const QuellarPtr<FocusItemInterface> item = ItemAt(i);
        RemoveItem(item.get());
        if (other)
            other->AddItem(item.get(), 1);
    }
    return 0;
}

ResultCode ControlFocusGroup::Clear()
{
    while (Count() > 0) {
        const QuellarPtr<FocusItemInterface> item = ItemAt(Count() - 1);
        // RemoveItem refuses a null element; removing it by position lets the loop come to an end.
        if (RemoveItem(item.get()) != 0)
            items_->RemoveAt(Count() - 1);
    }
    return 0;
}

ResultCode ControlFocusGroup::SetFocusItem(FocusItemInterface* item, int32_t animate)
{
    if (Count() == 0)
        return -1;
    // A null item keeps -1, which makes FocusIndex blur the current item and return 1. An item
    // that is not in the list is refused before any focus changes.
    int32_t index = -1;
    if (item) {
        index = items_->IndexOf(item, nullptr);
        if (index < 0)
            return -1;
    }
    return FocusIndex(index, animate);
}

void ControlFocusGroup::Remember(FocusItemInterface* item)
{
    previous_ = items_ && item ? items_->IndexOf(item, nullptr) : -1;
}

QuellarPtr<FocusItemInterface>& ControlFocusGroup::GetFocusItem(QuellarPtr<FocusItemInterface>& out)
{
    out = current_ != -1 ? ItemAt(current_) : nullptr;
    return out;
}

ResultCode ControlFocusGroup::SetAllowFadeIn(uint8_t allow)
{
    allowFadeIn_ = allow;
    return 0;
}

ResultCode ControlFocusGroup::FocusNext()
{
    if (!allowFadeIn_ && current_ == -1)
        return 1;
    return Step(+1);
}

ResultCode ControlFocusGroup::FocusPrevious()
{
    if (!allowFadeIn_ && current_ == -1)
        return 1;
    return Step(-1);
}

ResultCode ControlFocusGroup::FocusIndex(int32_t index, int32_t animate)
{
    if (index == current_ || Count() == 0)
        return 1;
    // The item gets the caller's animate value only when the focus passes over from another item;
    // with none current before, it gets 0.
    int32_t passedAnimate = 0;
    if (current_ != -1) {
        if (const QuellarPtr<FocusItemInterface> item = ItemAt(current_))
            item->OnBlur();
        passedAnimate = animate;
    }
    // Cleared before the lookup, so with index -1 or an empty position the group ends without a
    // current item. current_ is also still -1 while the new item's OnFocus runs.
    current_ = -1;
    const QuellarPtr<FocusItemInterface> item = index != -1 ? ItemAt(index) : nullptr;
    if (!item)
        return 1;
    item->OnFocus(passedAnimate);
    current_ = index;
    return 0;
}

ResultCode ControlFocusGroup::Step(int32_t delta)
{
    const int32_t count = Count();
    const int32_t before = current_;
    int32_t index = current_ != -1 ? current_ : 0;
    // Items that refuse the focus are skipped, with a wrap at both ends: of three items, +1 from
    // index 2 goes to 0. At most count tries are made, so the search ends even if every item
    // refuses; the last try is the starting position itself.
    for (int32_t tries = 0; tries < count; ++tries) {
        index += delta;
        if (index < 0)
            index = count - 1;
        else if (index >= count)
            index = 0;
        const QuellarPtr<FocusItemInterface> item = ItemAt(index);
        if (!item || item->CanFocus() != 0)
            break;
    }
    if (index > count - 1)
        index = count - 1;
    FocusIndex(index, 1);
    // Judged by current_ rather than by FocusIndex's result: coming back round to the same item
    // counts as not moved.
    return current_ != before ? 0 : 1;
}

namespace {

int32_t Sign(int32_t value) { return (value > 0) - (value < 0); }

// Distance on one axis from a point to the closest of a control's centre and two edges. With low
// 40, centre 50, high 60 and the point at 0 it is 40.
int32_t Nearest(int32_t centre, int32_t low, int32_t high, int32_t from)
{
    return std::min({std::abs(centre - from), std::abs(low - from), std::abs(high - from)});
}

QuellarPtr<ControlInterface> ControlOf(FocusItemInterface* item)
{
    return item ? QueryAs<ControlInterface>(item, ControlInterface::kElementId) : nullptr;
}

} // namespace

// Scores each focusable control lying in the wanted direction, and the lowest score wins. dx and
// dy must be -1, 0 or 1, because they are compared with the results of Sign.
ResultCode ControlFocusGroup::MoveFocus(int32_t dx, int32_t dy)
{
    const QuellarPtr<ControlInterface> focused = current_ != -1 ? ControlOf(ItemAt(current_).get()) : nullptr;
    if (!focused)
        return 1;
    Rect r;
    focused->GetVisibleRect(&r);
    const int32_t cx = (r.left + r.right) / 2;
    const int32_t cy = (r.top + r.bottom) / 2;
    int32_t winner = -1;
    int32_t best = 0;
    for (int32_t i = 0; i < Count(); ++i) {
        if (i == current_)
            continue;
        const QuellarPtr<FocusItemInterface> item = ItemAt(i);
        const QuellarPtr<ControlInterface> control = ControlOf(item.get());
        if (!control || item->CanFocus() == 0)
            continue;
        Rect c;
        control->GetVisibleRect(&c);
        const int32_t ccx = (c.left + c.right) / 2;
        const int32_t ccy = (c.top + c.bottom) / 2;
        const int32_t sx = Sign(ccx - cx);
        const int32_t sy = Sign(ccy - cy);
        // One matching axis is enough, so a diagonal move also accepts controls that lie in only
        // one of its two directions.
        if (!((sx == dx && sx != 0) || (sy == dy && sy != 0)))
            continue;
        int32_t ax = Nearest(ccx, c.left, c.right, cx);
        int32_t ay = Nearest(ccy, c.top, c.bottom, cy);
        // Distance across the movement counts two and a half times, which favours controls in
        // line. Moving right from (100,100), one spanning x 200 to 240 and y 80 to 120 scores 100
        // + 0; a closer one spanning x 140 to 180 and y 160 to 200 scores 40 + 150 and loses.
        if (dx != 0)
            ay = ay * 5 / 2;
        if (dy != 0)
            ax = ax * 5 / 2;
        const int32_t score = ax + ay;
        // The strict comparison lets the earlier item in the list win a tie.
        if (winner == -1 || score < best) {
            winner = i;
            best = score;
        }
    }
    if (winner == -1)
        return 1;
    FocusIndex(winner, 1);
    return 0;
}

} // namespace quellar
