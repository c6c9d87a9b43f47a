#pragma once

#include "platform/linux/sound/WaveDevice.h"

#include <string>

namespace quellar {

// ALSA's PCM playback, 16-bit little-endian interleaved, with a writer thread per stream. A
// header is done once the device reports its last frame played, not when it reached the ring
// buffer, so the renderer's position is that of the sound being heard.
class AlsaWaveDevice final : public WaveDevice {
public:
    explicit AlsaWaveDevice(std::string pcmName = "default")
        : pcmName_(std::move(pcmName))
    {
    }

    std::unique_ptr<WaveOut> Open(const WaveFormat& format, os::OsEvent& completion) override;

    // Whether the PCM opens for playback at all.
    static bool CanOpen(const std::string& pcmName);

private:
    const std::string pcmName_;
};

} // namespace quellar
