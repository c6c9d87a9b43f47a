#pragma once

namespace quellar {

class ClassRegistry;

// Registers the kernel's own class-table classes. The services object calls it when it is built,
// so the kernel's singletons exist for every program and test.
void RegisterKernelClasses(ClassRegistry& registry);

} // namespace quellar
