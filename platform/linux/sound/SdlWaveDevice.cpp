#include "platform/linux/sound/SdlWaveDevice.h"

#include "platform/linux/sound/WaveStreamThread.h"

#include <SDL2/SDL.h>

#include <deque>
#include <new>

namespace quellar {

namespace {

constexpr int kPollMs = 10;

// SDL's audio subsystem, counted: each holder keeps it started.
class SdlAudio {
public:
    SdlAudio()
        : started_(SDL_InitSubSystem(SDL_INIT_AUDIO) == 0)
    {
    }
    ~SdlAudio()
    {
        if (started_)
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
    SdlAudio(const SdlAudio&) = delete;
    SdlAudio& operator=(const SdlAudio&) = delete;

    bool started() const { return started_; }

private:
    const bool started_;
};

class SdlWaveOut final : public WaveOut {
public:
    SdlWaveOut(std::unique_ptr<SdlAudio> audio, SDL_AudioDeviceID device, uint32_t blockAlign, os::OsEvent& completion)
        : audio_(std::move(audio))
        , device_(device)
        , blockAlign_(blockAlign)
        , completion_(completion)
    {
        worker_.Start("WaveOut SDL", [this] { Run(); });
        SDL_PauseAudioDevice(device_, 0);
    }
    ~SdlWaveOut() override { Close(); }

    bool Write(WaveHeader& header) override
    {
        std::lock_guard lock(worker_.mutex);
        if (worker_.stopping || SDL_QueueAudio(device_, header.data, header.bufferLength) != 0)
            return false;
        queuedBytes_ += header.bufferLength;
        queue_.push_back({ &header, queuedBytes_ });
        return true;
    }

    void Reset() override
    {
        std::lock_guard lock(worker_.mutex);
        SDL_ClearQueuedAudio(device_);
        CompleteAll();
    }
    void Pause() override { SDL_PauseAudioDevice(device_, 1); }
    void Restart() override { SDL_PauseAudioDevice(device_, 0); }

    // SDL's queue; what its callback took last is not counted, being at most one device buffer.
    uint64_t HeldFrames() override { return SDL_GetQueuedAudioSize(device_) / blockAlign_; }

    void Close() override
    {
        if (!worker_.Stop())
            return;
        SDL_CloseAudioDevice(device_);
        CompleteAll();
        audio_.reset();
    }

private:
    struct Queued {
        WaveHeader* header;
        // Bytes queued since the open up to the header's end.
        uint64_t end;
    };

    // Under the lock.
    void CompleteAll()
    {
        for (const Queued& queued : queue_)
            CompleteHeader(*queued.header, completion_);
        queue_.clear();
        // Played counts from what remains queued, which is nothing now.
        queuedBytes_ = 0;
    }

    void Run()
    {
        std::unique_lock lock(worker_.mutex);
        while (!worker_.stopping) {
            const uint64_t played = queuedBytes_ - SDL_GetQueuedAudioSize(device_);
            while (!queue_.empty() && queue_.front().end <= played) {
                CompleteHeader(*queue_.front().header, completion_);
                queue_.pop_front();
            }
            worker_.changed.wait_for(lock, std::chrono::milliseconds(kPollMs));
        }
    }

    std::unique_ptr<SdlAudio> audio_;
    const SDL_AudioDeviceID device_;
    const uint32_t blockAlign_;
    os::OsEvent& completion_;
    std::deque<Queued> queue_;
    uint64_t queuedBytes_ = 0;
    WaveStreamThread worker_;
};

} // namespace

bool SdlWaveDevice::HasOutput()
{
    const SdlAudio audio;
    return audio.started() && SDL_GetNumAudioDevices(0) > 0;
}

std::unique_ptr<WaveOut> SdlWaveDevice::Open(const WaveFormat& format, os::OsEvent& completion)
{
    if (format.bitsPerSample != 16 || format.channels == 0 || format.channels > 255 || format.blockAlign == 0)
        return nullptr;
    auto audio = std::make_unique<SdlAudio>();
    if (!audio->started())
        return nullptr;
    SDL_AudioSpec wanted {};
    wanted.freq = static_cast<int>(format.rate);
    wanted.format = AUDIO_S16LSB;
    wanted.channels = static_cast<Uint8>(format.channels);
    wanted.samples = 1024;
    const SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &wanted, nullptr, 0);
    if (device == 0)
        return nullptr;
    auto out = std::unique_ptr<WaveOut>(new (std::nothrow) SdlWaveOut(std::move(audio), device, format.blockAlign, completion));
    if (!out)
        SDL_CloseAudioDevice(device);
    return out;
}

} // namespace quellar
