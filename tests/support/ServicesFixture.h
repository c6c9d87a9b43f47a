#pragma once

// A GoogleTest fixture that gives each test its own services object, published process-wide,
// with the kernel clock and the wall clock on a ManualClock. Time rules are driven by stepping
// `clock` and calling the pump entries (RunHousekeeping, DispatchPending, Wake): never sleep(4).
// Its application-data folder ($QUELLAR_DATA_DIR) is a temporary folder of the test's own, never
// the user's; a fixture that needs another sets the variable over it.

#include "kernel/services/QuellarServices.h"
#include "os/testing/ManualClock.h"
#include "tests/support/ExternalTool.h"
#include "tests/support/ScopedVariable.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

namespace quellar::testing {

class ServicesFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        services_ = std::make_unique<QuellarServices>(&startupRecord_, poolBytes_);
        SetProcessServices(services_.get());
        BeforeInitialize(services_->classRegistry());
        std::vector<ModuleInterface*> modules;
        for (const QuellarPtr<ModuleInterface>& module : extraModules_)
            modules.push_back(module.get());
        services_->Initialize(0, modules);
    }

    void TearDown() override
    {
        services_->Uninitialize(0);
        services_.reset();
        SetProcessServices(nullptr);
    }

    // Registers the classes a test needs (fakes included) before the singletons are made, or
    // appends modules to `extraModules_`, which join the chain ahead of the built-in module.
    virtual void BeforeInitialize(ClassRegistry&) { }

    QuellarServices& services() { return *services_; }
    // The startup record's instance word, which the platform classes take for their context.
    void SetStartupInstance(void* instance) { startupRecord_.instance = instance; }
    // The startup record's window word: the application window.
    void SetStartupWindow(void* window) { startupRecord_.window = window; }

    os::testing::ManualClock clock;
    // No block pool by default: it would map 3.6 MB for every test. nullopt applies the real rule.
    std::optional<size_t> poolBytes_ = 0;
    std::vector<QuellarPtr<ModuleInterface>> extraModules_;

private:
    TempFolder dataFolder_;
    ScopedVariable dataFolderVariable_ {"QUELLAR_DATA_DIR", (dataFolder_.path().string() + "/").c_str()};
    struct StartupRecord {
        void* window = nullptr;
        void* instance = nullptr;
        void* frame = nullptr;
    } startupRecord_;
    std::unique_ptr<QuellarServices> services_;
};

// Replaces the factory of one class-table slot of the process's services for a scope.
class ScopedClassOverride {
public:
    ScopedClassOverride(InterfaceId id, int32_t index, ClassFactory factory)
        : id_(id)
        , index_(index)
        , previous_(ProcessServices()->classRegistry().Replace(id, index, factory))
    {
    }
    ~ScopedClassOverride() { ProcessServices()->classRegistry().Replace(id_, index_, previous_); }
    ScopedClassOverride(const ScopedClassOverride&) = delete;
    ScopedClassOverride& operator=(const ScopedClassOverride&) = delete;

private:
    InterfaceId id_;
    int32_t index_;
    ClassFactory previous_;
};

} // namespace quellar::testing
