#include "tools/skinshot/SkinshotOptions.h"

#include "kernel/text/CodePage.h"

#include <charconv>

namespace quellar {

namespace {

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
    const size_t equals = text.find('=');
    if (equals == std::string_view::npos || equals == 0)
        return std::nullopt;
    SkinshotOptions::Value value;
    value.name = DecodeUtf8(text.substr(0, equals));
    const std::string_view written = text.substr(equals + 1);
    if (written.starts_with("int:")) {
        value.number = Number(written.substr(4), INT32_MIN, INT32_MAX);
        if (!value.number)
            return std::nullopt;
    } else {
        value.text = DecodeUtf8(written);
    }
    return value;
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
        const std::string& argument = arguments[++i];
        if (option == "--skin") {
            options.skin = argument;
        } else if (option == "--out") {
            options.out = argument;
        } else if (option == "--size") {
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
        } else if (option == "--define") {
            options.defines.push_back(DecodeUtf8(argument));
        } else if (option == "--set" || option == "--post") {
            auto value = ParseValue(argument);
            if (!value) {
                error = option + " wants name=value or name=int:<number>: " + argument;
                return std::nullopt;
            }
            (option == "--set" ? options.sets : options.posts).push_back(std::move(*value));
        } else {
            error = "unknown option " + option;
            return std::nullopt;
        }
    }
    if (options.skin.empty() || options.out.empty()) {
        error = "--skin and --out are required";
        return std::nullopt;
    }
    return options;
}

} // namespace quellar
