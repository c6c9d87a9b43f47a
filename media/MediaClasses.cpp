#include "media/MediaClasses.h"

#include "kernel/module/ClassRegistry.h"
#include "media/events/MediaEventFactory.h"
#include "media/types/FormatDescriptions.h"
#include "media/types/QuellarDSTypeConstructor.h"
#include "media/types/QuellarMediaOps.h"

namespace quellar {

void RegisterMediaClasses(ClassRegistry& registry)
{
    registry.Register<QuellarMediaOps>(MediaOpsInterface::kId, 0);
    registry.Register<MediaTypeConstructor>(MediaTypeConstructorInterface::kId, 0);
    registry.Register<QuellarDSTypeConstructor>(DSTypeConstructorInterface::kId, 0);
    registry.Register<MediaEventFactory>(MediaEventFactoryInterface::kId, 0);
}

} // namespace quellar
