#pragma once

#include "controls/KeyFlags.h"

#include <algorithm>
#include <cstdint>

namespace quellar {

// Which item becomes current when the selection moves from old: the direction is backwards when
// old is below the index before the last change. accept(index) tells whether an item may become
// current. Answers -1 when no item is accepted.
template <typename Accept>
int32_t PickListIndex(int32_t old, int32_t previous, int32_t count, bool cycled, Accept&& accept)
{
    if (count < 1)
        return -1;
    int32_t direction = old < previous ? -1 : 1;
    auto upFrom = [&](int32_t from) {
        for (int32_t i = std::max(from, 0); i < count; ++i) {
            if (accept(i))
                return i;
        }
        return -1;
    };
    auto downFrom = [&](int32_t from) {
        for (int32_t i = std::min(from, count - 1); i >= 0; --i) {
            if (accept(i))
                return i;
        }
        return -1;
    };
    if (cycled) {
        int32_t index = old;
        for (int32_t tries = 0; tries < count; ++tries, index += direction) {
            if (index < 0)
                index = count - 1;
            else if (index >= count)
                index = 0;
            if (accept(index))
                return index;
        }
        return -1;
    }
    if (old < 0)
        return upFrom(0);
    if (direction > 0) {
        int32_t found = old < count ? upFrom(old) : -1;
        return found >= 0 ? found : downFrom(count - 1);
    }
    int32_t found = downFrom(old);
    return found >= 0 ? found : upFrom(0);
}

// Where the view goes along the main axis so that a newly selected item shows, and the nearest
// position at which it is wholly visible (where an animated move starts).
struct ListScrollTarget {
    int32_t target;
    int32_t start;
};

// pos is the scroll offset plus deltaList, view the viewport's extent, itemPos and size the
// item's main-axis place. Without kinetic scrolling an item below the view comes to its start and
// one above it to its end; with kinetic scrolling the item is centred.
inline ListScrollTarget ComputeListScrollTarget(int32_t pos, int32_t view, int32_t itemPos, int32_t size, int32_t deltaList, bool kinetic)
{
    int32_t target = pos;
    if (kinetic)
        target = itemPos + deltaList + std::min(0, size - view) / 2;
    else if (itemPos > pos + view - size)
        target = itemPos;
    else if (itemPos < pos)
        target = std::max(0, itemPos - (view - size));
    int32_t start = pos;
    if (target < pos && itemPos <= pos)
        start = itemPos;
    else if (target > pos && itemPos + size - view >= pos)
        start = itemPos + size - view;
    return {target, start};
}

// What a list does with a key. The selection moves only on key down; a moving key that comes up
// and a key without direction or action flags are consumed all the same.
enum class ListKeyAction { Previous, Next, ToRow, Consume };

// The first of the flags left, right, up, down and action that is set decides; with vertical key
// orientation up and down move the selection and left and right go to the focused row, and the
// reverse with horizontal key orientation.
inline ListKeyAction ClassifyListKey(int32_t flags, bool verticalFocus)
{
    if (flags & kKeyLeft)
        return verticalFocus ? ListKeyAction::ToRow : ListKeyAction::Previous;
    if (flags & kKeyRight)
        return verticalFocus ? ListKeyAction::ToRow : ListKeyAction::Next;
    if (flags & kKeyUp)
        return verticalFocus ? ListKeyAction::Previous : ListKeyAction::ToRow;
    if (flags & kKeyDown)
        return verticalFocus ? ListKeyAction::Next : ListKeyAction::ToRow;
    if (flags & kKeyAction)
        return ListKeyAction::ToRow;
    return ListKeyAction::Consume;
}

} // namespace quellar
