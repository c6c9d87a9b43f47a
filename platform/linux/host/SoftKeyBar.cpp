/*
 * Turns soft keys, other keys and pointer events into changes to a stack of popups, outermost
 * first, and answers each input with an Outcome. Press and Choose act on a button or a line: an
 * item yields its command, a submenu goes through Open, which has Layout size the popup and
 * Arrange place its lines before it joins the stack. Popups point into the entry trees held by
 * buttons_, so those must not change while a popup is open. A pointer gesture runs from
 * PointerDown to PointerUp under captured_, and moves or releases outside one are left alone.
 */
#include "platform/linux/host/SoftKeyBar.h"

#include "platform/linux/host/WindowMessages.h"

#include <algorithm>

namespace quellar::host {

namespace {

// A popup is never narrower than this.
constexpr int32_t kNarrowestPopup = 160;
// A submenu overlaps its parent by this much, so the two read as one.
constexpr int32_t kSubmenuOverlap = 4;

// The right and bottom edges are outside, so two buttons or lines that share an edge never both
// hold a point, and an empty rect holds none.
bool Inside(const Rect& rect, int32_t x, int32_t y)
{
    return x >= rect.left && x < rect.right && y >= rect.top && y < rect.bottom;
}

int32_t LineHeight(const SoftKeyEntry& entry)
{
    return entry.kind == SoftKeyEntry::Kind::Separator ? SoftKeyBar::kSeparatorHeight : SoftKeyBar::kRowHeight;
}

SoftKeyBar::Outcome Taken(bool changed = false)
{
    SoftKeyBar::Outcome outcome;
    outcome.taken = true;
    outcome.changed = changed;
    return outcome;
}

// -1 when no entry can be selected; the popup then opens with no line lit, and Reveal ignores that
// row.
int32_t FirstSelectable(const std::vector<SoftKeyEntry>& entries)
{
    const auto found = std::find_if(entries.begin(), entries.end(), [](const SoftKeyEntry& e) { return e.selectable(); });
    return found == entries.end() ? -1 : static_cast<int32_t>(found - entries.begin());
}

} // namespace

SoftKeyBar::SoftKeyBar(int32_t width, int32_t displayHeight, Measure measure)
    : width_(width)
    , displayHeight_(displayHeight)
    , measure_(std::move(measure))
{
}

void SoftKeyBar::SetButtons(std::vector<SoftKeyEntry> buttons)
{
    // Must come before buttons_ is replaced: open popups hold pointers to the old entries'
    // children. Dropping the press and the capture keeps a later release from acting on a new
    // button with the old index.
    CloseAll();
    pressedButton_ = -1;
    captured_ = false;
    buttons_ = std::move(buttons);
}

void SoftKeyBar::SetHidden(bool hidden)
{
    CloseAll();
    pressedButton_ = -1;
    captured_ = false;
    hidden_ = hidden;
}

Rect SoftKeyBar::ButtonRect(size_t index) const
{
    const auto count = static_cast<int32_t>(buttons_.size());
    const auto i = static_cast<int32_t>(index);
    const Rect bar = BarRect();
    // Both edges come from the same formula, so neighbours meet without a gap and the last button
    // ends at width_: 100 pixels over 3 buttons gives the edges 0, 33, 66 and 100. There must be
    // at least one button, as count divides.
    return {width_ * i / count, bar.top, width_ * (i + 1) / count, bar.bottom};
}

int32_t SoftKeyBar::ButtonAt(int32_t x, int32_t y) const
{
    for (size_t index = 0; index < buttons_.size(); ++index) {
        if (Inside(ButtonRect(index), x, y))
            return static_cast<int32_t>(index);
    }
    return -1;
}

int32_t SoftKeyBar::PopupAt(int32_t x, int32_t y) const
{
    // Innermost first, because a submenu overlaps its parent and lies on top of it.
    for (auto level = static_cast<int32_t>(popups_.size()) - 1; level >= 0; --level) {
        if (Inside(popups_[static_cast<size_t>(level)].rect, x, y))
            return level;
    }
    return -1;
}

int32_t SoftKeyBar::RowAt(const Popup& popup, int32_t x, int32_t y)
{
    for (size_t row = 0; row < popup.rows.size(); ++row) {
        if (Inside(popup.rows[row], x, y))
            return static_cast<int32_t>(row);
    }
    return -1;
}

SoftKeyBar::Popup SoftKeyBar::Layout(const std::vector<SoftKeyEntry>& entries, Rect anchor, bool beside) const
{
    int32_t text = 0;
    int32_t shortcut = 0;
    // One pixel of border at the top and one at the bottom; the width below adds the same two.
    int32_t height = 2;
    bool arrow = false;
    for (const SoftKeyEntry& entry : entries) {
        text = std::max(text, measure_(entry.text));
        if (!entry.shortcut.empty())
            shortcut = std::max(shortcut, measure_(entry.shortcut));
        arrow = arrow || entry.kind == SoftKeyEntry::Kind::Popup;
        height += LineHeight(entry);
    }
    // A text of 100 and a shortcut of 40 without submenus make 34 + 100 + 24 + 40 + 12 + 2 = 212.
    // One shortcut or arrow widens the popup for all its lines.
    int32_t width = kTickWidth + text + (shortcut ? kShortcutGap + shortcut : 0) + (arrow ? kArrowWidth : kPadding) + 2;
    // The inner min keeps the lower bound from passing the upper one in a window narrower than
    // kNarrowestPopup, which std::clamp does not allow.
    width = std::clamp(width, std::min(kNarrowestPopup, width_), width_);
    const bool scrolls = height > displayHeight_;
    height = std::min(height, displayHeight_);

    int32_t left = 0;
    int32_t top = 0;
    if (beside) {
        // Right of the parent's line, or left of the parent where the screen ends; as high as the
        // line, or higher where the bar begins.
        left = anchor.right - kSubmenuOverlap;
        if (left + width > width_)
            left = anchor.left + kSubmenuOverlap - width;
        // One pixel up for the border, so the submenu's first line is level with the line that
        // opened it.
        top = std::min(anchor.top - 1, displayHeight_ - height);
    } else {
        // Over its button, from the button's outer edge.
        left = anchor.left < width_ - anchor.right ? anchor.left : anchor.right - width;
        // The popup's bottom edge rests on the bar's top.
        top = displayHeight_ - height;
    }
    Popup popup;
    popup.entries = &entries;
    popup.rect = {std::clamp(left, 0, width_ - width), std::max(top, 0), 0, 0};
    popup.rect.right = popup.rect.left + width;
    popup.rect.bottom = popup.rect.top + height;
    // The strips have to be set before Arrange runs: scrolls() tests scrollUp, and the lines are
    // placed between the two.
    if (scrolls) {
        const Rect& box = popup.rect;
        popup.scrollUp = {box.left + 1, box.top + 1, box.right - 1, box.top + 1 + kScrollerHeight};
        popup.scrollDown = {box.left + 1, box.bottom - 1 - kScrollerHeight, box.right - 1, box.bottom - 1};
    }
    Arrange(popup);
    return popup;
}

// Lines before `first`, and those from the first one that does not fit whole, keep an empty rect.
// In a scrolling popup 200 high at the top of the display, the lines have 29 to 171: three rows of
// 44 end at 161, and a fourth would reach 205.
void SoftKeyBar::Arrange(Popup& popup)
{
    const Rect& box = popup.rect;
    const int32_t bottom = popup.scrolls() ? popup.scrollDown.top : box.bottom - 1;
    popup.rows.assign(popup.entries->size(), Rect {});
    int32_t y = popup.scrolls() ? popup.scrollUp.bottom : box.top + 1;
    for (size_t index = static_cast<size_t>(popup.first); index < popup.rows.size(); ++index) {
        const int32_t next = y + LineHeight((*popup.entries)[index]);
        if (next > bottom)
            break;
        popup.rows[index] = {box.left + 1, y, box.right - 1, next};
        y = next;
    }
}

bool SoftKeyBar::Popup::CanScroll(int32_t direction) const
{
    if (!scrolls() || rows.empty())
        return false;
    // Down is possible as long as the last line has no place yet.
    return direction < 0 ? first > 0 : !HasArea(rows.back());
}

bool SoftKeyBar::Reveal(Popup& popup, int32_t row)
{
    if (row < 0 || static_cast<size_t>(row) >= popup.rows.size())
        return false;
    const int32_t was = popup.first;
    if (row < popup.first) {
        popup.first = row;
        Arrange(popup);
    }
    // Moves on one line at a time, as lines differ in height. Stopping at first == row ends the
    // loop even where the strips leave no room for the line.
    while (!HasArea(popup.rows[static_cast<size_t>(row)]) && popup.first < row) {
        ++popup.first;
        Arrange(popup);
    }
    return popup.first != was;
}

bool SoftKeyBar::Scroll(Popup& popup, int32_t direction)
{
    if (!popup.CanScroll(direction))
        return false;
    const auto shown = static_cast<int32_t>(std::count_if(popup.rows.begin(), popup.rows.end(), HasArea));
    // With three lines shown the step is two, so a line of the old view stays in sight; at least
    // one, or a popup showing a single line could not move.
    const int32_t step = std::max(shown - 1, 1);
    if (direction < 0) {
        popup.first = std::max(popup.first - step, 0);
        Arrange(popup);
    } else {
        // Down no further than the last line at the bottom.
        const int32_t last = static_cast<int32_t>(popup.rows.size()) - 1;
        for (int32_t moved = 0; moved < step && !HasArea(popup.rows[static_cast<size_t>(last)]); ++moved) {
            ++popup.first;
            Arrange(popup);
        }
    }
    // A lit line the pointer scrolled away is lit no more.
    if (popup.lit >= 0 && !HasArea(popup.rows[static_cast<size_t>(popup.lit)]))
        popup.lit = -1;
    return true;
}

SoftKeyBar::Outcome SoftKeyBar::Open(const std::vector<SoftKeyEntry>& entries, Rect anchor, bool beside, bool byKeys)
{
    Popup popup = Layout(entries, anchor, beside);
    // Opened by keys, the popup starts with a lit line for Return to act on; opened by the
    // pointer, it waits for a press or a move.
    popup.lit = byKeys ? FirstSelectable(entries) : -1;
    Reveal(popup, popup.lit);
    popups_.push_back(std::move(popup));
    Outcome outcome = Taken(true);
    outcome.opened = 1;
    return outcome;
}

SoftKeyBar::Outcome SoftKeyBar::CloseAll()
{
    const bool wasOpen = IsOpen();
    popups_.clear();
    openButton_ = -1;
    return Taken(wasOpen);
}

SoftKeyBar::Outcome SoftKeyBar::Press(size_t index, bool byKeys)
{
    // A missing or disabled button still takes the input, so the application does not see it.
    if (index >= buttons_.size() || !buttons_[index].enabled)
        return Taken();
    const SoftKeyEntry& button = buttons_[index];
    switch (button.kind) {
    case SoftKeyEntry::Kind::Item:
    {
        Outcome chosen = Taken();
        chosen.command = button.command;
        return chosen;
    }
    case SoftKeyEntry::Kind::Popup:
        // Callers close any open popup first, since Open only adds to the stack.
        openButton_ = static_cast<int32_t>(index);
        return Open(button.children, ButtonRect(index), false, byKeys);
    case SoftKeyEntry::Kind::Separator:
        break;
    }
    return Taken();
}

SoftKeyBar::Outcome SoftKeyBar::Choose(size_t level, int32_t row, bool byKeys)
{
    const Popup& popup = popups_[level];
    if (row < 0 || static_cast<size_t>(row) >= popup.entries->size())
        return Taken();
    const SoftKeyEntry& entry = (*popup.entries)[static_cast<size_t>(row)];
    if (!entry.selectable())
        return Taken();
    if (entry.kind == SoftKeyEntry::Kind::Item) {
        // `popup` is gone after this, but `entry` lives in the tree under buttons_, so its command
        // can still be read.
        Outcome outcome = CloseAll();
        outcome.command = entry.command;
        return outcome;
    }
    // Drops the popups below this level before the new one is added. The chosen line stays lit in
    // its parent while the submenu is open.
    popups_.resize(level + 1);
    popups_.back().lit = row;
    return Open(entry.children, popups_.back().rows[static_cast<size_t>(row)], true, byKeys);
}

bool SoftKeyBar::Step(int32_t direction)
{
    Popup& popup = popups_.back();
    const auto count = static_cast<int32_t>(popup.entries->size());
    int32_t row = popup.lit;
    for (int32_t tried = 0; tried < count; ++tried) {
        // Wraps at both ends: of 3 entries, down from 2 gives (2 + 1 + 3) % 3 = 0 and up from 0
        // gives 2. With nothing lit, down begins at the first and up at the last. After `count`
        // tries the search gives up, so a popup without a selectable line does not loop forever.
        row = row < 0 ? (direction > 0 ? 0 : count - 1) : (row + direction + count) % count;
        if ((*popup.entries)[static_cast<size_t>(row)].selectable()) {
            const bool moved = row != popup.lit;
            popup.lit = row;
            // Reveal stands first so that it runs even when `moved` is already true.
            return Reveal(popup, row) || moved;
        }
    }
    return false;
}

SoftKeyBar::Outcome SoftKeyBar::SoftKey(size_t index)
{
    if (hidden_)
        return {};
    if (IsOpen()) {
        // Read before CloseAll, which resets openButton_. The same soft key again only closes its
        // menu; the other one goes on to its own button.
        const bool same = static_cast<int32_t>(index) == openButton_;
        Outcome closed = CloseAll();
        if (same)
            return closed;
        Outcome pressed = Press(index, true);
        // The old popup went away even if the press itself did nothing.
        pressed.changed = true;
        return pressed;
    }
    return Press(index, true);
}

SoftKeyBar::Outcome SoftKeyBar::Key(uint32_t virtualKey, bool pressed)
{
    if (!IsOpen()) {
        // A key that went down into the menu comes up after it closed.
        if (!pressed && keysTaken_.erase(virtualKey))
            return Taken();
        return {};
    }
    if (!pressed) {
        keysTaken_.erase(virtualKey);
        return Taken();
    }
    // Noted before the key acts, because the action may close the menu and the release then
    // arrives with nothing open.
    keysTaken_.insert(virtualKey);
    const size_t level = popups_.size() - 1;
    const Popup& popup = popups_.back();
    const SoftKeyEntry* lit
        = popup.lit >= 0 ? &(*popup.entries)[static_cast<size_t>(popup.lit)] : nullptr;
    switch (virtualKey) {
    case kVkUp:
    case kVkDown:
        return Taken(Step(virtualKey == kVkDown ? 1 : -1));
    case kVkRight:
        if (lit && lit->kind == SoftKeyEntry::Kind::Popup)
            return Choose(level, popup.lit, true);
        return Taken();
    case kVkReturn:
        // With no line lit, Choose gets -1 and just takes the key.
        return Choose(level, popup.lit, true);
    case kVkLeft:
        // Left does not close the outermost popup; deeper down it closes one level, as kVkBack
        // does at any level.
        if (level == 0)
            return Taken();
        [[fallthrough]];
    case kVkBack:
        popups_.pop_back();
        if (popups_.empty())
            openButton_ = -1;
        return Taken(true);
    default:
        return Taken();
    }
}

SoftKeyBar::Outcome SoftKeyBar::PointerDown(int32_t x, int32_t y)
{
    if (hidden_)
        return {};
    const int32_t button = ButtonAt(x, y);
    if (!IsOpen() && button < 0)
        return {};
    captured_ = true;
    if (button >= 0) {
        // Open popups stay as they are until the release, which decides between closing and
        // opening.
        pressedButton_ = button;
        return Taken(true);
    }
    const int32_t level = PopupAt(x, y);
    // The pointer stays captured, so the rest of this gesture is still kept from the application.
    if (level < 0)
        return CloseAll();
    // The arrows scroll their popup, which closes what its lines opened.
    const Popup& pressed = popups_[static_cast<size_t>(level)];
    if (Inside(pressed.scrollUp, x, y) || Inside(pressed.scrollDown, x, y)) {
        const int32_t direction = Inside(pressed.scrollUp, x, y) ? -1 : 1;
        const bool closed = static_cast<size_t>(level) + 1 < popups_.size();
        popups_.resize(static_cast<size_t>(level) + 1);
        const bool scrolled = Scroll(popups_.back(), direction);
        return Taken(closed || scrolled);
    }
    // A press on a line of an outer popup closes what its other lines opened.
    const int32_t row = RowAt(popups_[static_cast<size_t>(level)], x, y);
    Popup& popup = popups_[static_cast<size_t>(level)];
    // Pressing the line whose submenu is open leaves that submenu in place.
    if (static_cast<size_t>(level) + 1 < popups_.size() && popup.lit != row)
        popups_.resize(static_cast<size_t>(level) + 1);
    popups_[static_cast<size_t>(level)].lit = row;
    return Taken(true);
}

SoftKeyBar::Outcome SoftKeyBar::PointerMove(int32_t x, int32_t y)
{
    if (!captured_)
        return {};
    const int32_t level = PopupAt(x, y);
    // Just the innermost popup follows the pointer; anywhere else the lit line stays as it was.
    if (level < 0 || static_cast<size_t>(level) + 1 != popups_.size())
        return Taken();
    Popup& popup = popups_.back();
    const int32_t row = RowAt(popup, x, y);
    const bool changed = row != popup.lit;
    popup.lit = row;
    return Taken(changed);
}

SoftKeyBar::Outcome SoftKeyBar::PointerUp(int32_t x, int32_t y)
{
    if (!captured_)
        return {};
    captured_ = false;
    if (pressedButton_ >= 0) {
        const int32_t pressed = pressedButton_;
        pressedButton_ = -1;
        Outcome outcome = Taken(true);
        // A release away from the pressed button only ends its pressed look.
        if (ButtonAt(x, y) == pressed) {
            if (IsOpen() && pressed == openButton_)
                return CloseAll();
            // Another button's popup may still be open, and Press would stack the new one on top
            // of it.
            CloseAll();
            outcome = Press(static_cast<size_t>(pressed), false);
            outcome.changed = true;
        }
        return outcome;
    }
    const int32_t level = PopupAt(x, y);
    if (level < 0)
        return Taken();
    const int32_t row = RowAt(popups_[static_cast<size_t>(level)], x, y);
    // The release must be on the lit line. On an arrow strip RowAt gives -1, so letting go after a
    // scroll chooses nothing.
    if (row < 0 || row != popups_[static_cast<size_t>(level)].lit)
        return Taken();
    return Choose(static_cast<size_t>(level), row, false);
}

} // namespace quellar::host
