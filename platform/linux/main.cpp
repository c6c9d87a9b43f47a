/*
 * Parses the command line, sets up the process-wide services and class registry, then either
 * prints the service hosts or runs the application host. The arguments pass through
 * ParseHostOptions, TakeServiceOptions and UnknownOption in turn, and a failure in one of them
 * ends the run before any service is built. The context, startup record and services are locals of
 * main that point to one another, so their order of declaration matters, and shutdown has to
 * finish before main returns.
 */
#include "codecs/CodecsClasses.h"
#include "controls/ControlsClasses.h"
#include "kernel/services/QuellarServices.h"
#include "kernel/text/CodePage.h"
#include "media/MediaClasses.h"
#include "mediaproc/MediaprocClasses.h"
#include "net/NetClasses.h"
#include "platform/linux/fs/HostFolders.h"
#include "platform/linux/HostOptions.h"
#include "platform/linux/PlatformClasses.h"
#include "platform/linux/PlatformContext.h"
#include "platform/linux/ProgramEntry.h"
#include "platform/linux/ServiceOptions.h"
#include "services/ServicesClasses.h"
#include "services/url/UrlText.h"
#include "tvclient/TvclientClasses.h"
#include "tvclient/catalogue/ServiceHosts.h"
#include "ui/UiClasses.h"

#include <cstdio>
#include <span>
#include <string>

namespace {

// Where the client will look: the service hosts and its own data folder.
std::string StartLine()
{
    // Hosts a and b give "service hosts a, b; data folder ..."; the separator is a space before
    // the first entry and a comma after that.
    std::string line = "service hosts";
    const char* separator = " ";
    for (const quellar::UStringPtr& entry : quellar::ServiceHosts()) {
        line += separator + quellar::EncodeUtf8(quellar::TextOf(entry.get()));
        separator = ", ";
    }
    return line + "; data folder " + quellar::host::ApplicationDataFolder() + "QuellarTV/";
}

} // namespace

int main(int argc, char** argv)
{
    using namespace quellar;
    // argc can be 0, and argv[0] is then null; the messages still need a name to print.
    const char* program = argc > 0 ? argv[0] : "quellartv";
    // Skips the program's name. With argc 0 the span is empty instead of having a length of -1.
    host::HostOptionsResult parsed = host::ParseHostOptions(
        std::span<const char* const>(argv + (argc > 0 ? 1 : 0), argc > 0 ? argc - 1 : 0), host::HostHasDisplay());
    if (!parsed.options) {
        std::fprintf(stderr, "%s: %s\n%s", program, parsed.error.c_str(), host::HostOptionsUsage(program).c_str());
        return host::kExitBadOptions;
    }
    if (parsed.options->help) {
        std::fputs(host::HostOptionsUsage(program).c_str(), stdout);
        return host::kExitNormal;
    }
    if (parsed.options->version) {
        std::fputs(host::HostVersionLine().c_str(), stdout);
        return host::kExitNormal;
    }
    const host::ServiceOptionsResult service = host::TakeServiceOptions(parsed.options->arguments);
    if (!service.options) {
        std::fprintf(stderr, "%s: %s\n", program, service.error.c_str());
        return host::kExitFailed;
    }
    if (const auto unknown = host::UnknownOption(parsed.options->arguments)) {
        std::fprintf(stderr, "%s: unknown option \"%s\"\n%s", program, unknown->c_str(),
            host::HostOptionsUsage(program).c_str());
        return host::kExitBadOptions;
    }
    // Comes after the unknown-option check, so a command line refused there applies nothing, and
    // before ServiceHosts is read below.
    host::ApplyServiceOptions(*service.options);
    std::unique_ptr<WaveDevice> sound;
    // An empty name leaves sound null and the context's device untouched; a name that yields no
    // device counts as a bad option.
    if (!parsed.options->audio.empty() && !(sound = MakeWaveDevice(parsed.options->audio))) {
        std::fprintf(stderr, "%s: unknown sound device \"%s\"\n", program, parsed.options->audio.c_str());
        return host::kExitBadOptions;
    }

    PlatformContext context(*parsed.options);
    if (sound)
        context.SetWaveDevice(std::move(sound));
    StartupRecord record;
    record.instance = &context;
    record.frame = &record;
    QuellarServices services(&record);
    SetProcessServices(&services);
    ClassRegistry& registry = services.classRegistry();
    // The classes are registered before Initialize and before the host runs, so that both find the
    // registry filled.
    RegisterServicesClasses(registry);
    RegisterPlatformClasses(registry);
    RegisterCodecsClasses(registry);
    RegisterNetClasses(registry);
    RegisterMediaClasses(registry);
    RegisterMediaprocClasses(registry);
    RegisterUiClasses(registry);
    RegisterControlsClasses(registry);
    RegisterTvclientClasses(registry);
    services.Initialize(0);
    host::OpenLogFromEnvironment();
    int exitCode = host::kExitNormal;
    if (service.options->printHosts) {
        for (const UStringPtr& entry : ServiceHosts())
            std::printf("%s\n", EncodeUtf8(TextOf(entry.get())).c_str());
    } else {
        host::WriteStatusLine(context.hostOptions(), StartLine());
        exitCode = host::RunApplicationHost(context.hostOptions().arguments);
    }
    // The process pointer stays set during Uninitialize, so code running in the shutdown can still
    // reach the services; it is cleared before the local object it points to goes away.
    services.Uninitialize(0);
    SetProcessServices(nullptr);
    return exitCode;
}
