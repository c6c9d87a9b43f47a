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

    // Joins a module providing the display accelerator (1125), which switches the row operations'
    // destination-alpha mode on; call from BeforeInitialize.
    void AddDisplayAccelerator()
    {
        auto module = QuellarPtr<TestModule>(new TestModule);
        module->Add(DisplayAccelerator::kPrimaryId, &MakeObject<DisplayAccelerator>);
        extraModules_.push_back(QuellarPtr<ModuleInterface>(module.get()));
    }

    QuellarPtr<LineUtilsInterface> lines;
};

} // namespace quellar::testing
