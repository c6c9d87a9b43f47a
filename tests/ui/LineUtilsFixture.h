#pragma once

#include "kernel/services/Create.h"
#include "tests/support/TestModule.h"
#include "tests/ui/CanvasTestDoubles.h"
#include "tests/ui/UiFixture.h"
#include "ui/interfaces/LineUtilsInterface.h"

namespace quellar::testing {

// The user-interface classes with the shared row operations at hand.
class LineUtilsFixture : public UiFixture {
protected:
    void SetUp() override
    {
        UiFixture::SetUp();
        lines = Create<LineUtilsInterface>();
        ASSERT_TRUE(lines);
    }
    void TearDown() override
    {
        lines = nullptr;
        UiFixture::TearDown();
    }

    QuellarPtr<LineUtilsInterface> lines;
};

// Fixture with a module joined that provides the display accelerator (1125), which switches the row
// operations' destination-alpha mode on.
template <class Fixture>
class WithDisplayAccelerator : public Fixture {
protected:
    void BeforeInitialize(ClassRegistry& registry) override
    {
        Fixture::BeforeInitialize(registry);
        auto module = QuellarPtr<TestModule>(new TestModule);
        module->Add(DisplayAccelerator::kPrimaryId, &MakeObject<DisplayAccelerator>);
        this->extraModules_.push_back(QuellarPtr<ModuleInterface>(module.get()));
    }
};

} // namespace quellar::testing
