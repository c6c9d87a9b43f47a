/*
 * Fills a class registry with the service classes, so that an object can be asked for by interface
 * without naming the class behind it. Each call ties a class to an interface id and to a number
 * that tells several classes of one interface apart. The calls take nothing from one another, and
 * the only state touched is the caller's registry.
 */
#include "services/ServicesClasses.h"

#include "kernel/module/ClassRegistry.h"
#include "services/filesettings/FileBookmark.h"
#include "services/filesettings/FileSettingsManager.h"
#include "services/filesettings/UserStreamInfo.h"
#include "services/fs/ArchiveExtractorManager.h"
#include "services/fs/ExtensionParser.h"
#include "services/fs/FileSystem.h"
#include "services/fs/QuellarFileOps.h"
#include "services/log/MPLogger.h"
#include "services/log/QuellarSystemInfoUtils.h"
#include "services/pictures/PictureDecoderManager.h"
#include "services/scheduler/SmartUpdater.h"
#include "services/settings/QuellarModuleSettingsManager.h"
#include "services/small/QuellarCOMEmul.h"
#include "services/small/QuellarMobileNotificator.h"
#include "services/small/QuellarObjectStorage.h"
#include "services/small/QuellarSimpleDelegate.h"
#include "services/stream/QuellarDataBuffer.h"
#include "services/stream/QuellarMemoryBuffer.h"
#include "services/stream/QuellarSourceDocumentCache.h"
#include "services/stream/SourceStreamBackBuffer.h"
#include "services/stream/SourceStreamBuffer.h"
#include "services/stream/StreamingBuffer.h"
#include "services/text/Internationalizer.h"
#include "services/text/QuellarCodePageInfo.h"
#include "services/text/QuellarFromStringConverter.h"
#include "services/text/StreamToString.h"
#include "services/text/StringToStream.h"
#include "services/text/TranslationTables.h"
#include "services/url/GenericURL.h"
#include "services/url/InetURL.h"
#include "services/url/URLManager.h"
#include "services/version/QuellarVersion.h"
#include "services/xml/QuellarXMLTag.h"
#include "services/xml/QuellarXMLText.h"
#include "services/zip/ZipArchiveExtractor.h"
#include "services/zip/ZipFS.h"
#include "services/zlib/ZLibServer.h"

namespace quellar {

// To add a class, include its header and give it a pair of interface and number that is not taken;
// no pair is listed twice. Numbers count up from 0 within one interface, and 0 is the only number
// except for the URL and translation table loader interfaces.
void RegisterServicesClasses(ClassRegistry& registry)
{
    // ReadBlob creates this interface to hold the bytes it has read, and answers null when it gets
    // no object.
    registry.Register<QuellarDataBuffer>(DataBufferInterface::kId, 0);
    registry.Register<QuellarMemoryBuffer>(MemoryBufferInterface::kId, 0);
    registry.Register<SourceStreamBackBuffer>(SourceStreamBackBufferInterface::kId, 0);
    registry.Register<SourceStreamBuffer>(SourceStreamBufferInterface::kId, 0);
    registry.Register<StreamingBuffer>(StreamingBufferInterface::kId, 0);
    registry.Register<QuellarSourceDocumentCache>(SourceDocumentCacheInterface::kId, 0);
    registry.Register<QuellarCodePageInfo>(CodePageInfoInterface::kId, 0);
    registry.Register<StreamToString>(StreamToStringInterface::kId, 0);
    registry.Register<StringToStream>(StringToStreamInterface::kId, 0);
    registry.Register<ExtensionParser>(ExtensionParserInterface::kId, 0);
    // Two classes share this id, so the number decides: 0 is InetURL and 1 is GenericURL. Swapping
    // them would give a caller that asks by number the other class.
    registry.Register<InetURL>(URLInterface::kId, 0);
    registry.Register<GenericURL>(URLInterface::kId, 1);
    // FileBankStore creates this interface each time it builds the URL of a bank file, and has no
    // URL without it.
    registry.Register<URLManager>(URLManagerInterface::kId, 0);
    // FileBankStore asks for this interface once, in its constructor; without it IsComplete stays
    // false.
    registry.Register<FileSystem>(FileSystemInterface::kId, 0);
    registry.Register<ZipFS>(FileSystemDriverInterface::kId, 0);
    registry.Register<ZipArchiveExtractor>(ArchiveExtractorInterface::kId, 0);
    registry.Register<ArchiveExtractorManager>(ArchiveExtractorManagerInterface::kId, 0);
    registry.Register<QuellarXMLText>(XMLTextInterface::kId, 0);
    registry.Register<QuellarXMLTag>(XMLTagInterface::kId, 0);
    registry.Register<Internationalizer>(InternationalizerInterface::kId, 0);
    // The other id with two classes: a caller that counts up from 0 meets the TTB loader before
    // the STB one.
    registry.Register<TTBInternationalizationTableLoader>(TranslationTableLoaderInterface::kId, 0);
    registry.Register<STBInternationalizationTableLoader>(TranslationTableLoaderInterface::kId, 1);
    registry.Register<QuellarModuleSettingsManager>(ModuleSettingsInterface::kId, 0);
    registry.Register<ZLibServer>(ZLibInterface::kId, 0);
    registry.Register<QuellarVersion>(VersionInterface::kId, 0);
    registry.Register<QuellarMobileNotificator>(NotificatorInterface::kId, 0);
    registry.Register<QuellarObjectStorage>(ObjectStorageInterface::kId, 0);
    registry.Register<QuellarSimpleDelegate>(SimpleDelegateInterface::kId, 0);
    registry.Register<QuellarCOMEmul>(TaskMemoryInterface::kId, 0);
    registry.Register<MPLogger>(LoggerInterface::kId, 0);
    registry.Register<SmartUpdater>(SmartUpdaterInterface::kId, 0);
    registry.Register<QuellarFileOps>(FileOpsInterface::kId, 0);
    // ReadPicture gives a blob's bytes to this manager and not to one decoder, because a blob does
    // not record which picture format it holds.
    registry.Register<PictureDecoderManager>(PictureDecoderManagerInterface::kId, 0);
    registry.Register<FileSettingsManager>(FileSettingsManagerInterface::kId, 0);
    registry.Register<FileBookmark>(FileBookmarkInterface::kId, 0);
    registry.Register<UserStreamInfo>(UserStreamInfoInterface::kId, 0);
    registry.Register<QuellarFromStringConverter>(FromStringConverterInterface::kId, 0);
    registry.Register<QuellarSystemInfoUtils>(SystemInfoUtilsInterface::kId, 0);
}

} // namespace quellar
