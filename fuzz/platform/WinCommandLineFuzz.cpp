// Command lines split into arguments. The first byte picks the route: even, the rest is one
// command-line text (each byte one character) for Parse; odd, the rest is a list of ANSI texts
// separated by zero bytes for SetArgumentsMultiByte.
//
// Parse's arguments are never empty and never hold a quote, so each quoted and joined by blanks
// must parse to the same list; the list set again from them must be the same too.

#include "fuzz/FuzzServices.h"
#include "kernel/services/Create.h"
#include "services/platform/CommandLineInterface.h"
#include "services/url/UrlText.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace quellar;

void Check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

std::vector<std::u16string> Arguments(CommandLineInterface& line)
{
    std::vector<std::u16string> arguments;
    const int32_t count = line.Count();
    for (int32_t i = 0; i < count; ++i) {
        UStringPtr argument;
        line.GetArgument(argument, i);
        Check(static_cast<bool>(argument));
        arguments.emplace_back(TextOf(argument.get()));
    }
    UStringPtr outside;
    Check(!line.GetArgument(outside, count) && !line.GetArgument(outside, -1));
    return arguments;
}

void CheckParse(CommandLineInterface& line, const std::u16string& text)
{
    Check(line.Parse(text.c_str()) == 0);
    const std::vector<std::u16string> arguments = Arguments(line);
    std::u16string quoted;
    std::vector<const char16_t*> pointers;
    for (const std::u16string& argument : arguments) {
        Check(!argument.empty() && argument.find(u'"') == std::u16string::npos);
        quoted += u" \"" + argument + u"\"";
        pointers.push_back(argument.c_str());
    }
    Check(line.Parse(quoted.c_str()) == 0 && Arguments(line) == arguments);
    Check(line.SetArguments(static_cast<int32_t>(pointers.size()), pointers.data()) == 0 && Arguments(line) == arguments);
}

void CheckMultiByte(CommandLineInterface& line, const uint8_t* data, size_t size)
{
    // Each piece ends at a zero byte; the copy adds the last one's.
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    std::vector<const char*> pieces;
    for (size_t at = 0; at <= bytes.size(); at = bytes.find('\0', at) + 1) {
        pieces.push_back(bytes.c_str() + at);
        if (bytes.find('\0', at) == std::string::npos)
            break;
    }
    Check(line.SetArgumentsMultiByte(static_cast<int32_t>(pieces.size()), pieces.data()) == 0);
    Check(Arguments(line).size() == pieces.size());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    quellar::fuzzing::EnsureServices();
    const QuellarPtr<CommandLineInterface> line = Create<CommandLineInterface>();
    Check(static_cast<bool>(line));
    Check(line->Parse(nullptr) == Result::InvalidArgument && line->Count() == 0);
    if (data[0] % 2 == 0)
        CheckParse(*line, std::u16string(data + 1, data + size).c_str());
    else
        CheckMultiByte(*line, data + 1, size - 1);
    return 0;
}
