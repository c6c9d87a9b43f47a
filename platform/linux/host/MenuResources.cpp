/*
 * Reads the text form of menus and accelerator tables into the structures the message loop and the
 * window use. LinesOf first splits the text, then each parser takes its lines apart from the left,
 * cutting off what it has read. Both are strict: one malformed line makes the whole result null,
 * while a text without entries gives an empty list. The split lines are views, so the text must
 * outlive the parse; the results own their strings.
 */
#include "platform/linux/host/MenuResources.h"

#include "kernel/text/CodePage.h"
#include "platform/linux/host/DecimalText.h"

namespace quellar::host {

namespace {

constexpr uint32_t kLargestCommand = 0xFFFF;

// Splits the text into lines without their ends; blank lines are left out.
std::vector<std::string_view> LinesOf(std::string_view text)
{
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        // The line is kept with its blanks, so an indented entry fails in the parsers.
        if (line.find_first_not_of(" \t") != std::string_view::npos)
            lines.push_back(line);
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// `"TEXT"` at the front of `line`, which is left after it; no quote may stand inside the text.
std::optional<std::u16string> QuotedOf(std::string_view& line)
{
    if (!line.starts_with('"'))
        return std::nullopt;
    // The search starts at 1 to pass the opening quote. For `"Open" 40` close is 5, the text is
    // the four characters between, and ` 40` is left in `line`.
    const size_t close = line.find('"', 1);
    if (close == std::string_view::npos)
        return std::nullopt;
    std::u16string text = DecodeUtf8(line.substr(1, close - 1));
    line.remove_prefix(close + 1);
    return text;
}

// The rest of `line` after the word and one blank.
std::optional<std::string_view> After(std::string_view line, std::string_view word)
{
    // The size test comes before the index, which would otherwise run past a line holding only the
    // word. The blank keeps "items" from passing as "item".
    if (!line.starts_with(word) || line.size() <= word.size() || line[word.size()] != ' ')
        return std::nullopt;
    return line.substr(word.size() + 1);
}

} // namespace

std::optional<std::vector<MenuPopup>> ParseMenuResource(std::string_view text)
{
    std::vector<MenuPopup> menu;
    for (const std::string_view line : LinesOf(text)) {
        if (auto rest = After(line, "popup")) {
            auto popupText = QuotedOf(*rest);
            // Nothing may follow a popup's text, not even a trailing blank.
            if (!popupText || !rest->empty())
                return std::nullopt;
            menu.push_back({std::move(*popupText), {}});
        } else if (auto rest = After(line, "item")) {
            auto itemText = QuotedOf(*rest);
            // An item belongs to the last popup read, so one before the first popup is malformed.
            // This check also keeps menu.back() below from touching an empty list.
            if (!itemText || menu.empty() || !rest->starts_with(' '))
                return std::nullopt;
            const auto command = DecimalOf<uint32_t>(rest->substr(1), 0, kLargestCommand);
            if (!command)
                return std::nullopt;
            menu.back().items.push_back({std::move(*itemText), *command});
        } else {
            return std::nullopt;
        }
    }
    return menu;
}

std::optional<std::vector<Accelerator>> ParseAcceleratorResource(std::string_view text)
{
    struct Modifier {
        std::string_view word;
        bool Accelerator::*flag;
    };
    constexpr Modifier kModifiers[] = {
        {"Ctrl+", &Accelerator::control},
        {"Shift+", &Accelerator::shift},
        {"Alt+", &Accelerator::alt},
    };
    std::vector<Accelerator> table;
    for (std::string_view line : LinesOf(text)) {
        Accelerator entry;
        // One pass in table order, so modifiers must be written in that order. "Ctrl+Shift+S 12"
        // sets two flags and leaves "S 12"; "Shift+Ctrl+S 12" leaves "Ctrl+S 12", which the next
        // check refuses.
        for (const Modifier& modifier : kModifiers) {
            if (line.starts_with(modifier.word)) {
                entry.*modifier.flag = true;
                line.remove_prefix(modifier.word.size());
            }
        }
        // The shortest entry is a key, a blank and one digit. The check also makes the reads of
        // line[0] and line[1] valid.
        if (line.size() < 3 || line[1] != ' ')
            return std::nullopt;
        const char key = line[0];
        // Stored in upper case because TranslateAccelerator compares it directly with the
        // message's virtual key.
        if (key >= 'a' && key <= 'z')
            entry.key = static_cast<uint32_t>(key - 'a' + 'A');
        else if ((key >= 'A' && key <= 'Z') || (key >= '0' && key <= '9'))
            entry.key = static_cast<uint32_t>(key);
        else
            return std::nullopt;
        const auto command = DecimalOf<uint32_t>(line.substr(2), 0, kLargestCommand);
        if (!command)
            return std::nullopt;
        entry.command = *command;
        table.push_back(entry);
    }
    return table;
}

} // namespace quellar::host
