#include "net/NetClasses.h"

#include "kernel/module/ClassRegistry.h"
#include "net/cache/QuellarDeadHostsCache.h"
#include "net/keeper/MainInetConnector.h"

namespace quellar {

void RegisterNetClasses(ClassRegistry& registry)
{
    registry.Register<MainInetConnector>(ConnectionKeeperInterface::kId, 0);
    registry.Register<QuellarDeadHostsCache>(DeadHostsCacheInterface::kId, 0);
}

} // namespace quellar
