#include "platform/linux/PlatformClasses.h"

#include "kernel/module/ClassRegistry.h"
#include "platform/linux/InetConnector.h"
#include "platform/linux/InetSocket.h"
#include "platform/linux/QuellarStringConverter.h"
#include "platform/linux/SystemDateTime.h"

namespace quellar {

void RegisterPlatformClasses(ClassRegistry& registry)
{
    registry.Register<QuellarStringConverter>(StringConverterInterface::kId, 0);
    registry.Register<SystemDateTime>(SystemDateTimeInterface::kId, 0);
    registry.Register<InetSocket>(SocketInterface::kId, 0);
    registry.Register<InetConnector>(InetConnectorInterface::kId, 0);
}

} // namespace quellar
