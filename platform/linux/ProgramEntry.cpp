/*
 * Opens the log and runs the application host, both obtained through the class services. Log setup
 * is optional: a failure is reported on stderr and does not stop the caller. The host run joins
 * the module's path and the arguments into one command line, hands it over and turns the result
 * into an exit code.
 */
#include "platform/linux/ProgramEntry.h"

#include "kernel/fs/ApplicationPathInterface.h"
#include "kernel/fs/FileSystemInterface.h"
#include "kernel/services/Create.h"
#include "kernel/services/LoggerInterface.h"
#include "kernel/text/CodePage.h"
#include "os/Clocks.h"
#include "platform/linux/host/HostMainInterface.h"
#include "platform/linux/HostOptions.h"
#include "services/url/UrlText.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace quellar::host {

namespace {

void Log(std::u16string_view text)
{
    if (const auto logger = Create<LoggerInterface>())
        logger->Log(MakeUString(text).get());
}

std::u16string ModulePathOf(ApplicationPathInterface* paths)
{
    if (!paths)
        return {};
    UStringPtr folder;
    UStringPtr name;
    paths->GetApplicationFolder(folder);
    paths->GetModuleFileName(name);
    std::u16string path;
    // Folder and name are joined as they come, with no separator added, so the folder text has to
    // end in its own. Either part may be missing.
    if (folder)
        path.append(folder->text(), folder->length());
    if (name)
        path.append(name->text(), name->length());
    return path;
}

} // namespace

void OpenLogFromEnvironment()
{
    const char* path = std::getenv("QUELLAR_LOG");
    // An unset variable and an empty one both mean that no log is wanted.
    if (!path || !*path)
        return;
    const auto logger = Create<LoggerInterface>();
    if (!logger || logger->Open(MakeUString(DecodeUtf8(path)).get(), 0, 0, 1, 0) < 0) {
        std::fprintf(stderr, "quellartv: cannot open the log \"%s\"\n", path);
        return;
    }
    // The log's stamps count from the logger's own start; this reading ties them to the system's
    // monotonic clock, so that a launcher can time the client's steps from the moment it started it.
    Log(u"Monotonic clock: " + DecodeUtf8(std::to_string(os::TickCountMs())) + u" ms");
}

int RunApplicationHost(std::span<const std::string> arguments)
{
    const auto host = Create<HostMainInterface>();
    if (!host) {
        std::fputs("quellartv: no application host\n", stderr);
        Log(u"No application host");
        return kExitFailed;
    }
    std::u16string line;
    {
        // The file system object is needed just for the path, and this scope releases it before
        // the host runs.
        const auto files = Create<FileSystemInterface>();
        line = BuildHostCommandLine(ModulePathOf(QueryAs<ApplicationPathInterface>(files).get()), arguments);
    }
    UStringPtr commandLine = MakeUString(line);
    const ResultCode result = host->Run(commandLine.get());
    // A negative result becomes 1, while zero and above pass through unchanged: a host result of 2
    // exits with 2.
    if (result < 0)
        return kExitFailed;
    return result;
}

} // namespace quellar::host
