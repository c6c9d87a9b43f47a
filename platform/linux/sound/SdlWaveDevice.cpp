/*
 * Plays PCM through SDL's audio queue and works out from that queue's length which headers have
 * been played. Open loads the library, starts the audio subsystem, opens a device and hands all
 * three to an SdlWaveOut, whose watcher thread polls SDL. Write and the watcher share the list of
 * headers and a running byte count under the worker's mutex. Close ends the thread first, then the
 * device, then the subsystem; the library goes last, with the object.
 */
#include "platform/linux/sound/SdlWaveDevice.h"

#include "platform/linux/sound/WaveStreamThread.h"
#include "platform/linux/system/SdlLibrary.h"

#include <deque>
#include <new>

namespace quellar {

namespace {

constexpr int kPollMs = 10;

// SDL's audio subsystem, counted: each holder keeps it started.
class SdlAudio {
public:
    explicit SdlAudio(const host::SdlLibrary& sdl)
        : sdl_(sdl)
        , started_(sdl.InitSubSystem(SDL_INIT_AUDIO) == 0)
    {
    }
    ~SdlAudio()
    {
        // A failed start added nothing to SDL's count, so quitting then would take away another
        // holder's share.
        if (started_)
            sdl_.QuitSubSystem(SDL_INIT_AUDIO);
    }
    SdlAudio(const SdlAudio&) = delete;
    SdlAudio& operator=(const SdlAudio&) = delete;

    bool started() const { return started_; }

private:
    const host::SdlLibrary& sdl_;
    const bool started_;
};

class SdlWaveOut final : public WaveOut {
public:
    SdlWaveOut(std::unique_ptr<host::SdlLibrary> sdl, std::unique_ptr<SdlAudio> audio, SDL_AudioDeviceID device,
        uint32_t blockAlign, os::OsEvent& completion)
        : sdl_(std::move(sdl))
        , audio_(std::move(audio))
        , device_(device)
        , blockAlign_(blockAlign)
        , completion_(completion)
    {
        worker_.Start("WaveOut SDL", [this] { Run(); });
        // SDL opens a device paused; without this nothing would be heard.
        sdl_->PauseAudioDevice(device_, 0);
    }
    ~SdlWaveOut() override { Close(); }

    bool Write(WaveHeader& header) override
    {
        // Held over both SDL's queue and the byte count. If the watcher saw 4000 new bytes in SDL
        // while queuedBytes_ was still 0, the unsigned difference would wrap and hand back headers
        // unplayed.
        std::lock_guard lock(worker_.mutex);
        if (worker_.stopping || sdl_->QueueAudio(device_, header.data, header.bufferLength) != 0)
            return false;
        queuedBytes_ += header.bufferLength;
        queue_.push_back({ &header, queuedBytes_ });
        return true;
    }

    void Reset() override
    {
        std::lock_guard lock(worker_.mutex);
        sdl_->ClearQueuedAudio(device_);
        CompleteAll();
    }
    void Pause() override { sdl_->PauseAudioDevice(device_, 1); }
    void Restart() override { sdl_->PauseAudioDevice(device_, 0); }

    // SDL's queue; what its callback took last is not counted, being at most one device buffer.
    uint64_t HeldFrames() override { return sdl_->GetQueuedAudioSize(device_) / blockAlign_; }

    void Close() override
    {
        // A false answer ends the call, so the destructor's Close after an explicit one does not
        // release the device twice.
        if (!worker_.Stop())
            return;
        sdl_->CloseAudioDevice(device_);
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
            // With two headers of 4000 bytes their ends are 4000 and 8000. When SDL still holds
            // 3000, played is 5000: the first goes back, the second waits.
            const uint64_t played = queuedBytes_ - sdl_->GetQueuedAudioSize(device_);
            while (!queue_.empty() && queue_.front().end <= played) {
                CompleteHeader(*queue_.front().header, completion_);
                queue_.pop_front();
            }
            // The wait gives up the lock, which lets Write and Reset in between two polls.
            worker_.changed.wait_for(lock, std::chrono::milliseconds(kPollMs));
        }
    }

    // Outlives the audio it started, and serves the calls that may still come after Close.
    const std::unique_ptr<host::SdlLibrary> sdl_;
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
    const std::unique_ptr<host::SdlLibrary> sdl = host::SdlLibrary::Open();
    if (!sdl)
        return false;
    const SdlAudio audio(*sdl);
    return audio.started() && sdl->GetNumAudioDevices(0) > 0;
}

std::unique_ptr<WaveOut> SdlWaveDevice::Open(const WaveFormat& format, os::OsEvent& completion)
{
    // SDL's channel count is 8 bits wide, hence 255; HeldFrames divides by the block align.
    if (format.bitsPerSample != 16 || format.channels == 0 || format.channels > 255 || format.blockAlign == 0)
        return nullptr;
    std::unique_ptr<host::SdlLibrary> library = host::SdlLibrary::Open();
    if (!library)
        return nullptr;
    // Stays where it is when the output takes the library over.
    const host::SdlLibrary& sdl = *library;
    auto audio = std::make_unique<SdlAudio>(sdl);
    if (!audio->started())
        return nullptr;
    SDL_AudioSpec wanted {};
    wanted.freq = static_cast<int>(format.rate);
    wanted.format = AUDIO_S16LSB;
    wanted.channels = static_cast<Uint8>(format.channels);
    wanted.samples = 1024;
    // A null callback selects SDL's queue mode. Allowing no changes makes SDL convert where
    // needed, so its byte counts stay in the caller's format.
    const SDL_AudioDeviceID device = sdl.OpenAudioDevice(nullptr, 0, &wanted, nullptr, 0);
    if (device == 0)
        return nullptr;
    auto out = std::unique_ptr<WaveOut>(
        new (std::nothrow) SdlWaveOut(std::move(library), std::move(audio), device, format.blockAlign, completion));
    // A failed allocation runs no constructor, so the device has no owner yet and is closed here,
    // through the library this function still holds.
    if (!out)
        sdl.CloseAudioDevice(device);
    return out;
}

} // namespace quellar
