#pragma once

namespace quellar {

class ClassRegistry;

// Registers the skin controls (interface 618 by implementation index); the program entry calls it
// before the services initialise.
void RegisterControlsClasses(ClassRegistry& registry);

} // namespace quellar
