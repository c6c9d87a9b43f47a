/*
 * Decides which buttons and icon a message box has, reads scripted answers, and wraps text to a
 * column width. MessageBoxStyleOf picks one of the fixed button rows, and the style holds just a
 * span over it. The accepting and refusing answers come from the two ends of that row, so its
 * order matters.
 */
#include "platform/linux/host/MessageBoxStyle.h"

#include "services/platform/DialogInterfaces.h"

#include <algorithm>

namespace quellar::host {

namespace {

// These rows have static storage, so the spans in returned styles stay valid. A new row must not
// be empty and must keep the accepting button first and the refusing one last.
constexpr MessageBoxButton kOk[] = {{MessageBoxInterface::kAnswerOk, "OK"}};
constexpr MessageBoxButton kOkCancel[] = {{MessageBoxInterface::kAnswerOk, "OK"},
    {MessageBoxInterface::kAnswerCancel, "Cancel"}};
constexpr MessageBoxButton kYesNo[] = {{MessageBoxInterface::kAnswerYes, "Yes"},
    {MessageBoxInterface::kAnswerNo, "No"}};
constexpr MessageBoxButton kRetryCancel[] = {{MessageBoxInterface::kAnswerRetry, "Retry"},
    {MessageBoxInterface::kAnswerCancel, "Cancel"}};

} // namespace

bool MessageBoxStyle::HasButton(int32_t answer) const
{
    return std::any_of(buttons.begin(), buttons.end(), [answer](const MessageBoxButton& button) {
        return button.answer == answer;
    });
}

MessageBoxStyle MessageBoxStyleOf(int32_t buttonSet, int32_t icon)
{
    // Starting from OK alone gives an unknown set a button, which accepting() and refusing() need.
    MessageBoxStyle style {kOk};
    if (buttonSet == MessageBoxInterface::kOkCancel)
        style.buttons = kOkCancel;
    else if (buttonSet == MessageBoxInterface::kYesNo)
        style.buttons = kYesNo;
    else if (buttonSet == MessageBoxInterface::kRetryCancel)
        style.buttons = kRetryCancel;
    switch (icon) {
    case 2:
        style.icon = MessageBoxIcon::Warning;
        break;
    case 3:
    case 5:
        style.icon = MessageBoxIcon::Error;
        break;
    case 4:
        style.icon = MessageBoxIcon::Information;
        break;
    case 6:
        style.icon = MessageBoxIcon::Question;
        break;
    default:
        break;
    }
    return style;
}

std::optional<MessageBoxAnswer> MessageBoxAnswerOf(std::string_view text)
{
    struct Word {
        std::string_view word;
        MessageBoxAnswer answer;
    };
    constexpr Word kWords[] = {
        {"yes", MessageBoxAnswer::Yes},
        {"no", MessageBoxAnswer::No},
        {"ok", MessageBoxAnswer::Ok},
        {"cancel", MessageBoxAnswer::Cancel},
        {"retry", MessageBoxAnswer::Retry},
    };
    for (const Word& row : kWords) {
        // The match is exact, so "Yes" gives nullopt.
        if (row.word == text)
            return row.answer;
    }
    return std::nullopt;
}

std::u16string WrapToColumns(std::u16string_view text, size_t columns)
{
    std::u16string wrapped;
    size_t lineLength = 0;
    size_t start = 0;
    // The test includes text.size() so that a blank at the very end still gets its pass with an
    // empty word and is kept.
    while (start <= text.size()) {
        const size_t end = std::min(text.find_first_of(u" \n", start), text.size());
        const std::u16string_view word = text.substr(start, end - start);
        // The 1 is the joining blank, which the line break replaces. With 7 columns "one two
        // three" becomes "one two" and "three": 3 + 1 + 3 fits, 7 + 1 + 5 does not. An empty line
        // is never broken, so a word that is too long does not leave a blank line above it.
        if (lineLength > 0 && lineLength + 1 + word.size() > columns) {
            wrapped += u'\n';
            lineLength = 0;
        } else if (start > 0 && text[start - 1] == u' ') {
            wrapped += u' ';
            ++lineLength;
        }
        wrapped += word;
        lineLength += word.size();
        // The text's own break restarts the count, and the next word then gets no blank before it.
        if (end < text.size() && text[end] == u'\n') {
            wrapped += u'\n';
            lineLength = 0;
        }
        start = end + 1;
    }
    return wrapped;
}

} // namespace quellar::host
