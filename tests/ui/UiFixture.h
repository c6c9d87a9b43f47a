#pragma once

#include "services/ServicesClasses.h"
#include "tests/support/ServicesFixture.h"
#include "ui/UiClasses.h"

namespace quellar::testing {

// A services object with the framework services and the user-interface classes.
class UiFixture : public ServicesFixture {
protected:
    void BeforeInitialize(ClassRegistry& registry) override
    {
        RegisterServicesClasses(registry);
        RegisterUiClasses(registry);
    }
};

} // namespace quellar::testing
