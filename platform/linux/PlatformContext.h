#pragma once

#include "platform/linux/VirtualDisplay.h"

namespace quellar {

class QuellarServices;

// What the program entry hands the services object; the platform classes read it back through
// GetStartupRecord. The instance word is the address of the PlatformContext.
struct StartupRecord {
    void* window = nullptr;
    void* instance = nullptr;
    void* frame = nullptr;
};

// The one place where the platform's state lives. The program entry makes it before the services
// object, and it outlives every object those services make.
class PlatformContext {
public:
    explicit PlatformContext(Size displaySize = VirtualDisplay::kDefaultSize);

    PlatformContext(const PlatformContext&) = delete;
    PlatformContext& operator=(const PlatformContext&) = delete;

    VirtualDisplay& display() { return display_; }

    // The context in the startup record of `services`; null without services or context.
    static PlatformContext* Of(QuellarServices* services);

private:
    VirtualDisplay display_;
};

} // namespace quellar
