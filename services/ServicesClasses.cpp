#include "services/ServicesClasses.h"

#include "kernel/module/ClassRegistry.h"
#include "services/filesettings/FileBookmark.h"
#include "services/filesettings/FileSettingsManager.h"
#include "services/filesettings/UserStreamInfo.h"
#include "services/fs/ExtensionParser.h"
#include "services/fs/FileSystem.h"
#include "services/settings/QuellarModuleSettingsManager.h"
#include "services/stream/QuellarDataBuffer.h"
#include "services/stream/QuellarMemoryBuffer.h"
#include "services/stream/SourceStreamBackBuffer.h"
#include "services/stream/SourceStreamBuffer.h"
#include "services/text/QuellarCodePageInfo.h"
#include "services/text/StreamToString.h"
#include "services/text/StringToStream.h"
#include "services/url/GenericURL.h"
#include "services/url/InetURL.h"
#include "services/url/URLManager.h"
#include "services/xml/QuellarXMLTag.h"
#include "services/xml/QuellarXMLText.h"

namespace quellar {

void RegisterServicesClasses(ClassRegistry& registry)
{
    registry.Register<QuellarDataBuffer>(DataBufferInterface::kId, 0);
    registry.Register<QuellarMemoryBuffer>(MemoryBufferInterface::kId, 0);
    registry.Register<SourceStreamBackBuffer>(SourceStreamBackBufferInterface::kId, 0);
    registry.Register<SourceStreamBuffer>(SourceStreamBufferInterface::kId, 0);
    registry.Register<QuellarCodePageInfo>(CodePageInfoInterface::kId, 0);
    registry.Register<StreamToString>(StreamToStringInterface::kId, 0);
    registry.Register<StringToStream>(StringToStreamInterface::kId, 0);
    registry.Register<ExtensionParser>(ExtensionParserInterface::kId, 0);
    registry.Register<InetURL>(URLInterface::kId, 0);
    registry.Register<GenericURL>(URLInterface::kId, 1);
    registry.Register<URLManager>(URLManagerInterface::kId, 0);
    registry.Register<FileSystem>(FileSystemInterface::kId, 0);
    registry.Register<QuellarXMLText>(XMLTextInterface::kId, 0);
    registry.Register<QuellarXMLTag>(XMLTagInterface::kId, 0);
    registry.Register<QuellarModuleSettingsManager>(ModuleSettingsInterface::kId, 0);
    registry.Register<FileSettingsManager>(FileSettingsManagerInterface::kId, 0);
    registry.Register<FileBookmark>(FileBookmarkInterface::kId, 0);
    registry.Register<UserStreamInfo>(UserStreamInfoInterface::kId, 0);
}

} // namespace quellar
