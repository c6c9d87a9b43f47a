#pragma once

#include "kernel/geometry/Geometry.h"
#include "platform/linux/host/SoftKeyMenu.h"

#include <functional>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

namespace quellar::host {

// The soft-key menu bar the host shows below the display, with its popups over the display: what
// is open and lit, and what the soft keys, the other keys and the pointer do to it. Positions are
// the host window's: the display's pixels, then the bar's rows just below them. The first button
// is the left soft key, the second the right one.
class SoftKeyBar {
public:
    static constexpr int32_t kHeight = 52;
    static constexpr int32_t kRowHeight = 44;
    static constexpr int32_t kSeparatorHeight = 12;
    // Around a popup's lines: the tick's column, the submenu arrow's, the padding and the gap
    // before a shortcut.
    static constexpr int32_t kTickWidth = 34;
    static constexpr int32_t kArrowWidth = 28;
    static constexpr int32_t kPadding = 12;
    static constexpr int32_t kShortcutGap = 24;
    // A popup taller than the display shows part of its lines between two arrow strips that
    // scroll it.
    static constexpr int32_t kScrollerHeight = 28;

    // The width of a text in the popups' font.
    using Measure = std::function<int32_t(std::u16string_view)>;

    // What an input did.
    struct Outcome {
        // The input was the bar's: the application does not see it.
        bool taken = false;
        // The command of the item chosen.
        std::optional<uint32_t> command;
        // The popups that opened; the application hears of each.
        int32_t opened = 0;
        // What the bar shows changed.
        bool changed = false;
    };

    struct Popup {
        const std::vector<SoftKeyEntry>* entries = nullptr;
        Rect rect {};
        // One a line, inside rect; empty for a line scrolled out of view.
        std::vector<Rect> rows;
        // The lit line, or -1.
        int32_t lit = -1;
        // The first line shown.
        int32_t first = 0;
        // The arrow strips at the top and the bottom of a popup that scrolls; empty otherwise.
        Rect scrollUp {};
        Rect scrollDown {};

        bool scrolls() const { return HasArea(scrollUp); }
        bool CanScroll(int32_t direction) const;
    };

    SoftKeyBar(int32_t width, int32_t displayHeight, Measure measure);

    // Closes what is open.
    void SetButtons(std::vector<SoftKeyEntry> buttons);
    // Hidden, the bar shows and takes nothing (full screen).
    void SetHidden(bool hidden);

    // A soft key went down.
    Outcome SoftKey(size_t index);
    // A key went down or up: while a popup is open every key is the menu's (the arrows move,
    // scrolling a popup taller than the display to the lit line, Right and Return open a
    // submenu, Left and Escape close one, Return chooses), as is the release of a key it took.
    Outcome Key(uint32_t virtualKey, bool pressed);
    // The primary pointer: a press on the bar or, while a popup is open, anywhere, makes the
    // pointer the bar's until it is released. A press on a popup's arrow strip scrolls it by the
    // lines it shows, less one.
    Outcome PointerDown(int32_t x, int32_t y);
    Outcome PointerMove(int32_t x, int32_t y);
    Outcome PointerUp(int32_t x, int32_t y);

    bool hidden() const { return hidden_; }
    bool IsOpen() const { return !popups_.empty(); }
    const std::vector<SoftKeyEntry>& buttons() const { return buttons_; }
    // Outermost first.
    const std::vector<Popup>& popups() const { return popups_; }
    Rect BarRect() const { return {0, displayHeight_, width_, displayHeight_ + kHeight}; }
    Rect ButtonRect(size_t index) const;
    // The button shown pressed: held by the pointer, or whose popup is open; -1 for none.
    int32_t ShownPressed() const { return pressedButton_ >= 0 ? pressedButton_ : openButton_; }

private:
    int32_t ButtonAt(int32_t x, int32_t y) const;
    // The innermost popup holding the point, or -1.
    int32_t PopupAt(int32_t x, int32_t y) const;
    static int32_t RowAt(const Popup& popup, int32_t x, int32_t y);
    Popup Layout(const std::vector<SoftKeyEntry>& entries, Rect anchor, bool beside) const;
    // Places the lines from the popup's first one on.
    static void Arrange(Popup& popup);
    // Scrolls until `row` is shown whole; true when the popup moved.
    static bool Reveal(Popup& popup, int32_t row);
    // Scrolls a popup by the lines it shows, less one, up (-1) or down (1); true when it moved.
    static bool Scroll(Popup& popup, int32_t direction);
    Outcome Press(size_t index, bool byKeys);
    Outcome Choose(size_t level, int32_t row, bool byKeys);
    Outcome Open(const std::vector<SoftKeyEntry>& entries, Rect anchor, bool beside, bool byKeys);
    bool Step(int32_t direction);
    Outcome CloseAll();

    const int32_t width_;
    const int32_t displayHeight_;
    const Measure measure_;
    std::vector<SoftKeyEntry> buttons_;
    bool hidden_ = false;
    std::vector<Popup> popups_;
    int32_t openButton_ = -1;
    int32_t pressedButton_ = -1;
    // The pointer went down on what the bar owns and has not come up yet.
    bool captured_ = false;
    // Keys that went down into the menu: their releases are its too.
    std::set<uint32_t> keysTaken_;
};

} // namespace quellar::host
