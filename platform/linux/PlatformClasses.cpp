#include "platform/linux/PlatformClasses.h"

#include "kernel/module/ClassRegistry.h"
#include "platform/linux/InetConnector.h"
#include "platform/linux/InetSocket.h"
#include "platform/linux/QuellarDynamicHostObject.h"
#include "platform/linux/QuellarFileDLLManager.h"
#include "platform/linux/QuellarStringConverter.h"
#include "platform/linux/SystemDateTime.h"

namespace quellar {

void RegisterPlatformClasses(ClassRegistry& registry)
{
    registry.Register<QuellarStringConverter>(StringConverterInterface::kId, 0);
    registry.Register<SystemDateTime>(SystemDateTimeInterface::kId, 0);
    registry.Register<QuellarDynamicHostObject>(QuellarDynamicHost::kId, 0);
    registry.Register<QuellarFileDLLManager>(DllManagerInterface::kId, 1);
    registry.Register<InetSocket>(SocketInterface::kId, 0);
    registry.Register<InetConnector>(InetConnectorInterface::kId, 0);
}

} // namespace quellar
