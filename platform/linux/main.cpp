#include "codecs/CodecsClasses.h"
#include "kernel/services/QuellarServices.h"
#include "media/MediaClasses.h"
#include "mediaproc/MediaprocClasses.h"
#include "net/NetClasses.h"
#include "platform/linux/PlatformClasses.h"
#include "platform/linux/PlatformContext.h"
#include "services/ServicesClasses.h"
#include "tvclient/TvclientClasses.h"
#include "ui/UiClasses.h"

#include <cstdio>
#include <cstring>

namespace {

void PrintUsage(const char* program)
{
    std::printf("Usage: %s [--help]\n"
                "Runs the Quellar TV client.\n",
        program);
}

} // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            PrintUsage(argv[0]);
            return 0;
        }
    }

    quellar::PlatformContext context;
    quellar::StartupRecord record;
    record.instance = &context;
    record.frame = &record;
    quellar::QuellarServices services(&record);
    quellar::SetProcessServices(&services);
    quellar::ClassRegistry& registry = services.classRegistry();
    quellar::RegisterServicesClasses(registry);
    quellar::RegisterPlatformClasses(registry);
    quellar::RegisterCodecsClasses(registry);
    quellar::RegisterNetClasses(registry);
    quellar::RegisterMediaClasses(registry);
    quellar::RegisterMediaprocClasses(registry);
    quellar::RegisterUiClasses(registry);
    quellar::RegisterTvclientClasses(registry);
    services.Initialize(0);
    services.Uninitialize(0);
    quellar::SetProcessServices(nullptr);
    return 0;
}
