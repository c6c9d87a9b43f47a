/*
 * Builds the process-wide platform state and answers lookups into it. Both constructors end in the
 * same filter installation, which needs the finished display because the renderer's registration
 * takes it. Later calls pair the message box presenter with its thread under a mutex and pick the
 * sound device once, on demand.
 */
#include "platform/linux/PlatformContext.h"

#include "kernel/services/QuellarServices.h"
#include "platform/linux/dshow/LibavDecoders.h"
#include "platform/linux/dshow/VideoRendererFilter.h"

namespace quellar {

PlatformContext::PlatformContext(Size displaySize)
    : display_(displaySize)
    , overlayDriver_(display_, OverlayDisplayDriver::EmulationRequested())
    , messageBoxAnswer_(hostOptions_.messageBoxAnswer)
{
    InstallDeviceFilters();
}

// `options` is moved from first, so the later members read `hostOptions_`, which must stay
// declared ahead of them in the class.
PlatformContext::PlatformContext(host::HostOptions options)
    : hostOptions_(std::move(options))
    , display_(hostOptions_.size)
    , overlayDriver_(display_, OverlayDisplayDriver::EmulationRequested())
    , messageBoxAnswer_(hostOptions_.messageBoxAnswer)
{
    InstallDeviceFilters();
}

void PlatformContext::InstallDeviceFilters()
{
    filterInstallation_.Add(LibavVideoDecoder::Registration());
    filterInstallation_.Add(LibavAudioDecoder::Registration());
    filterInstallation_.Add(VideoRendererFilter::Registration(display_));
}

void PlatformContext::SetMessageBoxPresenter(host::MessageBoxPresenter* presenter)
{
    std::lock_guard guard(presenterLock_);
    presenter_ = presenter;
    presenterThread_ = std::this_thread::get_id();
}

host::MessageBoxPresenter* PlatformContext::MessageBoxPresenterOfThisThread() const
{
    std::lock_guard guard(presenterLock_);
    return presenterThread_ == std::this_thread::get_id() ? presenter_ : nullptr;
}

WaveDevice& PlatformContext::waveDevice()
{
    // A device set beforehand survives, because this step fills just an empty pointer. Threads
    // that arrive together wait until the choice is made.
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
    // `instance` is untyped, so the cast holds only if a PlatformContext pointer was stored there.
    const auto* record = static_cast<const StartupRecord*>(services->GetStartupRecord());
    return record ? static_cast<PlatformContext*>(record->instance) : nullptr;
}

} // namespace quellar
