#pragma once

namespace quellar {

class ClassRegistry;

// Registers the platform layer's class-table classes; the program entry calls it before the
// services initialise.
void RegisterPlatformClasses(ClassRegistry& registry);

} // namespace quellar
