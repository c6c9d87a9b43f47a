// The input scripts of headless runs.
//
// Input: the script text. A script parses whole or not at all: an error names a line that exists
// and leaves no commands; the commands of a good script keep their lines in order, and their
// values stay inside what the host takes (positions in 16 bits, waits of at most an hour, keys
// the host knows).

#include "platform/linux/host/HostScript.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace {

using namespace quellar::host;

void Check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const HostScript script = ParseHostScript(text);
    if (!script.error.empty()) {
        Check(script.commands.empty());
        Check(script.error.starts_with("line "));
        return 0;
    }
    int32_t previous = 0;
    for (const ScriptCommand& command : script.commands) {
        Check(command.line > previous);
        previous = command.line;
        Check(command.x >= 0 && command.x <= 32767 && command.y >= 0 && command.y <= 32767);
        Check(command.ms <= 3'600'000);
        if (command.kind == ScriptCommand::Kind::Shot)
            Check(command.text.ends_with(".png") && command.text.find('/') == std::string::npos);
    }
    return 0;
}
