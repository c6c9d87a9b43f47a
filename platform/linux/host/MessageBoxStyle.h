#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quellar::host {

// What a scripted run answers to message boxes; Default answers "ok" to boxes with only an OK
// button and "no" to the others.
enum class MessageBoxAnswer { Default, Yes, No, Ok, Cancel, Retry };

// "yes", "no", "ok", "cancel" or "retry".
std::optional<MessageBoxAnswer> MessageBoxAnswerOf(std::string_view word);

enum class MessageBoxIcon { None, Error, Warning, Information, Question };

struct MessageBoxButton {
    // The answer code the button gives.
    int32_t answer;
    const char* label;
};

// How a box of one button set and icon looks: its buttons from left to right, the accepting one
// first (Return picks it) and the refusing one last (Escape and closing the box pick it; a box
// with one button has it in both places).
struct MessageBoxStyle {
    std::span<const MessageBoxButton> buttons;
    MessageBoxIcon icon = MessageBoxIcon::None;

    int32_t accepting() const { return buttons.front().answer; }
    int32_t refusing() const { return buttons.back().answer; }
    bool HasButton(int32_t answer) const;
};

// Button sets: 1 OK and Cancel, 2 Yes and No, 3 Retry and Cancel, any other OK alone. Icons: 2
// warning, 3 and 5 error, 4 information, 6 question, any other none.
MessageBoxStyle MessageBoxStyleOf(int32_t buttonSet, int32_t icon);

// The text broken at blanks into lines of at most `columns` characters (UTF-16 units), for boxes
// that do not wrap their text themselves; its own line breaks stay, and a longer word keeps a
// line of its own.
std::u16string WrapToColumns(std::u16string_view text, size_t columns);

// Shows message boxes in a real window, where the user answers them.
class MessageBoxPresenter {
public:
    // The answer code of the button the user chose; nullopt when no box could be shown.
    virtual std::optional<int32_t> ShowMessageBox(std::u16string_view caption, std::u16string_view text,
        const MessageBoxStyle& style)
        = 0;

protected:
    ~MessageBoxPresenter() = default;
};

} // namespace quellar::host
