// Prints the device id a fresh services object answers, so a test can compare the ids of two
// processes that share one data folder.

#include "kernel/services/Create.h"
#include "kernel/services/QuellarServices.h"
#include "kernel/string/StringConstructorInterface.h"
#include "platform/linux/PlatformClasses.h"
#include "services/ServicesClasses.h"
#include "services/platform/SystemInfoInterfaces.h"

#include <cstdio>
#include <string>

int main()
{
    struct StartupRecord {
        void* window = nullptr;
        void* instance = nullptr;
        void* frame = nullptr;
    } record;
    quellar::QuellarServices services(&record);
    quellar::SetProcessServices(&services);
    quellar::RegisterServicesClasses(services.classRegistry());
    quellar::RegisterPlatformClasses(services.classRegistry());
    services.Initialize(0);
    std::string printed;
    {
        quellar::UStringPtr id;
        if (const auto info = quellar::Create<quellar::SystemInfoInterface>(); info && info->GetDeviceId(id)) {
            for (int32_t i = 0; i < id->length(); ++i)
                printed += static_cast<char>(id->text()[i] < 0x80 ? id->text()[i] : '?');
        }
    }
    services.Uninitialize(0);
    quellar::SetProcessServices(nullptr);
    std::printf("%s\n", printed.c_str());
    return printed.empty() ? 1 : 0;
}
