#pragma once

#include <span>
#include <string>

namespace quellar::host {

// Exit codes of the program.
constexpr int kExitNormal = 0;
constexpr int kExitFailed = 1;
constexpr int kExitBadOptions = 2;

// Opens the process's log at the path $QUELLAR_LOG names, when it names one.
void OpenLogFromEnvironment();

// Creates the application host through the process's services and runs it with the command line
// of the module's path and `arguments`; answers the exit code.
int RunApplicationHost(std::span<const std::string> arguments);

} // namespace quellar::host
