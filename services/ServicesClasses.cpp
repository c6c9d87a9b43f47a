#include "services/ServicesClasses.h"

#include "kernel/module/ClassRegistry.h"

namespace quellar {

void RegisterServicesClasses(ClassRegistry&)
{
}

} // namespace quellar
