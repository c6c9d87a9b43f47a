#pragma once

// A wave device for tests and fuzzing: it records every open, write and control call and
// completes headers only when told (or at once, when set to), so no sound card and no real time
// is involved. Production code never includes this header.

#include "platform/linux/sound/WaveDevice.h"

#include <deque>
#include <mutex>
#include <vector>

namespace quellar::testing {

class ScriptedWaveDevice final : public WaveDevice {
public:
    struct Calls {
        int opens = 0;
        int closes = 0;
        int resets = 0;
        int pauses = 0;
        int restarts = 0;
    };

    // Set before use.
    bool refuseOpen = false;
    bool completeOnWrite = false;

    std::unique_ptr<WaveOut> Open(const WaveFormat& format, os::OsEvent& completion) override
    {
        std::lock_guard lock(mutex_);
        if (refuseOpen)
            return nullptr;
        ++calls_.opens;
        format_ = format;
        completion_ = &completion;
        return std::make_unique<Stream>(*this);
    }

    // Completes the `count` oldest queued headers, as if their sound had been played.
    void Complete(size_t count = SIZE_MAX)
    {
        std::lock_guard lock(mutex_);
        for (; count > 0 && !queued_.empty(); --count) {
            CompleteHeader(*queued_.front(), *completion_);
            queued_.pop_front();
            heardOfFront_ = 0;
        }
    }
    // Lets `frames` of the oldest queued header be heard: the device holds them no more.
    void Hear(uint64_t frames)
    {
        std::lock_guard lock(mutex_);
        heardOfFront_ = frames;
    }
    void FailWrites(bool fail)
    {
        std::lock_guard lock(mutex_);
        failWrites_ = fail;
    }

    size_t Queued()
    {
        std::lock_guard lock(mutex_);
        return queued_.size();
    }
    std::vector<std::vector<uint8_t>> Writes()
    {
        std::lock_guard lock(mutex_);
        return writes_;
    }
    Calls calls()
    {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    WaveFormat format()
    {
        std::lock_guard lock(mutex_);
        return format_;
    }

private:
    class Stream final : public WaveOut {
    public:
        explicit Stream(ScriptedWaveDevice& device)
            : device_(device)
        {
        }
        bool Write(WaveHeader& header) override { return device_.OnWrite(header); }
        void Reset() override { device_.OnReset(&Calls::resets); }
        void Pause() override { device_.Count(&Calls::pauses); }
        void Restart() override { device_.Count(&Calls::restarts); }
        void Close() override { device_.OnReset(&Calls::closes); }
        uint64_t HeldFrames() override { return device_.Held(); }

    private:
        ScriptedWaveDevice& device_;
    };

    bool OnWrite(WaveHeader& header)
    {
        std::lock_guard lock(mutex_);
        if (failWrites_)
            return false;
        writes_.emplace_back(header.data, header.data + header.bufferLength);
        if (completeOnWrite)
            CompleteHeader(header, *completion_);
        else
            queued_.push_back(&header);
        return true;
    }
    void OnReset(int Calls::*counter)
    {
        std::lock_guard lock(mutex_);
        ++(calls_.*counter);
        for (WaveHeader* header : queued_)
            CompleteHeader(*header, *completion_);
        queued_.clear();
        heardOfFront_ = 0;
    }
    uint64_t Held()
    {
        std::lock_guard lock(mutex_);
        uint64_t bytes = 0;
        for (const WaveHeader* header : queued_)
            bytes += header->bufferLength;
        const uint64_t frames = format_.blockAlign ? bytes / format_.blockAlign : 0;
        return frames > heardOfFront_ ? frames - heardOfFront_ : 0;
    }
    void Count(int Calls::*counter)
    {
        std::lock_guard lock(mutex_);
        ++(calls_.*counter);
    }

    std::mutex mutex_;
    Calls calls_;
    WaveFormat format_;
    os::OsEvent* completion_ = nullptr;
    std::deque<WaveHeader*> queued_;
    std::vector<std::vector<uint8_t>> writes_;
    bool failWrites_ = false;
    uint64_t heardOfFront_ = 0;
};

} // namespace quellar::testing
