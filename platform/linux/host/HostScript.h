#pragma once

#include "platform/linux/host/MessageBoxStyle.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quellar::host {

// One line of a headless run's input script:
//   wait MS | tap X Y | down X Y | move X Y | up X Y | key NAME | press NAME | release NAME |
//   shot NAME.png | wait-log "TEXT" MS | answer yes|no|ok|cancel|retry | quit
// NAME is a key's SDL name ("J", "Return", "Escape", "F11", "Ctrl+Q"). Blank lines and lines
// starting with '#' are left out.
struct ScriptCommand {
    enum class Kind { Wait, Tap, Down, Move, Up, Key, Press, Release, Shot, WaitLog, Answer, Quit };

    Kind kind = Kind::Quit;
    // The line's number, from 1.
    int32_t line = 0;
    // Wait and WaitLog: the milliseconds.
    uint32_t ms = 0;
    int32_t x = 0;
    int32_t y = 0;
    // The keys: the virtual key, and whether Ctrl is held.
    uint32_t key = 0;
    bool control = false;
    // Shot: the file name; WaitLog: the text looked for.
    std::string text;
    MessageBoxAnswer answer = MessageBoxAnswer::Default;

    bool operator==(const ScriptCommand&) const = default;
};

struct HostScript {
    std::vector<ScriptCommand> commands;
    // "line N: ..." for the first bad line; empty when the whole script is good.
    std::string error;
};

HostScript ParseHostScript(std::string_view text);

// The virtual key of an SDL key name, or null for a key the host does not know.
std::optional<uint32_t> VirtualKeyOf(std::string_view sdlName);

} // namespace quellar::host
