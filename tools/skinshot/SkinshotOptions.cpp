/*
 * Turns the arguments into a `SkinshotOptions`, or gives nothing and a reason in `error` at the
 * first one it cannot use. Parse walks the list once, taking an option and its value together, and
 * leaves the finer grammar to ParseValue for name=value pairs and to ParseStep for input steps,
 * which both rest on Number for strict, range-checked integers. Options that may repeat append in
 * command-line order, while a repeated single one such as --size keeps its last value. Required
 * options are checked after the walk, so they may stand anywhere.
 */
#include "tools/skinshot/SkinshotOptions.h"

#include "kernel/text/CodePage.h"

#include <algorithm>
#include <charconv>
#include <sstream>

namespace quellar {

namespace {

// Accepts the text only when from_chars consumes all of it and the value lies from `low` to
// `high`, both included. Empty text, a leading space or plus, trailing characters as in "12px" and
// values beyond 32 bits all fail.
std::optional<int32_t> Number(std::string_view text, int32_t low, int32_t high)
{
    int32_t value = 0;
    const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (failure != std::errc() || end != text.data() + text.size() || value < low || value > high)
        return std::nullopt;
    return value;
}

std::optional<SkinshotOptions::Value> ParseValue(std::string_view text)
{
    // The first equals sign splits, so "a=b=c" names a with the text "b=c". An empty name is
    // refused, an empty text is not.
    const size_t equals = text.find('=');
    if (equals == std::string_view::npos || equals == 0)
        return std::nullopt;
    SkinshotOptions::Value value;
    value.name = DecodeUtf8(text.substr(0, equals));
    const std::string_view written = text.substr(equals + 1);
    // The prefix decides the type: "n=int:5" gives a number, "n=5" a text, and "n=int:" fails
    // because no digits follow.
    if (written.starts_with("int:")) {
        value.number = Number(written.substr(4), INT32_MIN, INT32_MAX);
        if (!value.number)
            return std::nullopt;
    } else {
        value.text = DecodeUtf8(written);
    }
    return value;
}

// A decimal or 0x-prefixed hexadecimal number in the range.
std::optional<int32_t> AnyBaseNumber(std::string_view text, int32_t low, int32_t high)
{
    if (text.starts_with("0x") || text.starts_with("0X")) {
        int32_t value = 0;
        // from_chars does not take the 0x prefix itself, so reading starts behind it: "0x80" gives
        // 128. The result is a signed 32-bit number, so anything above 0x7FFFFFFF fails.
        const auto [end, failure] = std::from_chars(text.data() + 2, text.data() + text.size(), value, 16);
        if (text.size() == 2 || failure != std::errc() || end != text.data() + text.size() || value < low || value > high)
            return std::nullopt;
        return value;
    }
    return Number(text, low, high);
}

std::optional<SkinshotOptions::InputStep> ParseStep(std::string_view text)
{
    using Step = SkinshotOptions::InputStep;
    std::istringstream words{std::string(text)};
    std::string verb;
    std::string first;
    std::string second;
    std::string extra;
    // Missing words stay empty and are caught by the checks of each verb; `extra` is there to
    // catch a fourth word.
    words >> verb >> first >> second >> extra;
    if (!extra.empty())
        return std::nullopt;
    Step step;
    if (verb == "press" || verb == "move" || verb == "release") {
        // The pair must be one word: "press 10, 20" puts 20 into `second` and fails.
        const size_t comma = first.find(',');
        if (!second.empty() || comma == std::string::npos)
            return std::nullopt;
        const auto x = Number(std::string_view(first).substr(0, comma), -100000, 100000);
        const auto y = Number(std::string_view(first).substr(comma + 1), -100000, 100000);
        if (!x || !y)
            return std::nullopt;
        step.type = verb == "press" ? 3 : verb == "move" ? 1 : 4;
        step.x = *x;
        step.y = *y;
        step.flags = 1; // the primary pointer
        return step;
    }
    if (verb == "key" && (first == "down" || first == "up")) {
        // Absent flags leave `second` empty, which is no number, so "key down" alone fails.
        const auto flags = AnyBaseNumber(second, 0, INT32_MAX);
        if (!flags)
            return std::nullopt;
        step.kind = Step::Kind::Key;
        step.type = first == "down" ? 7 : 8;
        step.flags = *flags;
        return step;
    }
    if (verb == "focus") {
        if (first.empty() || !second.empty())
            return std::nullopt;
        step.kind = Step::Kind::Focus;
        step.target = DecodeUtf8(first);
        return step;
    }
    if (verb == "tick") {
        const auto timer = Number(first, 0, 1);
        const auto count = Number(second, 0, 1'000'000);
        if (!timer || !count)
            return std::nullopt;
        step.kind = Step::Kind::Tick;
        step.timer = *timer;
        step.count = *count;
        return step;
    }
    return std::nullopt;
}

} // namespace

std::optional<SkinshotOptions> SkinshotOptions::Parse(const std::vector<std::string>& arguments, std::string& error)
{
    SkinshotOptions options;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& option = arguments[i];
        if (option == "--dump-props") {
            options.dumpProperties = true;
            continue;
        }
        if (i + 1 >= arguments.size()) {
            error = option + " needs a value";
            return std::nullopt;
        }
        // The value is taken as it stands, even when it begins with two dashes, and the index
        // moves past it.
        const std::string& argument = arguments[++i];
        if (option == "--skin") {
            options.skin = argument;
        } else if (option == "--out") {
            options.out = argument;
        } else if (option == "--size") {
            // "480x640" splits into 480 and 640. In "480x640x2" the height part is "640x2", which
            // Number refuses.
            const size_t x = argument.find('x');
            const auto width = x == std::string::npos ? std::nullopt : Number(std::string_view(argument).substr(0, x), 1, 8192);
            const auto height = x == std::string::npos ? std::nullopt : Number(std::string_view(argument).substr(x + 1), 1, 8192);
            if (!width || !height) {
                error = "--size wants WIDTHxHEIGHT, each 1 to 8192: " + argument;
                return std::nullopt;
            }
            options.width = *width;
            options.height = *height;
        } else if (option == "--scale") {
            const auto scale = Number(argument, 1, 4096);
            if (!scale) {
                error = "--scale wants 1 to 4096 (256 = 1.0): " + argument;
                return std::nullopt;
            }
            options.scale = *scale;
        } else if (option == "--ticks") {
            const auto ticks = Number(argument, 0, 1'000'000);
            if (!ticks) {
                error = "--ticks wants 0 to 1000000: " + argument;
                return std::nullopt;
            }
            options.ticks = *ticks;
        } else if (option == "--input") {
            std::string_view rest = argument;
            while (!rest.empty()) {
                // Without a further semicolon find gives npos, and min turns that into the end of
                // the text, so the last step needs no semicolon after it.
                const size_t end = std::min(rest.find(';'), rest.size());
                const std::string_view text = rest.substr(0, end);
                rest = end < rest.size() ? rest.substr(end + 1) : std::string_view();
                // Blank pieces are skipped, so "press 1,2; release 1,2;" gives two steps.
                if (text.find_first_not_of(' ') == std::string_view::npos)
                    continue;
                const auto step = ParseStep(text);
                if (!step) {
                    error = "--input wants steps like \"press X,Y\", \"key down 0x80\", \"focus NAME\" or "
                            "\"tick 0 5\": "
                        + std::string(text);
                    return std::nullopt;
                }
                options.inputs.push_back(*step);
            }
        } else if (option == "--define") {
            options.defines.push_back(DecodeUtf8(argument));
        } else if (option == "--set" || option == "--post") {
            auto value = ParseValue(argument);
            if (!value) {
                error = option + " wants name=value or name=int:<number>: " + argument;
                return std::nullopt;
            }
            (option == "--set" ? options.sets : options.posts).push_back(std::move(*value));
        } else if (option == "--records") {
            const size_t equals = argument.find('=');
            if (equals == std::string::npos || equals == 0 || equals + 1 == argument.size()) {
                error = "--records wants NAME=FILE: " + argument;
                return std::nullopt;
            }
            // The browser name is decoded to UTF-16, as the other names are; the file path keeps
            // the bytes it was given.
            options.records.push_back({DecodeUtf8(argument.substr(0, equals)), argument.substr(equals + 1)});
        } else {
            error = "unknown option " + option;
            return std::nullopt;
        }
    }
    // Catches an option given with an empty value as well as one left out.
    if (options.skin.empty() || options.out.empty()) {
        error = "--skin and --out are required";
        return std::nullopt;
    }
    return options;
}

} // namespace quellar
