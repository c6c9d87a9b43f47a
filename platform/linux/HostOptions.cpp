/*
 * Turns the command line into settings for this program and a command line for the application,
 * and makes the texts the program prints about itself. ParseHostOptions sorts each argument into a
 * field of HostOptions or into the list left for the application. UnknownOption and
 * BuildHostCommandLine work on such a list: the first looks for a stray option, the second joins
 * the arguments into one UTF-16 line. Nothing is kept between calls, so each result follows from
 * the arguments alone, apart from the display check, which reads the environment.
 */
#include "platform/linux/HostOptions.h"

#include "kernel/text/CodePage.h"
#include "platform/linux/host/DecimalText.h"
#include "services/VersionConstants.h"

#include <cstdio>
#include <cstdlib>

namespace quellar::host {

namespace {

// Bounds each side by itself, not the area: 4096x4096 is within it, 4097x1 is not.
constexpr int32_t kLargestSide = 4096;

std::optional<Size> SizeOf(std::string_view text)
{
    // The first small x splits the text, so "480x640" gives "480" and "640"; a capital X does not
    // count as the separator.
    const size_t x = text.find('x');
    if (x == std::string_view::npos)
        return std::nullopt;
    const auto width = DecimalOf<int32_t>(text.substr(0, x), 1, kLargestSide);
    const auto height = DecimalOf<int32_t>(text.substr(x + 1), 1, kLargestSide);
    if (!width || !height)
        return std::nullopt;
    return Size { *width, *height };
}

// The value of "--name=value" when `argument` is that option.
std::optional<std::string_view> ValueOf(std::string_view argument, std::string_view name)
{
    // The equals sign must follow the name directly. That keeps "--host" from claiming
    // "--host-size=480x640", where a dash stands in that place. The length test comes before the
    // indexing, so a bare "--host" is no match rather than a read past the end.
    if (!argument.starts_with(name) || argument.size() <= name.size() || argument[name.size()] != '=')
        return std::nullopt;
    // The result is a view into the argument and lives no longer than its text. "--host=" gives an
    // empty value, which is still a match.
    return argument.substr(name.size() + 1);
}

std::string Refused(std::string_view argument)
{
    return "bad option \"" + std::string(argument) + "\"";
}

bool NeedsQuotes(std::string_view argument)
{
    return argument.find_first_of(" \t\n") != std::string_view::npos;
}

} // namespace

// Works in one pass from left to right, so a repeated option keeps its last value. The first bad
// option ends the pass and drops everything read so far, even a "--help" before it.
HostOptionsResult ParseHostOptions(std::span<const char* const> arguments, bool haveDisplay)
{
    HostOptions options;
    options.backend = haveDisplay ? HostBackend::Sdl : HostBackend::Headless;
    for (const char* text : arguments) {
        const std::string_view argument = text ? text : "";
        if (argument == "--help" || argument == "-h") {
            options.help = true;
            continue;
        }
        if (argument == "--version") {
            options.version = true;
            continue;
        }
        if (argument == "--quiet" || argument == "-q") {
            options.quiet = true;
            continue;
        }
        // The test is for the bare prefix, without an equals sign, so a misspelt "--hostsize=1x1"
        // is refused further down instead of reaching the application. "--service=..." lacks the
        // prefix and is passed on.
        if (!argument.starts_with("--host")) {
            options.arguments.emplace_back(argument);
            continue;
        }
        if (const auto value = ValueOf(argument, "--host")) {
            if (*value == "sdl")
                options.backend = HostBackend::Sdl;
            else if (*value == "headless")
                options.backend = HostBackend::Headless;
            else
                return {std::nullopt, Refused(argument)};
        } else if (const auto value = ValueOf(argument, "--host-size")) {
            const auto size = SizeOf(*value);
            if (!size)
                return {std::nullopt, Refused(argument)};
            options.size = *size;
        } else if (const auto value = ValueOf(argument, "--host-script")) {
            options.script = *value;
        } else if (const auto value = ValueOf(argument, "--host-shots")) {
            options.shots = *value;
        } else if (const auto value = ValueOf(argument, "--host-exit-after")) {
            // Zero is a valid delay and differs from an unset one, which stays nullopt. The upper
            // bound is 2147483647 ms, a little under 25 days.
            options.exitAfterMs = DecimalOf<int64_t>(*value, 0, INT32_MAX);
            if (!options.exitAfterMs)
                return {std::nullopt, Refused(argument)};
        } else if (const auto value = ValueOf(argument, "--host-audio")) {
            options.audio = *value;
        } else if (const auto value = ValueOf(argument, "--host-msgbox")) {
            const auto answer = MessageBoxAnswerOf(*value);
            if (!answer)
                return {std::nullopt, Refused(argument)};
            options.messageBoxAnswer = *answer;
        } else {
            // Reached by host options without a value, such as "--host-size", and by unknown names
            // with the prefix.
            return {std::nullopt, Refused(argument)};
        }
    }
    return {std::move(options), {}};
}

std::optional<std::string> UnknownOption(std::span<const std::string> applicationArguments)
{
    for (const std::string& argument : applicationArguments) {
        // "-" alone names standard input and "--" ends the options; anything else after a dash is an
        // option, short or long.
        if (argument.size() >= 2 && argument[0] == '-' && argument != "--")
            return argument;
    }
    return std::nullopt;
}

void WriteStatusLine(const HostOptions& options, std::string_view line)
{
    if (options.quiet)
        return;
    // One write per line, so that the lines of different threads never mix.
    const std::string text = "quellartv: " + std::string(line) + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
}

std::string HostVersionLine()
{
    return std::string("quellartv ") + version::kVersionText + "\n";
}

bool HostHasDisplay()
{
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        // A variable that is set but empty counts as no display.
        const char* value = std::getenv(name);
        if (value && *value)
            return true;
    }
    return false;
}

std::string HostOptionsUsage(std::string_view program)
{
    // The literals after the program name are joined by the compiler into one. The size shown here
    // repeats the default in HostOptions by hand, so the two must be changed together.
    return "Usage: " + std::string(program) + " [options] [argument...]\n"
        "Runs the Quellar TV client. Arguments other than these options go to the application.\n"
        "  --help, -h                 print this text and end\n"
        "  --version                  print the version and end\n"
        "  --quiet, -q                no lines on stderr about logging in, the catalogue and playback\n"
        "  --host=sdl|headless        the window: SDL's (the default with a display) or none\n"
        "  --host-size=WxH            the screen size (480x640)\n"
        "  --host-script=FILE         run the input script FILE (headless)\n"
        "  --host-shots=FOLDER        where the script's screenshots go\n"
        "  --host-exit-after=MS       close the window after MS milliseconds\n"
        "  --host-audio=DEVICE        alsa[:PCM], sdl, null or wav:FILE\n"
        "  --host-msgbox=ANSWER       answer message boxes with yes, no, ok, cancel or retry\n"
        "  --service=HOST[:PORT][,...] the TV service's hosts (up to four; default 127.0.0.1:18081-18084)\n"
        "  --service-user=NAME        the account the client logs in with (default qtv)\n"
        "  --print-service-hosts      print the four service hosts in use and end\n"
        "Environment: QUELLAR_APP_DIR, QUELLAR_DATA_DIR, QUELLAR_LOG, QUELLAR_SERVICE_HOSTS,\n"
        "QUELLAR_SERVICE_USER.\n";
}

// The path "/m" with the arguments "a b" and "c" gives "/m" "a b" c, quotes included. Without
// arguments the line still ends with the blank that follows the path.
std::u16string BuildHostCommandLine(std::u16string_view modulePath, std::span<const std::string> arguments)
{
    std::u16string line = u"\"";
    line += modulePath;
    line += u"\" ";
    bool first = true;
    for (const std::string& argument : arguments) {
        if (!first)
            line += u' ';
        first = false;
        const bool quoted = NeedsQuotes(argument);
        if (quoted)
            line += u'"';
        line += DecodeUtf8(argument);
        if (quoted)
            line += u'"';
        // Anything added beyond the limit would be cut off again, so the loop stops here. A line
        // of exactly 1023 units goes on: the next argument's blank makes it 1024 and ends the loop
        // then.
        if (line.size() > kCommandLineUnits)
            break;
    }
    // Tested again outside the loop because a long module path can pass the limit with no
    // arguments at all. The limit counts UTF-16 units, so a character outside the basic plane uses
    // two; when the cut splits such a pair, the line ends at 1022 units.
    if (line.size() > kCommandLineUnits) {
        line.resize(kCommandLineUnits);
        // Half of a surrogate pair is no character.
        if (line.back() >= 0xD800 && line.back() <= 0xDBFF)
            line.pop_back();
    }
    return line;
}

} // namespace quellar::host
