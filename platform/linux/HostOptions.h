#pragma once

#include "kernel/geometry/Geometry.h"
#include "platform/linux/host/MessageBoxStyle.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quellar::host {

enum class HostBackend { Sdl, Headless };

// The program's "--host..." options; every other argument is the application's.
struct HostOptions {
    HostBackend backend = HostBackend::Headless;
    Size size { 480, 640 };
    std::string script;
    std::string shots;
    std::optional<int64_t> exitAfterMs;
    std::string audio;
    MessageBoxAnswer messageBoxAnswer = MessageBoxAnswer::Default;
    bool help = false;
    bool version = false;
    // No lines on stderr about what the client is doing.
    bool quiet = false;
    // The arguments the options leave, in their order.
    std::vector<std::string> arguments;
};

struct HostOptionsResult {
    std::optional<HostOptions> options;
    // Why the options were refused, when they were.
    std::string error;
};

// Reads argv[1...]. Without "--host=" the window is SDL's when `haveDisplay`, else headless.
HostOptionsResult ParseHostOptions(std::span<const char* const> arguments, bool haveDisplay);
// The application takes no options: the first of its arguments that looks like one ("--" and a
// name, or "-" and a letter) is a mistyped or unknown option, which the program refuses before it touches anything.
std::optional<std::string> UnknownOption(std::span<const std::string> applicationArguments);
// "quellartv: LINE" on stderr unless the options make the run quiet.
void WriteStatusLine(const HostOptions& options, std::string_view line);
// "quellartv VERSION".
std::string HostVersionLine();
// True when $DISPLAY or $WAYLAND_DISPLAY names a display.
bool HostHasDisplay();
std::string HostOptionsUsage(std::string_view program);

// The line the application host is run with: the module's path in double quotes, one blank, and
// the arguments joined by one blank, each in double quotes when it holds a blank, tab or line
// feed; cut to kCommandLineUnits units.
constexpr size_t kCommandLineUnits = 1023;
std::u16string BuildHostCommandLine(std::u16string_view modulePath, std::span<const std::string> arguments);

} // namespace quellar::host
