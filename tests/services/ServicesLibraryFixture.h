#pragma once

#include "platform/linux/PlatformClasses.h"
#include "services/ServicesClasses.h"
#include "tests/support/ServicesFixture.h"

namespace quellar::testing {

// A services object with this library's classes and the platform's, which the services library
// uses (the code-page converter is one of the singletons made at Initialize).
class ServicesLibraryFixture : public ServicesFixture {
protected:
    void BeforeInitialize(ClassRegistry& registry) override
    {
        RegisterServicesClasses(registry);
        RegisterPlatformClasses(registry);
    }
};

} // namespace quellar::testing
