#pragma once

#include "platform/linux/sound/WaveDevice.h"

namespace quellar {

// SDL's queued audio output. A watcher thread hands a header back once SDL's queue has fallen
// below the bytes that were queued after it.
class SdlWaveDevice final : public WaveDevice {
public:
    std::unique_ptr<WaveOut> Open(const WaveFormat& format, os::OsEvent& completion) override;

    // Whether SDL's audio starts and names at least one output.
    static bool HasOutput();
};

} // namespace quellar
