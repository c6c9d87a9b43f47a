#pragma once

#include "platform/linux/fs/FileDescriptor.h"
#include "platform/linux/sound/WaveDevice.h"
#include "platform/linux/sound/WaveStreamThread.h"

#include <chrono>
#include <deque>
#include <optional>
#include <string>

namespace quellar {

// A stream without a sound card: a pacing thread hands each header back once its sound would
// have been played in real time, so the renderer's clock stays true.
class PacedWaveOut : public WaveOut {
public:
    PacedWaveOut(const WaveFormat& format, os::OsEvent& completion);

    bool Write(WaveHeader& header) override;
    void Reset() override;
    void Pause() override;
    void Restart() override;
    void Close() override;
    uint64_t HeldFrames() override;

protected:
    // Called by Write on the caller's thread before the header is queued; false fails the write.
    virtual bool Record(const WaveHeader&) { return true; }
    // Called once by Close after the pacing thread has ended.
    virtual void Finish() { }

private:
    using Clock = std::chrono::steady_clock;

    void Run();
    // Under the lock.
    void CompleteAll();
    uint64_t FramesOf(const WaveHeader& header) const;
    Clock::duration DurationOf(uint64_t frames) const;

    const WaveFormat format_;
    os::OsEvent& completion_;
    std::deque<WaveHeader*> queue_;
    // When the front header's sound ends; unset while nothing plays.
    std::optional<Clock::time_point> frontEnd_;
    // What a pause left of the front header's sound.
    std::optional<Clock::duration> frontLeft_;
    // The end of the last sound played: the next header follows on without a gap.
    Clock::time_point lastEnd_ {};
    bool paused_ = false;
    WaveStreamThread worker_;
};

class NullWaveDevice final : public WaveDevice {
public:
    std::unique_ptr<WaveOut> Open(const WaveFormat& format, os::OsEvent& completion) override;
};

// Writes what is played into a RIFF/WAVE PCM file, paced like the null device. Each open
// starts the file anew; its size fields are right once the stream is closed.
class WavFileWaveDevice final : public WaveDevice {
public:
    explicit WavFileWaveDevice(std::string path)
        : path_(std::move(path))
    {
    }

    std::unique_ptr<WaveOut> Open(const WaveFormat& format, os::OsEvent& completion) override;

private:
    const std::string path_;
};

} // namespace quellar
