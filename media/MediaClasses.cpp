#include "media/MediaClasses.h"

#include "kernel/module/ClassRegistry.h"

namespace quellar {

void RegisterMediaClasses(ClassRegistry&)
{
}

} // namespace quellar
