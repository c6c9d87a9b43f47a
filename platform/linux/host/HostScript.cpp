/*
 * Turns the text of an input script into a list of checked commands, without running any of them.
 * ParseHostScript cuts the text into lines and looks up each first word; Arguments then reads the
 * remaining words according to the command's kind, with VirtualKeyOf resolving key names. The
 * helpers share one convention: a string_view of what is left of the line, which NextWord shortens
 * as it reads. The first bad line ends the parse and leaves an error in place of the commands.
 */
#include "platform/linux/host/HostScript.h"

#include "platform/linux/host/DecimalText.h"
#include "platform/linux/host/WindowMessages.h"


namespace quellar::host {

namespace {

using Kind = ScriptCommand::Kind;

// The furthest a pointer position may lie from the screen's origin: it travels in 16 bits.
constexpr int32_t kLargestCoordinate = 32767;
// One hour, the upper limit for both wait and wait-log.
constexpr uint32_t kLongestWaitMs = 3'600'000;

struct Word {
    std::string_view word;
    Kind kind;
};

constexpr Word kCommands[] = {
    {"wait", Kind::Wait},
    {"tap", Kind::Tap},
    {"down", Kind::Down},
    {"move", Kind::Move},
    {"up", Kind::Up},
    {"key", Kind::Key},
    {"press", Kind::Press},
    {"release", Kind::Release},
    {"shot", Kind::Shot},
    {"wait-log", Kind::WaitLog},
    {"answer", Kind::Answer},
    {"quit", Kind::Quit},
};

struct NamedKey {
    std::string_view name;
    uint32_t key;
};

// Names match with their exact case, so "return" is unknown. Escape gives kVkBack, the key that
// HotKeyOf reports as 146.
constexpr NamedKey kNamedKeys[] = {
    {"Return", kVkReturn},
    {"Escape", kVkBack},
    {"Space", kVkSpace},
    {"Left", kVkLeft},
    {"Up", kVkUp},
    {"Right", kVkRight},
    {"Down", kVkDown},
    {".", kVkPeriod},
    {"Period", kVkPeriod},
};

// Takes the next word off the front of `rest`, leaving the separator after it for the next call to
// skip. An empty result means that nothing but blanks was left. The word is a view into the
// caller's text and lives no longer than that.
std::string_view NextWord(std::string_view& rest)
{
    const size_t start = rest.find_first_not_of(" \t");
    if (start == std::string_view::npos) {
        rest = {};
        return {};
    }
    rest.remove_prefix(start);
    const size_t end = rest.find_first_of(" \t");
    const std::string_view word = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
    return word;
}

// Fills the command from the words after its name; an error text when they do not fit.
std::string Arguments(ScriptCommand& command, std::string_view rest)
{
    switch (command.kind) {
    case Kind::Wait: {
        const auto ms = DecimalOf<uint32_t>(NextWord(rest), 0, kLongestWaitMs);
        if (!ms)
            return "bad milliseconds";
        command.ms = *ms;
        break;
    }
    case Kind::Tap:
    case Kind::Down:
    case Kind::Move:
    case Kind::Up: {
        const auto x = DecimalOf<int32_t>(NextWord(rest), 0, kLargestCoordinate);
        const auto y = DecimalOf<int32_t>(NextWord(rest), 0, kLargestCoordinate);
        // Tests whether both numbers were read, not their values, so the origin 0 0 is a valid
        // position.
        if (!x || !y)
            return "bad position";
        command.x = *x;
        command.y = *y;
        break;
    }
    case Kind::Key:
    case Kind::Press:
    case Kind::Release: {
        std::string_view name = NextWord(rest);
        constexpr std::string_view kControl = "Ctrl+";
        // "Ctrl+Q" sets the flag and leaves "Q". A bare "Ctrl+" keeps its whole text, so that the
        // error names it as an unknown key.
        if (name.starts_with(kControl) && name.size() > kControl.size()) {
            command.control = true;
            name.remove_prefix(kControl.size());
        }
        const auto key = VirtualKeyOf(name);
        if (!key)
            return "unknown key \"" + std::string(name) + "\"";
        command.key = *key;
        break;
    }
    case Kind::Shot: {
        const std::string_view name = NextWord(rest);
        // The name needs something before its ending: "a.png" passes, ".png" does not. Refusing
        // '/' keeps the name a plain file name without directories.
        if (!name.ends_with(".png") || name.size() <= 4 || name.find('/') != std::string_view::npos)
            return "bad shot name";
        command.text = name;
        break;
    }
    case Kind::WaitLog: {
        // The quotes are searched for directly because the text may hold blanks, which NextWord
        // would split at. For ` "a b" 500` open is 1 and close is 5, giving the three characters
        // `a b` and leaving ` 500` for the time. There is no escape for a quote inside the text.
        const size_t open = rest.find('"');
        const size_t close = open == std::string_view::npos ? open : rest.find('"', open + 1);
        // A missing opening quote also ends here, since close then takes over its npos. Anything
        // but blanks before the opening quote is refused.
        if (close == std::string_view::npos || rest.substr(0, open).find_first_not_of(" \t") != std::string_view::npos)
            return "bad text";
        command.text = rest.substr(open + 1, close - open - 1);
        rest.remove_prefix(close + 1);
        const auto ms = DecimalOf<uint32_t>(NextWord(rest), 0, kLongestWaitMs);
        if (!ms)
            return "bad milliseconds";
        command.ms = *ms;
        break;
    }
    case Kind::Answer: {
        const auto answer = MessageBoxAnswerOf(NextWord(rest));
        if (!answer)
            return "bad answer";
        command.answer = *answer;
        break;
    }
    case Kind::Quit:
        break;
    }
    // Checked for every kind, so "quit now" fails, and so does a '#' remark after a command's
    // arguments.
    if (!NextWord(rest).empty())
        return "extra words";
    return {};
}

} // namespace

std::optional<uint32_t> VirtualKeyOf(std::string_view sdlName)
{
    // Letters and digits are their own virtual keys, with lower case raised to upper. This also
    // settles "F" alone as the letter before the function keys are tried.
    if (sdlName.size() == 1) {
        const char unit = sdlName[0];
        if ((unit >= 'A' && unit <= 'Z') || (unit >= '0' && unit <= '9'))
            return static_cast<uint32_t>(unit);
        if (unit >= 'a' && unit <= 'z')
            return static_cast<uint32_t>(unit - 'a' + 'A');
    }
    for (const NamedKey& named : kNamedKeys) {
        if (named.name == sdlName)
            return named.key;
    }
    if (sdlName.size() >= 2 && sdlName[0] == 'F') {
        // "F11" gives kVkF1 + 10. The test for '0' refuses padded forms such as "F05".
        if (const auto number = DecimalOf<uint32_t>(sdlName.substr(1), 1, 24); number && sdlName[1] != '0')
            return kVkF1 + *number - 1;
    }
    return std::nullopt;
}

HostScript ParseHostScript(std::string_view text)
{
    HostScript script;
    int32_t number = 0;
    while (!text.empty()) {
        // Counted before blank and '#' lines are skipped, so that errors give the line's place in
        // the text.
        ++number;
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        // NextWord does not treat '\r' as a blank, so a line ending in "\r\n" would otherwise read
        // as an unknown "quit\r".
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        std::string_view rest = line;
        const std::string_view name = NextWord(rest);
        if (name.empty() || name.starts_with('#'))
            continue;
        ScriptCommand command;
        command.line = number;
        const Word* found = nullptr;
        for (const Word& word : kCommands) {
            if (word.word == name)
                found = &word;
        }
        // Stands unless the word was found; Arguments then replaces it, with an empty text on
        // success.
        std::string error = "unknown command \"" + std::string(name) + "\"";
        if (found) {
            command.kind = found->kind;
            error = Arguments(command, rest);
        }
        if (!error.empty()) {
            // Drops the good lines before the error too, so that a caller never gets half a
            // script.
            script.commands.clear();
            script.error = "line " + std::to_string(number) + ": " + error;
            return script;
        }
        script.commands.push_back(std::move(command));
    }
    return script;
}

} // namespace quellar::host
