#include "platform/linux/sound/AlsaWaveDevice.h"

#include "platform/linux/sound/WaveStreamThread.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <new>

namespace quellar {

namespace {

// Half a second of ring buffer: deep enough to ride out a busy moment of the audio thread.
constexpr unsigned kLatencyUs = 500'000;
// How long the writer waits for room in the ring or for played frames before looking again.
constexpr int kPollMs = 10;

struct PcmCloser {
    void operator()(snd_pcm_t* pcm) const { snd_pcm_close(pcm); }
};
using PcmHandle = std::unique_ptr<snd_pcm_t, PcmCloser>;

PcmHandle OpenPcm(const std::string& name, int mode)
{
    snd_pcm_t* pcm = nullptr;
    if (snd_pcm_open(&pcm, name.c_str(), SND_PCM_STREAM_PLAYBACK, mode) < 0)
        return nullptr;
    return PcmHandle(pcm);
}

// Every ALSA call on the PCM happens on the writer thread; the caller's operations only leave
// requests for it.
class AlsaWaveOut final : public WaveOut {
public:
    AlsaWaveOut(PcmHandle pcm, const WaveFormat& format, os::OsEvent& completion)
        : pcm_(std::move(pcm))
        , blockAlign_(format.blockAlign)
        , rate_(format.rate)
        , completion_(completion)
    {
        worker_.Start("WaveOut ALSA", [this] { Run(); });
    }
    ~AlsaWaveOut() override { Close(); }

    bool Write(WaveHeader& header) override
    {
        {
            std::lock_guard lock(worker_.mutex);
            if (failed_ || worker_.stopping)
                return false;
            queue_.push_back({ &header, 0, 0, false });
        }
        worker_.changed.notify_all();
        return true;
    }

    // Waits for the writer to have dropped the queue: the renderer refills the headers next.
    void Reset() override
    {
        std::unique_lock lock(worker_.mutex);
        resetRequested_ = true;
        worker_.changed.notify_all();
        worker_.changed.wait(lock, [this] { return !resetRequested_ || worker_.stopping; });
    }
    void Pause() override { Request(paused_, true); }
    void Restart() override { Request(paused_, false); }

    uint64_t HeldFrames() override
    {
        std::lock_guard lock(worker_.mutex);
        uint64_t held = 0;
        for (const Queued& queued : queue_)
            held += (queued.header->bufferLength - queued.written) / blockAlign_;
        // The ring's delay as last read, less what a running stream has played since.
        uint64_t ring = ringDelay_;
        if (ringRunning_) {
            const auto since = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - ringDelayAt_).count();
            const uint64_t played = uint64_t(since) * rate_ / 1'000'000;
            ring = ring > played ? ring - played : 0;
        }
        return held + ring;
    }

    void Close() override
    {
        if (!worker_.Stop())
            return;
        snd_pcm_drop(pcm_.get());
        for (const Queued& queued : queue_)
            CompleteHeader(*queued.header, completion_);
        queue_.clear();
        pcm_.reset();
    }

private:
    struct Queued {
        WaveHeader* header;
        // Bytes of it in the ring so far.
        uint32_t written;
        // Frame count of the stream at its last frame, once it is all in the ring.
        uint64_t endFrame;
        bool inRing;
    };

    void Request(bool& flag, bool value)
    {
        {
            std::lock_guard lock(worker_.mutex);
            flag = value;
        }
        worker_.changed.notify_all();
    }

    // Frames of the stream played so far, as the device tells; keeps the ring's delay for
    // HeldFrames.
    uint64_t PlayedFrames()
    {
        snd_pcm_sframes_t delay = 0;
        if (snd_pcm_delay(pcm_.get(), &delay) < 0 || delay < 0)
            delay = 0;
        const uint64_t inRing = std::min(static_cast<uint64_t>(delay), framesWritten_);
        ringDelay_ = inRing;
        ringDelayAt_ = Clock::now();
        ringRunning_ = snd_pcm_state(pcm_.get()) == SND_PCM_STATE_RUNNING;
        return framesWritten_ - inRing;
    }

    void Run()
    {
        std::unique_lock lock(worker_.mutex);
        bool devicePaused = false;
        while (!worker_.stopping) {
            if (resetRequested_) {
                resetRequested_ = false;
                snd_pcm_drop(pcm_.get());
                snd_pcm_prepare(pcm_.get());
                framesWritten_ = 0;
                ringDelay_ = 0;
                for (const Queued& queued : queue_)
                    CompleteHeader(*queued.header, completion_);
                queue_.clear();
                worker_.changed.notify_all();
                continue;
            }
            if (paused_ != devicePaused) {
                devicePaused = paused_;
                if (snd_pcm_state(pcm_.get()) == SND_PCM_STATE_RUNNING || !devicePaused)
                    snd_pcm_pause(pcm_.get(), devicePaused ? 1 : 0);
            }
            if (devicePaused || queue_.empty() || failed_) {
                worker_.changed.wait(lock);
                continue;
            }
            CompletePlayed();
            if (!WriteSome()) {
                // Nothing more to put into the ring: the tail must play even when it never
                // filled the start threshold, then wait for frames to be played.
                if (snd_pcm_state(pcm_.get()) == SND_PCM_STATE_PREPARED && framesWritten_ > 0)
                    snd_pcm_start(pcm_.get());
                worker_.changed.wait_for(lock, std::chrono::milliseconds(kPollMs));
            }
        }
    }

    // Under the lock.
    void CompletePlayed()
    {
        const uint64_t played = PlayedFrames();
        while (!queue_.empty() && queue_.front().inRing && queue_.front().endFrame <= played) {
            CompleteHeader(*queue_.front().header, completion_);
            queue_.pop_front();
        }
    }

    // Writes what the ring takes of the first header not yet all in it. False when there was
    // nothing to write or no room.
    bool WriteSome()
    {
        for (Queued& queued : queue_) {
            if (queued.inRing)
                continue;
            const WaveHeader& header = *queued.header;
            const uint32_t left = header.bufferLength - queued.written;
            if (left < blockAlign_) {
                queued.endFrame = framesWritten_;
                queued.inRing = true;
                return true;
            }
            const snd_pcm_sframes_t done = snd_pcm_writei(pcm_.get(), header.data + queued.written, left / blockAlign_);
            if (done == -EAGAIN) {
                snd_pcm_wait(pcm_.get(), kPollMs);
                return true;
            }
            if (done < 0) {
                if (snd_pcm_recover(pcm_.get(), static_cast<int>(done), 1) < 0)
                    failed_ = true;
                return true;
            }
            queued.written += static_cast<uint32_t>(done) * blockAlign_;
            framesWritten_ += static_cast<uint64_t>(done);
            return true;
        }
        return false;
    }

    using Clock = std::chrono::steady_clock;

    PcmHandle pcm_;
    const uint32_t blockAlign_;
    const uint32_t rate_;
    os::OsEvent& completion_;
    std::deque<Queued> queue_;
    uint64_t framesWritten_ = 0;
    // The frames in the ring at the last reading, when it was taken and whether the stream ran.
    uint64_t ringDelay_ = 0;
    Clock::time_point ringDelayAt_ {};
    bool ringRunning_ = false;
    bool resetRequested_ = false;
    bool paused_ = false;
    bool failed_ = false;
    WaveStreamThread worker_;
};

void IgnoreAlsaError(const char*, int, const char*, int, const char*, ...) { }

} // namespace

bool AlsaWaveDevice::CanOpen(const std::string& pcmName)
{
    // A host without sound is an expected answer here, not a fault for ALSA to print.
    snd_lib_error_set_handler(IgnoreAlsaError);
    const bool opens = OpenPcm(pcmName, SND_PCM_NONBLOCK) != nullptr;
    snd_lib_error_set_handler(nullptr);
    return opens;
}

std::unique_ptr<WaveOut> AlsaWaveDevice::Open(const WaveFormat& format, os::OsEvent& completion)
{
    if (format.bitsPerSample != 16 || format.channels == 0 || format.blockAlign == 0)
        return nullptr;
    PcmHandle pcm = OpenPcm(pcmName_, SND_PCM_NONBLOCK);
    if (!pcm
        || snd_pcm_set_params(pcm.get(), SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, format.channels,
               format.rate, 1, kLatencyUs)
            < 0)
        return nullptr;
    return std::unique_ptr<WaveOut>(new (std::nothrow) AlsaWaveOut(std::move(pcm), format, completion));
}

} // namespace quellar
