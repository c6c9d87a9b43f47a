#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quellar {

// The command line of skinshot:
//   skinshot --skin DIR|ARCHIVE.zip [--size 480x640] [--scale 256] [--define NAME]...
//            [--set name=value]... [--post name=value]... [--ticks N] [--dump-props] --out out.png
// A value is a text, or a number when written "int:<n>".
struct SkinshotOptions {
    struct Value {
        std::u16string name;
        std::u16string text;
        std::optional<int32_t> number;
    };

    std::string skin;
    int32_t width = 480;
    int32_t height = 640;
    int32_t scale = 256;
    std::vector<std::u16string> defines;
    std::vector<Value> sets;
    std::vector<Value> posts;
    int32_t ticks = 0;
    bool dumpProperties = false;
    std::string out;

    // The options, or the reason they cannot be used in `error`.
    static std::optional<SkinshotOptions> Parse(const std::vector<std::string>& arguments, std::string& error);
};

} // namespace quellar
