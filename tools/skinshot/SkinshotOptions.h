#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quellar {

// The command line of skinshot:
//   skinshot --skin DIR|ARCHIVE.zip [--size 480x640] [--scale 256] [--define NAME]...
//            [--set name=value]... [--post name=value]... [--records NAME=FILE]... [--input "STEP; STEP..."]
//            [--ticks N] [--dump-props] --out out.png
// A value is a text, or a number when written "int:<n>". An input step is "press X,Y", "move X,Y",
// "release X,Y", "key down FLAGS", "key up FLAGS", "focus NAME" or "tick ID COUNT" (numbers decimal
// or 0x hex). Keys go to the top container until a "focus" step names the control that takes them,
// as the client hands its keys to the focus control its page names.
// A records file (BrowserRecords.h) gives its rows to the browser NAME before the input is played.
struct SkinshotOptions {
    struct Value {
        std::u16string name;
        std::u16string text;
        std::optional<int32_t> number;
    };

    // One step of --input: an event for the top container, the control later keys go to, or timer
    // ticks.
    struct InputStep {
        enum class Kind { Pointer, Key, Focus, Tick } kind = Kind::Pointer;
        int32_t type = 0;
        int32_t x = -1;
        int32_t y = -1;
        int32_t flags = 0;
        int32_t timer = 0;
        int32_t count = 0;
        std::u16string target;
    };

    std::string skin;
    int32_t width = 480;
    int32_t height = 640;
    int32_t scale = 256;
    std::vector<std::u16string> defines;
    std::vector<Value> sets;
    std::vector<Value> posts;
    struct Records {
        std::u16string browser;
        std::string file;
    };
    std::vector<Records> records;
    std::vector<InputStep> inputs;
    int32_t ticks = 0;
    bool dumpProperties = false;
    std::string out;

    // The options, or the reason they cannot be used in `error`.
    static std::optional<SkinshotOptions> Parse(const std::vector<std::string>& arguments, std::string& error);
};

} // namespace quellar
