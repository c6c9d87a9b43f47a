#include "platform/linux/PlatformContext.h"

#include "kernel/services/QuellarServices.h"
#include "platform/linux/dshow/LibavDecoders.h"

namespace quellar {

PlatformContext::PlatformContext(Size displaySize)
    : display_(displaySize)
    , messageBoxAnswer_(hostOptions_.messageBoxAnswer)
{
    InstallDecoders();
}

PlatformContext::PlatformContext(host::HostOptions options)
    : hostOptions_(std::move(options))
    , display_(hostOptions_.size)
    , messageBoxAnswer_(hostOptions_.messageBoxAnswer)
{
    InstallDecoders();
}

void PlatformContext::InstallDecoders()
{
    filterInstallation_.Add(LibavVideoDecoder::Registration());
    filterInstallation_.Add(LibavAudioDecoder::Registration());
}

WaveDevice& PlatformContext::waveDevice()
{
    std::call_once(waveDeviceChosen_, [this] {
        if (!waveDevice_)
            waveDevice_ = MakeDefaultWaveDevice();
    });
    return *waveDevice_;
}

void PlatformContext::SetWaveDevice(std::unique_ptr<WaveDevice> device)
{
    waveDevice_ = std::move(device);
}

PlatformContext* PlatformContext::Of(QuellarServices* services)
{
    if (!services)
        return nullptr;
    const auto* record = static_cast<const StartupRecord*>(services->GetStartupRecord());
    return record ? static_cast<PlatformContext*>(record->instance) : nullptr;
}

} // namespace quellar
