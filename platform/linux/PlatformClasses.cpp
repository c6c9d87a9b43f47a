#include "platform/linux/PlatformClasses.h"

#include "kernel/module/ClassRegistry.h"
#include "platform/linux/ApplicationFolders.h"
#include "platform/linux/BacklightControl.h"
#include "platform/linux/host/EventDelegateWin32.h"
#include "platform/linux/host/SysDialogs.h"
#include "platform/linux/InetConnector.h"
#include "platform/linux/InetSocket.h"
#include "platform/linux/NativeFS.h"
#include "platform/linux/OverlayOSD.h"
#include "platform/linux/QuellarDynamicHostObject.h"
#include "platform/linux/QuellarFileDLLManager.h"
#include "platform/linux/QuellarFileInfo.h"
#include "platform/linux/QuellarFileReader.h"
#include "platform/linux/QuellarFileUtils.h"
#include "platform/linux/QuellarFileWriter.h"
#include "platform/linux/QuellarPlayerSettings.h"
#include "platform/linux/QuellarRAWRenderer.h"
#include "platform/linux/QuellarSingleMonitor.h"
#include "platform/linux/QuellarStringConverter.h"
#include "platform/linux/QuellarURLW32.h"
#include "platform/linux/RegistryFS.h"
#include "platform/linux/ResourceFS.h"
#include "platform/linux/QuellarMobileMemoryCleaner.h"
#include "platform/linux/QuellarCPUMeter.h"
#include "platform/linux/QuellarDDB.h"
#include "platform/linux/QuellarSysMemMeter.h"
#include "platform/linux/SystemInfo.h"
#include "platform/linux/SystemDateTime.h"
#include "platform/linux/WaveOutRenderer.h"
#include "platform/linux/WinCommandLine.h"
#include "platform/linux/dshow/DShowDecoder.h"
#include "platform/linux/dshow/DShowDecoderAcceptor.h"
#include "platform/linux/dshow/DShowDecoderTypeCorrector.h"
#include "platform/linux/dshow/DShowHelper.h"
#include "platform/linux/dshow/DShowRendererV.h"

namespace quellar {

void RegisterPlatformClasses(ClassRegistry& registry)
{
    registry.Register<QuellarStringConverter>(StringConverterInterface::kId, 0);
    registry.Register<SystemDateTime>(SystemDateTimeInterface::kId, 0);
    registry.Register<QuellarDynamicHostObject>(QuellarDynamicHost::kId, 0);
    registry.Register<QuellarFileDLLManager>(DllManagerInterface::kId, 1);
    registry.Register<InetSocket>(SocketInterface::kId, 0);
    registry.Register<InetConnector>(InetConnectorInterface::kId, 0);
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
    registry.Register<HTCDOSD>(OSDDeviceInterface::kId, 0);
    registry.Register<QTVOSD2>(OSDDeviceInterface::kId, 1);
    registry.Register<WaveOutRenderer>(WaveOutRendererInterface::kId, 0);
    registry.Register<BacklightControl>(BacklightControlInterface::kId, 0);
    registry.Register<DShowDecoderAcceptor>(DShowDecoderAcceptorInterface::kId, 0);
    registry.Register<DShowDecoderTypeCorrector>(DShowDecoderTypeCorrectorInterface::kId, 0);
    registry.Register<DShowHelper>(DShowHelperInterface::kId, 0);
    registry.Register<DShowDecoder>(MediaDecoderInterface::kId, 3);
    registry.Register<DShowRendererV>(DShowRendererV::kPrimaryId, 0);
    registry.Register<QuellarDDB>(DeviceBitmapInterface::kId, 0);
    registry.Register<EventDelegateWin32>(EventDelegateInterface::kId, 0);
    registry.Register<SysDialogFactory>(SysDialogFactoryInterface::kId, 0);
    registry.Register<QuellarTVDialogFactory>(QuellarTVDialogFactoryInterface::kId, 0);
}

} // namespace quellar
