/*
 * Plays sound by the clock alone: a queued header is completed when its frames would have been
 * heard at the format's rate. Callers change the queue and the pause state under the worker's lock
 * and wake the thread, and Run sleeps until the front header's end. frontEnd_ holds that end while
 * playing, frontLeft_ the time remaining while paused. The WAV variant adds two hooks: Record
 * stores a header's bytes before it is queued, and Finish fills in the file's sizes at Close.
 */
#include "platform/linux/sound/PacedWaveDevice.h"

#include "media/types/FormatBlocks.h"

#include <algorithm>
#include <fcntl.h>
#include <limits>
#include <new>

namespace quellar {

PacedWaveOut::PacedWaveOut(const WaveFormat& format, os::OsEvent& completion)
    : format_(format)
    , completion_(completion)
{
    // Run calls neither Record nor Finish, so the thread may start before a derived class is
    // built.
    worker_.Start("WaveOut pacing", [this] { Run(); });
}

bool PacedWaveOut::Write(WaveHeader& header)
{
    // Recorded before queueing, because a queued header can be completed at any moment and then
    // belongs to the caller again.
    if (!Record(header))
        return false;
    {
        std::lock_guard lock(worker_.mutex);
        if (worker_.stopping)
            return false;
        queue_.push_back(&header);
    }
    worker_.changed.notify_all();
    return true;
}

void PacedWaveOut::Reset()
{
    {
        std::lock_guard lock(worker_.mutex);
        CompleteAll();
    }
    // Wakes the thread from a wait for a deadline that CompleteAll has just cleared.
    worker_.changed.notify_all();
}

void PacedWaveOut::Pause()
{
    {
        std::lock_guard lock(worker_.mutex);
        if (paused_)
            return;
        paused_ = true;
        // Turns the deadline into time left, as a deadline would run on during the pause: an end
        // 40 ms away is kept as 40 ms, an overdue one as zero.
        if (frontEnd_) {
            const Clock::duration left = *frontEnd_ - Clock::now();
            frontLeft_ = left > Clock::duration::zero() ? left : Clock::duration::zero();
            frontEnd_.reset();
        }
    }
    worker_.changed.notify_all();
}

void PacedWaveOut::Restart()
{
    {
        std::lock_guard lock(worker_.mutex);
        paused_ = false;
        lastEnd_ = Clock::now();
    }
    worker_.changed.notify_all();
}

void PacedWaveOut::Close()
{
    if (!worker_.Stop())
        return;
    {
        std::lock_guard lock(worker_.mutex);
        CompleteAll();
    }
    Finish();
}

// Counts the queue whole, then cuts the front header to what is still to come. At 48000 Hz with
// two headers of 4800 frames and 25 ms left of the first: 9600 - 4800 + 1200 = 6000.
uint64_t PacedWaveOut::HeldFrames()
{
    std::lock_guard lock(worker_.mutex);
    uint64_t held = 0;
    for (const WaveHeader* header : queue_)
        held += FramesOf(*header);
    if (queue_.empty())
        return held;
    // The front header is heard up to now: only the part still to come is held.
    const uint64_t front = FramesOf(*queue_.front());
    std::optional<Clock::duration> left = frontLeft_;
    if (frontEnd_)
        left = std::max(*frontEnd_ - Clock::now(), Clock::duration::zero());
    if (!left)
        return held;
    const auto leftFrames = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(*left).count() * uint64_t(format_.rate) / 1'000'000'000ull);
    return held - front + std::min(leftFrames, front);
}

// A zero blockAlign gives 0 frames instead of a division by zero; a partial block at the end is
// not counted.
uint64_t PacedWaveOut::FramesOf(const WaveHeader& header) const
{
    return format_.blockAlign ? header.bufferLength / format_.blockAlign : 0;
}

PacedWaveOut::Clock::duration PacedWaveOut::DurationOf(uint64_t frames) const
{
    return std::chrono::duration_cast<Clock::duration>(
        std::chrono::nanoseconds(frames * 1'000'000'000ull / (format_.rate ? format_.rate : 1)));
}

void PacedWaveOut::CompleteAll()
{
    for (WaveHeader* header : queue_)
        CompleteHeader(*header, completion_);
    queue_.clear();
    frontEnd_.reset();
    frontLeft_.reset();
}

void PacedWaveOut::Run()
{
    std::unique_lock lock(worker_.mutex);
    while (!worker_.stopping) {
        if (paused_ || queue_.empty()) {
            worker_.changed.wait(lock);
            continue;
        }
        const Clock::time_point now = Clock::now();
        // A header resumed after a pause gets the time it had left, any other its whole length.
        if (!frontEnd_) {
            const Clock::duration whole = DurationOf(FramesOf(*queue_.front()));
            frontEnd_ = std::max(now, lastEnd_) + frontLeft_.value_or(whole);
            frontLeft_.reset();
        }
        if (now < *frontEnd_) {
            worker_.changed.wait_until(lock, *frontEnd_);
            continue;
        }
        lastEnd_ = *frontEnd_;
        frontEnd_.reset();
        WaveHeader* played = queue_.front();
        queue_.pop_front();
        // A header already queued plays on from the end of this one, as a card plays its ring:
        // timed from the moment this thread woke, each would start late by the wake-up's delay, and
        // the sound would fall behind the clock a little more with every header.
        if (!queue_.empty())
            frontEnd_ = lastEnd_ + DurationOf(FramesOf(*queue_.front()));
        // Completed last, off the queue, as its owner may refill it from here on.
        CompleteHeader(*played, completion_);
    }
}

std::unique_ptr<WaveOut> NullWaveDevice::Open(const WaveFormat& format, os::OsEvent& completion)
{
    return std::unique_ptr<WaveOut>(new (std::nothrow) PacedWaveOut(format, completion));
}

namespace {

constexpr uint32_t kRiffHeaderSize = 44;
constexpr uint32_t kRiffSizeOffset = 4;
constexpr uint32_t kDataSizeOffset = 40;

class WavFileWaveOut final : public PacedWaveOut {
public:
    WavFileWaveOut(const WaveFormat& format, os::OsEvent& completion, host::FileDescriptor file)
        : PacedWaveOut(format, completion)
        , file_(std::move(file))
    {
    }
    // Close must run here: in the base destructor this class's Finish and file_ would be gone.
    ~WavFileWaveOut() override { Close(); }

    // The two size fields stay 0 until Finish, as the length is not known yet.
    static bool WriteHeader(int fd, const WaveFormat& format)
    {
        uint8_t riff[kRiffHeaderSize] = { 'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ' };
        LE::Put32(riff + 16, 16);
        LE::Put16(riff + 20, kWaveTagPcm);
        LE::Put16(riff + 22, format.channels);
        LE::Put32(riff + 24, format.rate);
        LE::Put32(riff + 28, format.rate * format.blockAlign);
        LE::Put16(riff + 32, format.blockAlign);
        LE::Put16(riff + 34, format.bitsPerSample);
        riff[36] = 'd';
        riff[37] = 'a';
        riff[38] = 't';
        riff[39] = 'a';
        return WriteAll(fd, riff, sizeof riff, 0);
    }

private:
    // Writes at given offsets, so Finish can patch the header without disturbing a file position.
    // A count of 0 fails rather than loop forever.
    static bool WriteAll(int fd, const uint8_t* data, size_t size, off_t at)
    {
        while (size > 0) {
            const ssize_t written = pwrite(fd, data, size, at);
            if (written <= 0)
                return false;
            data += written;
            size -= static_cast<size_t>(written);
            at += written;
        }
        return true;
    }

    bool Record(const WaveHeader& header) override
    {
        // The RIFF size fields are 32 bits: a file that would outgrow them takes no more.
        if (header.bufferLength > std::numeric_limits<uint32_t>::max() - kRiffHeaderSize - dataBytes_)
            return false;
        if (!WriteAll(file_.get(), header.data, header.bufferLength, kRiffHeaderSize + dataBytes_))
            return false;
        // Counted only after the whole write, so the next header overwrites what a failed one
        // left.
        dataBytes_ += header.bufferLength;
        return true;
    }

    void Finish() override
    {
        uint8_t size[4];
        // The RIFF size leaves out the file's first 8 bytes: 1000 data bytes give 44 - 8 + 1000 =
        // 1036.
        LE::Put32(size, kRiffHeaderSize - 8 + dataBytes_);
        WriteAll(file_.get(), size, sizeof size, kRiffSizeOffset);
        LE::Put32(size, dataBytes_);
        WriteAll(file_.get(), size, sizeof size, kDataSizeOffset);
        file_.Reset();
    }

    host::FileDescriptor file_;
    uint32_t dataBytes_ = 0;
};

} // namespace

std::unique_ptr<WaveOut> WavFileWaveDevice::Open(const WaveFormat& format, os::OsEvent& completion)
{
    host::FileDescriptor file(open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!file.valid() || !WavFileWaveOut::WriteHeader(file.get(), format))
        return nullptr;
    return std::unique_ptr<WaveOut>(new (std::nothrow) WavFileWaveOut(format, completion, std::move(file)));
}

} // namespace quellar
