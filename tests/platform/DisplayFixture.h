#pragma once

#include "platform/linux/PlatformContext.h"
#include "tests/services/ServicesLibraryFixture.h"

#include <memory>

namespace quellar::testing {

// Services with the platform's classes and a platform context in the startup record, its display
// 480 x 640 unless a test asks for another.
class DisplayFixture : public ServicesLibraryFixture {
protected:
    void BeforeInitialize(ClassRegistry& registry) override
    {
        ServicesLibraryFixture::BeforeInitialize(registry);
        UseDisplay(VirtualDisplay::kDefaultSize);
    }

    // A new context with a display of `size`, from now on the one the platform classes see.
    VirtualDisplay& UseDisplay(Size size)
    {
        context_ = std::make_unique<PlatformContext>(size);
        SetStartupInstance(context_.get());
        return context_->display();
    }
    void WithoutContext() { SetStartupInstance(nullptr); }

    VirtualDisplay& display() { return context_->display(); }
    PlatformContext& context() { return *context_; }

private:
    std::unique_ptr<PlatformContext> context_;
};

} // namespace quellar::testing
