#pragma once

#include "os/OsEvent.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace quellar {

// The sound output under the wave renderer: a small waveOut of our own. A device opens streams
// for one 16-bit PCM format; a stream takes buffers (headers) in order, plays them and hands
// each back done once its sound has been heard.

struct WaveFormat {
    uint32_t rate = 0;
    uint16_t channels = 0;
    uint16_t bitsPerSample = 16;
    uint16_t blockAlign = 0;
};

// One buffer of sound, laid out in the renderer's header block (32 bytes a header). The data
// stays the renderer's; the stream reads `bufferLength` bytes of it.
struct WaveHeader {
    static constexpr uint32_t kDone = 1;
    static constexpr int32_t kSize = 32;

    uint8_t* data;
    uint32_t bufferLength;
    uint32_t capacity;
    // kDone is set by the stream's thread and cleared by the renderer.
    std::atomic<uint32_t> flags;

    bool IsDone() const { return flags.load(std::memory_order_acquire) & kDone; }
};
static_assert(sizeof(WaveHeader) <= WaveHeader::kSize);

// An open device. One thread at a time calls it; the stream's own thread completes headers.
class WaveOut {
public:
    virtual ~WaveOut() = default;

    // Queues the header behind the others. False when the device failed.
    virtual bool Write(WaveHeader& header) = 0;
    // Every queued header comes back done at once; nothing more of them is played.
    virtual void Reset() = 0;
    virtual void Pause() = 0;
    virtual void Restart() = 0;
    // Resets, stops the stream's thread (joined here, on the caller's thread) and releases the
    // device. Nothing is called after it.
    virtual void Close() = 0;
    // Frames written and not yet heard: the queued headers' and what the device itself holds.
    // Callable from any thread.
    virtual uint64_t HeldFrames() = 0;
};

class WaveDevice {
public:
    virtual ~WaveDevice() = default;

    // Opens a stream for the format; null when the device refuses it. Each header the stream
    // finishes gets its kDone flag and a Set of `completion`, which outlives the stream.
    virtual std::unique_ptr<WaveOut> Open(const WaveFormat& format, os::OsEvent& completion) = 0;
};

// Marks a header played and wakes whoever waits for a free one.
inline void CompleteHeader(WaveHeader& header, os::OsEvent& completion)
{
    header.flags.fetch_or(WaveHeader::kDone, std::memory_order_acq_rel);
    completion.Set();
}

// The device a "--host-audio" value names: "alsa" (or "alsa:PCM"), "sdl", "null" or "wav:FILE";
// null for any other text.
std::unique_ptr<WaveDevice> MakeWaveDevice(std::string_view choice);
// ALSA when its "default" PCM opens, else SDL when it has an output, else the null device.
std::unique_ptr<WaveDevice> MakeDefaultWaveDevice();

} // namespace quellar
