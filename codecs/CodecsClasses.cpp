#include "codecs/CodecsClasses.h"

#include "kernel/module/ClassRegistry.h"

namespace quellar {

void RegisterCodecsClasses(ClassRegistry&)
{
}

} // namespace quellar
