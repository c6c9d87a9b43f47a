#pragma once

namespace quellar {

class ClassRegistry;

// Registers this library's class-table classes; the program entry calls it before the services
// initialise.
void RegisterTvclientClasses(ClassRegistry& registry);

} // namespace quellar
