#pragma once

#include "platform/linux/HostOptions.h"
#include "platform/linux/display/OverlayDisplayDriver.h"
#include "platform/linux/display/VirtualDisplay.h"
#include "platform/linux/host/MessageBoxStyle.h"
#include "platform/linux/host/WindowTable.h"
#include "platform/linux/sound/WaveDevice.h"
#include "platform/linux/dshow/FilterRegistry.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

namespace quellar {

class QuellarServices;

// What the program entry hands the services object; the platform classes read it back through
// GetStartupRecord. The instance word is the address of the PlatformContext.
struct StartupRecord {
    void* window = nullptr;
    void* instance = nullptr;
    void* frame = nullptr;
};

// The one place where the platform's state lives. The program entry makes it before the services
// object, and it outlives every object those services make.
class PlatformContext {
public:
    explicit PlatformContext(Size displaySize = VirtualDisplay::kDefaultSize);
    // The display takes the options' size.
    explicit PlatformContext(host::HostOptions options);

    PlatformContext(const PlatformContext&) = delete;
    PlatformContext& operator=(const PlatformContext&) = delete;

    VirtualDisplay& display() { return display_; }
    // The display driver's overlay escapes, emulated when the environment asked for it as the
    // context was made.
    OverlayDisplayDriver& overlayDriver() { return overlayDriver_; }
    host::WindowTable& windows() { return windows_; }
    // The program's "--host..." options, for the host window.
    const host::HostOptions& hostOptions() const { return hostOptions_; }

    // What message boxes are answered with: the options' answer until a script changes it.
    host::MessageBoxAnswer messageBoxAnswer() const { return messageBoxAnswer_.load(std::memory_order_relaxed); }
    void SetMessageBoxAnswer(host::MessageBoxAnswer answer) { messageBoxAnswer_.store(answer, std::memory_order_relaxed); }
    // The window that shows message boxes to the user, or null. A box is modal on its window's
    // thread, so the presenter serves only the thread that set it, which also clears it: a box
    // asked for on another thread never reaches a window that is going away.
    void SetMessageBoxPresenter(host::MessageBoxPresenter* presenter);
    host::MessageBoxPresenter* MessageBoxPresenterOfThisThread() const;

    // The sound output of the process: the one set, else the default device, chosen on first
    // use (probing the host's sound takes time most runs never need).
    WaveDevice& waveDevice();
    // Before the first sound only (the program entry's "--host-audio", tests).
    void SetWaveDevice(std::unique_ptr<WaveDevice> device);

    // The filters installed for graphs: the libavcodec decoders and the video renderer over the
    // display. Tests add their own.
    dshow::FilterRegistry& filterInstallation() { return filterInstallation_; }

    // The context in the startup record of `services`; null without services or context.
    static PlatformContext* Of(QuellarServices* services);

private:
    // The device filters a graph of this process may use, whichever constructor made the context.
    void InstallDeviceFilters();

    const host::HostOptions hostOptions_;
    VirtualDisplay display_;
    OverlayDisplayDriver overlayDriver_;
    host::WindowTable windows_;
    std::atomic<host::MessageBoxAnswer> messageBoxAnswer_;
    mutable std::mutex presenterLock_;
    host::MessageBoxPresenter* presenter_ = nullptr;
    std::thread::id presenterThread_;
    std::once_flag waveDeviceChosen_;
    std::unique_ptr<WaveDevice> waveDevice_;
    dshow::FilterRegistry filterInstallation_;
};

} // namespace quellar
