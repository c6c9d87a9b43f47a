#include "net/NetClasses.h"

#include "kernel/module/ClassRegistry.h"

namespace quellar {

void RegisterNetClasses(ClassRegistry&)
{
}

} // namespace quellar
