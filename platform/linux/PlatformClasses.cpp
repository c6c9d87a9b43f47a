/*
 * Enters the Linux platform's classes in the class registry it is given. Each entry ties a
 * concrete class to an identifier, in nearly every case an interface's kId, and to a number that
 * tells apart classes entered under the same identifier. The function keeps no state of its own:
 * all it does goes into the registry passed by the caller. The headers of the concrete classes are
 * needed here because each class is named as a template argument.
 */
#include "platform/linux/PlatformClasses.h"

#include "kernel/module/ClassRegistry.h"
#include "platform/linux/fs/ApplicationFolders.h"
#include "platform/linux/display/BacklightControl.h"
#include "platform/linux/host/EventDelegateWin32.h"
#include "platform/linux/host/MobileOrvid.h"
#include "platform/linux/host/SysDialogs.h"
#include "platform/linux/net/InetConnector.h"
#include "platform/linux/net/InetSocket.h"
#include "platform/linux/fs/NativeFS.h"
#include "platform/linux/display/OverlayOSD.h"
#include "platform/linux/system/QuellarDynamicHostObject.h"
#include "platform/linux/system/QuellarFileDLLManager.h"
#include "platform/linux/fs/QuellarFileInfo.h"
#include "platform/linux/fs/QuellarFileReader.h"
#include "platform/linux/fs/QuellarFileUtils.h"
#include "platform/linux/fs/QuellarFileWriter.h"
#include "platform/linux/system/QuellarPlayerSettings.h"
#include "platform/linux/display/QuellarRAWRenderer.h"
#include "platform/linux/display/QuellarSingleMonitor.h"
#include "platform/linux/system/QuellarStringConverter.h"
#include "platform/linux/fs/QuellarURLW32.h"
#include "platform/linux/fs/RegistryFS.h"
#include "platform/linux/fs/ResourceFS.h"
#include "platform/linux/system/QuellarMobileMemoryCleaner.h"
#include "platform/linux/system/QuellarCPUMeter.h"
#include "platform/linux/display/QuellarDDB.h"
#include "platform/linux/system/QuellarSysMemMeter.h"
#include "platform/linux/system/SystemInfo.h"
#include "platform/linux/system/SystemDateTime.h"
#include "platform/linux/sound/WaveOutRenderer.h"
#include "platform/linux/system/WinCommandLine.h"
#include "platform/linux/dshow/DShowDecoder.h"
#include "platform/linux/dshow/DShowDecoderAcceptor.h"
#include "platform/linux/dshow/DShowDecoderTypeCorrector.h"
#include "platform/linux/dshow/DShowHelper.h"
#include "platform/linux/dshow/DShowRendererV.h"

namespace quellar {

void RegisterPlatformClasses(ClassRegistry& registry)
{
    // The class is given as a type and no object is passed along. Most identifiers have a single
    // class in this list, entered with number 0.
    registry.Register<QuellarStringConverter>(StringConverterInterface::kId, 0);
    registry.Register<SystemDateTime>(SystemDateTimeInterface::kId, 0);
    registry.Register<QuellarDynamicHostObject>(QuellarDynamicHost::kId, 0);
    // Number 1 although no other class in this list uses this identifier, so a number above 0 does
    // not mean that a lower one is entered here too.
    registry.Register<QuellarFileDLLManager>(DllManagerInterface::kId, 1);
    registry.Register<InetSocket>(SocketInterface::kId, 0);
    registry.Register<InetConnector>(InetConnectorInterface::kId, 0);
    // Four file system drivers share one identifier, and only the number distinguishes them: 1, 2,
    // 3 and 5. This list enters nothing under 4, so the numbers must not be taken for a gapless
    // sequence or for a count of the drivers.
    registry.Register<ResourceFS>(FileSystemDriverInterface::kId, 1);
    registry.Register<RegistryFS>(FileSystemDriverInterface::kId, 2);
    registry.Register<ApplicationFolders>(FileSystemDriverInterface::kId, 3);
    registry.Register<NativeFS>(FileSystemDriverInterface::kId, 5);
    registry.Register<QuellarFileReader>(QuellarFileReaderInterface::kId, 0);
    registry.Register<QuellarFileWriter>(QuellarFileWriterInterface::kId, 0);
    registry.Register<QuellarFileInfo>(QuellarFileInfoInterface::kId, 0);
    registry.Register<QuellarFileUtils>(QuellarFileUtilsInterface::kId, 0);
    registry.Register<QuellarURLW32>(URLInterface::kId, 2);
    registry.Register<QuellarPlayerSettings>(PlayerSettingsInterface::kId, 0);
    registry.Register<WinCommandLine>(CommandLineInterface::kId, 0);
    registry.Register<QuellarMobileMemoryCleaner>(MemoryCleanerInterface::kId, 0);
    registry.Register<SystemInfo>(SystemInfoInterface::kId, 0);
    registry.Register<QuellarCPUMeter>(CpuMeterInterface::kId, 0);
    registry.Register<QuellarSysMemMeter>(SysMemMeterInterface::kId, 0);
    registry.Register<QuellarSingleMonitor>(SingleMonitorInterface::kId, 0);
    registry.Register<QuellarRAWRenderer>(RawRendererInterface::kId, 0);
    // Two classes share this identifier as well, under 0 and 1. Another display device added here
    // needs a number of its own to stay distinct from both.
    registry.Register<HTCDOSD>(OSDDeviceInterface::kId, 0);
    registry.Register<QTVOSD2>(OSDDeviceInterface::kId, 1);
    registry.Register<WaveOutRenderer>(WaveOutRendererInterface::kId, 0);
    registry.Register<BacklightControl>(BacklightControlInterface::kId, 0);
    registry.Register<DShowDecoderAcceptor>(DShowDecoderAcceptorInterface::kId, 0);
    registry.Register<DShowDecoderTypeCorrector>(DShowDecoderTypeCorrectorInterface::kId, 0);
    registry.Register<DShowHelper>(DShowHelperInterface::kId, 0);
    // The one media decoder in this list, entered under 3 rather than 0.
    registry.Register<DShowDecoder>(MediaDecoderInterface::kId, 3);
    // The exception among the identifiers: it comes from the class itself, as kPrimaryId, and not
    // from a kId.
    registry.Register<DShowRendererV>(DShowRendererV::kPrimaryId, 0);
    registry.Register<QuellarDDB>(DeviceBitmapInterface::kId, 0);
    registry.Register<EventDelegateWin32>(EventDelegateInterface::kId, 0);
    registry.Register<MobileOrvid>(HostMainInterface::kId, 0);
    // The two dialog factories have separate identifiers, so both can use number 0 without sharing
    // a pair.
    registry.Register<SysDialogFactory>(SysDialogFactoryInterface::kId, 0);
    registry.Register<QuellarTVDialogFactory>(QuellarTVDialogFactoryInterface::kId, 0);
}

} // namespace quellar
