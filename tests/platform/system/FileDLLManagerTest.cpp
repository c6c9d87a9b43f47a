/*
 * Drives the platform's shared-library manager against a real plug-in, on a clock the test moves
 * by hand. It first asks for modules that cannot be had, then loads one path twice and queries its
 * exports, and finally drops its references and sweeps until the library leaves the process. The
 * system's own dlopen serves as an independent witness of what is still mapped.
 */
#include "kernel/services/Create.h"
#include "platform/linux/PlatformClasses.h"
#include "platform/linux/system/QuellarFileDLLManager.h"
#include "tests/support/StringFixture.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

using namespace quellar;

namespace {

class FileDLLManagerTest : public quellar::testing::StringFixture {
protected:
    void BeforeInitialize(ClassRegistry& registry) override { RegisterPlatformClasses(registry); }

    UStringPtr PluginPath()
    {
        const std::string path = QUELLAR_TEST_PLUGIN;
        const std::u16string wide(path.begin(), path.end());
        return Make16(wide.c_str(), static_cast<int32_t>(wide.size()));
    }

    // Whether the system still has the library mapped, without loading it.
    static bool IsLoaded()
    {
        // RTLD_NOLOAD gives a handle only for a library that is already mapped, but that handle
        // counts as a reference. Without the dlclose the probe itself would keep the library
        // loaded.
        void* handle = dlopen(QUELLAR_TEST_PLUGIN, RTLD_NOW | RTLD_NOLOAD);
        if (handle)
            dlclose(handle);
        return handle != nullptr;
    }
};

} // namespace

TEST_F(FileDLLManagerTest, OneModulePerPathUntilAnIdleSweepUnloadsIt)
{
    QuellarPtr<DllManagerInterface> manager;
    CreateInstance(manager, DllManagerInterface::kId, 1);
    ASSERT_TRUE(manager);
    QuellarPtr<LoadedModuleInterface> missing;
    EXPECT_FALSE(manager->GetModule(missing, nullptr));
    EXPECT_FALSE(manager->GetModule(missing, Make16(u"/nonexistent/library.dylib").get()));

    const UStringPtr path = PluginPath();
    QuellarPtr<LoadedModuleInterface> first;
    QuellarPtr<LoadedModuleInterface> second;
    manager->GetModule(first, path.get());
    manager->GetModule(second, path.get());
    ASSERT_TRUE(first);
    EXPECT_EQ(first.get(), second.get());
    EXPECT_NE(first->GetProcAddress("CreateQuellarDLL"), 0u);
    EXPECT_EQ(first->GetProcAddress("NoSuchEntry"), 0u);
    EXPECT_EQ(first->GetProcAddressByOrdinal(137), 0u);
    QuellarPtr<QuellarUString> reported;
    EXPECT_EQ(quellar::testing::TextOf(first->GetPath(reported)), quellar::testing::TextOf(path));

    // In use at this sweep: the idle time counts from here.
    manager->SweepIdle();
    first = nullptr;
    second = nullptr;
    // The idle limit lies between the two sweeps: 9,000 ms after the last use the library stays,
    // and at 9,000 + 1,001 = 10,001 ms it goes.
    clock.Advance(9'000);
    manager->SweepIdle();
    EXPECT_TRUE(IsLoaded());
    clock.Advance(1'001);
    manager->SweepIdle();
    EXPECT_FALSE(IsLoaded());
}
