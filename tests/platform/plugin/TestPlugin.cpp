// A plug-in module for the tests: id 5000 "PluginWidget" (a shared instance) and one class under
// id 90. It links its own copy of the kernel, which the set-pointer entry points at the host's
// services object.

#include "kernel/services/QuellarServices.h"
#include "tests/support/FakeClass.h"
#include "tests/support/TestModule.h"

#include <new>

namespace {

using PluginWidget = quellar::testing::FakeClass<"PluginWidget", 5000, 1>;
using PluginFS = quellar::testing::FakeClass<"PluginFS", 90>;

} // namespace

extern "C" __attribute__((visibility("default"))) void SetGlobalPointer(void* services)
{
    quellar::SetProcessServices(static_cast<quellar::QuellarServices*>(services));
}

extern "C" __attribute__((visibility("default"))) quellar::ModuleInterface* CreateQuellarDLL()
{
    auto* module = new (std::nothrow) quellar::testing::TestModule;
    if (!module)
        return nullptr;
    module->Add(5000, &quellar::MakeObject<PluginWidget>);
    module->Add(90, &quellar::MakeObject<PluginFS>);
    return module;
}
