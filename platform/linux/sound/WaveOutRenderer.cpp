/*
 * Cuts incoming PCM into eighth-of-a-second buffers, scales them by the volume and queues them on
 * a wave stream. SetInputType opens the stream and allocates the headers; Receive fills one header
 * at a time and passes it on through WriteCurrent, and the stream's thread gives it back by
 * setting its done flag. The object's lock guards the state, but Receive lets go of it while
 * waiting, so Flush and SetState can step in and Receive must look at the state again. State 0 is
 * closed, 1 paused, 2 playing, and in 6 incoming sound is dropped.
 */
#include "platform/linux/sound/WaveOutRenderer.h"

#include "kernel/arith/FixedPoint.h"
#include "kernel/log/KernelLog.h"
#include "kernel/services/Create.h"
#include "kernel/services/QuellarServices.h"
#include "media/types/MediaOpsInterface.h"
#include "platform/linux/PlatformContext.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

namespace quellar {

namespace {

constexpr uint32_t kDrain = SampleFlags::EndOfStream;
constexpr int32_t kFreeWaitSliceMs = 100;
// Ticks are 100 ns, so these three are 250 ms, 125 ms and 3 s.
constexpr Ticks kShortQueue = 2'500'000;
constexpr Ticks kTrimFloor = 1'250'000;
constexpr Ticks kLongestLimit = 30'000'000;
// WriteCurrent's answer when the device failed and was opened again.
constexpr ResultCode kReopened = 1;

std::u16string Decimal(uint32_t value)
{
    const std::string text = std::to_string(value);
    return std::u16string(text.begin(), text.end());
}

} // namespace

WaveOutRenderer::WaveOutRenderer()
    : WaveOutRenderer(nullptr)
{
}

// A null device is looked up in the platform context at each Open, not here.
WaveOutRenderer::WaveOutRenderer(WaveDevice* device)
    : WaveOutRendererInterface(ownRefBlock())
    , PreferredMediaTypeInterface(ownRefBlock())
    , MediaStateInterface(ownRefBlock())
    , VolumeInterface(ownRefBlock())
    , StreamFlagsInterface(ownRefBlock())
    , RendererPositionInterface(ownRefBlock())
    , StatusTextInterface(ownRefBlock())
    , ClassInfoView(ownRefBlock())
    , device_(device)
    , signal_(Create<PlatformSignalInterface>())
{
}

// The stream's thread sets completion_, and members are destroyed in reverse order, completion_
// before out_. Closing here ends that thread while the event still exists.
WaveOutRenderer::~WaveOutRenderer()
{
    Close();
}

// Each view is a separate base with its own address, so the cast must name the interface that was
// asked for.
InterfaceView* WaveOutRenderer::QueryInterface(InterfaceId id)
{
    switch (id) {
    case kAnyInterfaceId:
    case MediaReceiverInterface::kId:
    case MediaNodeInterface::kId:
    case 274:
    case 275:
    case WaveOutRendererInterface::kId:
        return static_cast<WaveOutRendererInterface*>(this);
    case PreferredMediaTypeInterface::kId:
        return static_cast<PreferredMediaTypeInterface*>(this);
    case MediaStateInterface::kId:
        return static_cast<MediaStateInterface*>(this);
    case VolumeInterface::kId:
        return static_cast<VolumeInterface*>(this);
    case StreamFlagsInterface::kId:
        return static_cast<StreamFlagsInterface*>(this);
    case RendererPositionInterface::kId:
        return static_cast<RendererPositionInterface*>(this);
    case StatusTextInterface::kId:
        return static_cast<StatusTextInterface*>(this);
    default:
        return AnswerClassInfo(id);
    }
}

QuellarPtr<MediaFormatInterface>& WaveOutRenderer::GetPreferredType(QuellarPtr<MediaFormatInterface>& out,
    MediaFormatInterface* offered)
{
    out = nullptr;
    const auto formats = Create<MediaTypeConstructorInterface>();
    QuellarPtr<AudioFormatInterface> audio;
    if (!formats || !formats->GetAudioFormat(audio, offered))
        return out;
    const AudioFormatRecord& in = *audio->GetRecord();
    AudioFormatRecord pcm {};
    // Rounds the rate up to one of three steps, with 44100 as the top: 22050 becomes 32000, and
    // 48000 becomes 44100.
    pcm.samplesPerSec = in.samplesPerSec <= 16000 ? 16000 : in.samplesPerSec <= 32000 ? 32000 : 44100;
    pcm.channels = std::min<uint32_t>(in.channels, 2);
    pcm.bitsPerSample = 16;
    QuellarPtr<AudioFormatInterface> preferred;
    formats->NewAudioFormat(preferred, &pcm);
    out = QueryAs<MediaFormatInterface>(preferred);
    return out;
}

ResultCode WaveOutRenderer::SetInputType(MediaFormatInterface* type)
{
    QuellarPtr<AudioFormatInterface> audio;
    if (const auto formats = Create<MediaTypeConstructorInterface>())
        formats->GetAudioFormat(audio, type);
    if (!audio || !audio->GetRecord())
        return -1;
    // Declared outside the locked block, so the old format is released after the lock is given up.
    QuellarPtr<AudioFormatInterface> previous;
    ResultCode result = 0;
    {
        ObjectLock guard(lock());
        const AudioFormatRecord& record = *audio->GetRecord();
        // The same format on an open stream changes nothing, and the sound already queued plays
        // on.
        if (out_ && std::memcmp(&record, &record_, sizeof record) == 0)
            return 0;
        if (Open(record)) {
            previous = std::move(format_);
            format_ = std::move(audio);
        } else {
            result = -1;
        }
    }
    return result;
}

// Closes what was open before it checks the new format, so a refused format also leaves the
// renderer closed. Success always ends in state 2, with all headers free.
bool WaveOutRenderer::Open(const AudioFormatRecord& format)
{
    Close();
    // Below a rate of 8 a buffer would hold no samples, as its length is rate / 8.
    const bool playable = format.channels >= 1 && format.channels <= 2 && format.bitsPerSample == 16
        && format.blockAlign == format.channels * 2 && format.samplesPerSec >= 8 && format.samplesPerSec <= kHighestRate;
    WaveDevice* device = device_;
    if (!device) {
        if (PlatformContext* context = PlatformContext::Of(services()))
            device = &context->waveDevice();
    }
    const WaveFormat wave { format.samplesPerSec, static_cast<uint16_t>(format.channels), 16,
        static_cast<uint16_t>(format.blockAlign) };
    if (playable && device)
        out_ = device->Open(wave, completion_);
    if (!out_ || !headers_.Init(kHeaderCount * WaveHeader::kSize, 0)) {
        out_.reset();
        LogLine(u"WaveOut: InitWaveOut failed");
        return false;
    }
    record_ = format;
    state_ = 2;
    layout_ = LayoutFor(format.samplesPerSec, format.blockAlign);
    // All headers are built with null data before the first allocation, so that a Close after a
    // failed malloc finds eight valid headers and frees only what was allocated.
    for (int32_t i = 0; i < kHeaderCount; ++i)
        new (headers_.data() + i * WaveHeader::kSize) WaveHeader { nullptr, layout_.bytesPerBuffer, layout_.bytesPerBuffer, { WaveHeader::kDone } };
    for (int32_t i = 0; i < kHeaderCount; ++i) {
        WaveHeader& header = Header(i);
        header.data = static_cast<uint8_t*>(std::malloc(layout_.bytesPerBuffer));
        if (!header.data) {
            Close();
            LogLine(u"WaveOut: InitWaveOut failed");
            return false;
        }
        if (services())
            services()->AddSystemObject(static_cast<int32_t>(layout_.bytesPerBuffer));
    }
    LogLine((u"WaveOut: InitWaveOut:" + Decimal(format.samplesPerSec) + u"x" + Decimal(format.channels)).c_str());
    return true;
}

// The stream is closed before the buffers are freed, since its thread may still use the headers
// until it is joined. The system object count is given back under the same condition as it was
// taken: a buffer and services.
void WaveOutRenderer::Close()
{
    if (out_) {
        out_->Close();
        out_.reset();
    }
    for (int32_t i = 0; i < headers_.size() / WaveHeader::kSize; ++i) {
        WaveHeader& header = Header(i);
        if (header.data && services())
            services()->RemoveSystemObject(static_cast<int32_t>(header.capacity));
        std::free(header.data);
        header.~WaveHeader();
    }
    headers_.Free();
    current_ = nullptr;
    state_ = 0;
}

// For 44100 Hz and a block align of 4 a buffer has 5512 samples, 22048 bytes and 1249886 ticks.
// byteTime is 160000000 / 176400 = 907, which is 56.69 ticks in 1/16 steps; DurationOf then gives
// 1249846 for a full buffer, slightly short because the division rounds down.
WaveOutRenderer::BufferLayout WaveOutRenderer::LayoutFor(uint32_t rate, uint32_t blockAlign)
{
    BufferLayout layout {};
    layout.samplesPerBuffer = rate / 8;
    layout.bytesPerBuffer = blockAlign * layout.samplesPerBuffer;
    layout.bufferDuration = static_cast<Ticks>(10'000'000ull * layout.samplesPerBuffer / rate);
    layout.byteTime = 160'000'000ull / (static_cast<uint64_t>(rate) * blockAlign);
    return layout;
}

WaveHeader& WaveOutRenderer::Header(int32_t index)
{
    return *std::launder(reinterpret_cast<WaveHeader*>(headers_.data() + index * WaveHeader::kSize));
}

WaveHeader* WaveOutRenderer::TakeFreeHeader()
{
    for (int32_t i = 0; i < headers_.size() / WaveHeader::kSize; ++i) {
        WaveHeader& header = Header(i);
        // The acquire load in IsDone pairs with the stream thread's update, so the header is
        // reused only after that thread has finished with it.
        if (&header != current_ && header.IsDone()) {
            header.flags.store(0, std::memory_order_relaxed);
            header.bufferLength = 0;
            return &header;
        }
    }
    return nullptr;
}

int32_t WaveOutRenderer::QueuedHeaders(Ticks* duration)
{
    int32_t count = 0;
    uint64_t bytes = 0;
    for (int32_t i = 0; i < headers_.size() / WaveHeader::kSize; ++i) {
        WaveHeader& header = Header(i);
        // The current header is still being filled and not yet the device's. One that is partly
        // played counts with its full length.
        if (&header == current_ || header.IsDone())
            continue;
        ++count;
        bytes += header.bufferLength;
    }
    if (duration)
        *duration = DurationOf(bytes);
    return count;
}

// Decides whether the next piece is dropped to cut latency, by moving an allowed queue length,
// limit_, with the time since the last call. floor_ trails the queue: it drops to it at once but
// climbs at only an eighth of real time, so a high floor means the queue has long stayed full.
bool WaveOutRenderer::TrimsPiece()
{
    Ticks queued = 0;
    QueuedHeaders(&queued);
    const Ticks now = services() ? services()->GetTime() : 0;
    const Ticks elapsed = now - previousReading_;
    previousReading_ = now;
    floor_ = std::min(floor_ + elapsed / 8, queued);
    if (queued > 0) {
        // With floor_ 1300000, 400000 ticks elapsed and 3000000 queued, floor_ rises to 1350000.
        // That is above 125 ms, so floor_ and limit_ both lose 100000.
        if (floor_ > kTrimFloor) {
            floor_ = std::max<Ticks>(floor_ - elapsed / 4, 0);
            limit_ = std::max<Ticks>(limit_ - elapsed / 4, 0);
        }
    } else {
        // The queue ran dry, so more sound may be held: half the elapsed time is added, up to 3 s.
        limit_ = std::min(limit_ + elapsed / 2, kLongestLimit);
    }
    return queued > limit_;
}

void WaveOutRenderer::ApplyVolume(uint8_t* data, uint32_t size, int32_t factor)
{
    if (factor == 256)
        return;
    // Samples are put together from bytes, low byte first, so the data needs no alignment; an odd
    // last byte is left alone. The shift rounds down: at factor 128, 1000 becomes 500 and -1 stays
    // -1.
    for (uint32_t i = 0; i + 1 < size; i += 2) {
        const auto sample = static_cast<int16_t>(data[i] | data[i + 1] << 8);
        const auto scaled = static_cast<uint16_t>((sample * factor) >> 8);
        data[i] = static_cast<uint8_t>(scaled);
        data[i + 1] = static_cast<uint8_t>(scaled >> 8);
    }
}

ResultCode WaveOutRenderer::WriteCurrent(Ticks end, bool timed)
{
    WaveHeader& header = *current_;
    // -1 stands for nothing written since the flush; counting starts from 0.
    if (queuedSamples_ < 0)
        queuedSamples_ = 0;
    queuedSamples_ += header.bufferLength / record_.blockAlign;
    if (timed)
        endTime_ = end;
    // Scaled in place just before the write, so a new volume is heard only after the buffers
    // already queued.
    ApplyVolume(header.data, header.bufferLength, volumeFactor_);
    if (out_->Write(header)) {
        current_ = nullptr;
        return 0;
    }
    // The device failed: start it again for the same format; what was queued is lost.
    LogLine(u"WaveOut: waveOutWrite error:1");
    const AudioFormatRecord format = record_;
    // Open frees all headers, the current one included, so after a result other than 0 the caller
    // must not touch the buffer it was filling.
    return Open(format) ? kReopened : -1;
}

ResultCode WaveOutRenderer::Receive(const uint8_t* data, int32_t size, Ticks start, uint32_t flags)
{
    ObjectLock guard(lock());
    if (!out_)
        return -1;
    const bool timed = !(flags & SampleFlags::NoTime);
    if (flags & kDrain) {
        // The stream ends here: a partly filled buffer has no next call to complete it.
        if (current_ && current_->bufferLength > 0 && state_ != 0 && state_ != 6) {
            if (const ResultCode result = WriteCurrent(currentEnd_, currentTimed_); result != 0)
                return result == kReopened ? 0 : result;
        }
        // Until all is heard: a disconnect follows the end at once, and would cut what is queued.
        while (QueuedHeaders(nullptr) > 0) {
            lock().Unlock();
            if (signal_)
                signal_->Sleep(1);
            lock().Lock();
        }
        return 0;
    }
    Ticks time = start;
    while (size > 0 && data) {
        // Checked for each piece, because the state may have changed while the lock was released
        // below.
        if (state_ == 0 || state_ == 6)
            return 0;
        if ((flags & kTrimLatency) && TrimsPiece()) {
            const uint32_t dropped = std::min(static_cast<uint32_t>(size), layout_.bytesPerBuffer);
            data += dropped;
            size -= static_cast<int32_t>(dropped);
            // Dropped sound still moves the time on, so what follows keeps its own media time.
            if (timed)
                time += DurationOf(dropped);
            continue;
        }
        if (!current_) {
            current_ = TakeFreeHeader();
            if (!current_) {
                lock().Unlock();
                // The slice bounds the wait, so the state is read again even if no header comes
                // back. Going round the loop also drops any assumption made before the unlock.
                completion_.Wait(kFreeWaitSliceMs);
                lock().Lock();
                continue;
            }
            currentTimed_ = false;
        }
        // A full header is written at once and current_ cleared, so there is room left here and
        // each round makes progress.
        const uint32_t copied = std::min(static_cast<uint32_t>(size), layout_.bytesPerBuffer - current_->bufferLength);
        std::memcpy(current_->data + current_->bufferLength, data, copied);
        current_->bufferLength += copied;
        data += copied;
        size -= static_cast<int32_t>(copied);
        if (timed) {
            time += DurationOf(copied);
            // Kept in members because a buffer may be filled over several calls, and the drain may
            // have to write it with no time of its own.
            currentEnd_ = time;
            currentTimed_ = true;
        }
        if (current_->bufferLength == layout_.bytesPerBuffer) {
            // A playing device that has played out everything written since the start (or the
            // last flush) went silent before this buffer: the user heard the sound stop. (The
            // stream's partial last buffer, written at its end, stops nothing.)
            if (state_ == 2 && queuedSamples_ > 0 && out_->HeldFrames() == 0)
                LogLine(u"WaveOut: Sound stopped");
            // After a reopening the rest of this piece is dropped and the call still succeeds; the
            // next call starts with an empty buffer.
            if (const ResultCode result = WriteCurrent(time, timed); result != 0)
                return result == kReopened ? 0 : result;
        }
    }
    return 0;
}

ResultCode WaveOutRenderer::Flush()
{
    ObjectLock guard(lock());
    if (out_) {
        out_->Reset();
        // Flushing does not resume: a paused stream is paused again, whatever Reset did to it.
        if (state_ == 1)
            out_->Pause();
    }
    current_ = nullptr;
    // Together with endTime_ this makes GetRenderedTime answer -1 until new timed sound is
    // written.
    queuedSamples_ = -1;
    endTime_ = -1;
    floor_ = 0;
    limit_ = 0;
    previousReading_ = services() ? services()->GetTime() : 0;
    // The header being filled was never queued, so Reset does not complete it. Without this store
    // it would stay marked as in use with nobody holding it.
    for (int32_t i = 0; i < headers_.size() / WaveHeader::kSize; ++i)
        Header(i).flags.store(WaveHeader::kDone, std::memory_order_release);
    return 0;
}

ResultCode WaveOutRenderer::Disconnect()
{
    return SetState(0);
}

int32_t WaveOutRenderer::GetChannelMask()
{
    ObjectLock guard(lock());
    // record_ survives Close, so the answer then is for the format opened last.
    return record_.channels == 1 ? 4 : 3;
}

// States 0 and 6 answer -1 even though they take effect, so that result alone does not mean a
// failure. States 1 and 2 need an open stream.
ResultCode WaveOutRenderer::SetState(int32_t state)
{
    ObjectLock guard(lock());
    switch (state) {
    case 0:
        state_ = 0;
        // Wakes a Receive that waits for a free header. It gets the lock only after Close is done,
        // then sees state 0 and returns.
        completion_.Set();
        Close();
        return -1;
    case 1:
        if (state_ == 1)
            return 0;
        // A flush state set while closed has no device behind it either.
        if (state_ == 0 || !out_)
            return -1;
        out_->Pause();
        state_ = 1;
        return 0;
    case 2:
        if (state_ == 2)
            return 0;
        if (state_ == 0 || !out_)
            return -1;
        out_->Restart();
        state_ = 2;
        return 0;
    case 6:
        if (out_)
            out_->Reset();
        // Receive drops sound until state 1 or 2 is set; the device stays open.
        state_ = 6;
        completion_.Set();
        return -1;
    default:
        return -1;
    }
}

int32_t WaveOutRenderer::GetState()
{
    ObjectLock guard(lock());
    return state_;
}

ResultCode WaveOutRenderer::SetVolume(int32_t volume)
{
    const int32_t clamped = std::clamp(volume, 0, 100);
    // The percentage becomes a fraction of 65536: 50 gives 32768. The curve's result is capped at
    // 255, so the untouched factor of 256 exists only until the first call.
    const int32_t x = static_cast<int32_t>(static_cast<int64_t>(clamped) * 65536 / 100);
    const int32_t factor = std::clamp(FixedExpCurve(x) / 256, 0, 255);
    ObjectLock guard(lock());
    volumeFactor_ = factor;
    return 0;
}

int32_t WaveOutRenderer::GetVolume()
{
    ObjectLock guard(lock());
    // Gives the linear factor as a percentage, not the number passed to SetVolume: a factor of 255
    // reads as 99.
    return volumeFactor_ * 100 / 256;
}

int32_t WaveOutRenderer::GetStreamFlags()
{
    ObjectLock guard(lock());
    Ticks queued = 0;
    QueuedHeaders(&queued);
    // At 44100 Hz stereo two full buffers last 2499692 ticks, just under the 250 ms mark, so the
    // extra 8 goes away with the third.
    return out_ && queued < kShortQueue ? 12 : 4;
}

Ticks WaveOutRenderer::GetRenderedTime()
{
    ObjectLock guard(lock());
    if (endTime_ < 0 || queuedSamples_ < 0 || !out_ || QueuedHeaders(nullptr) < 2)
        return -1;
    // What the device holds is still to be heard, the rest of the header it plays included:
    // the start of that header lies up to a header's length before what is heard.
    return endTime_ - DurationOf(out_->HeldFrames() * record_.blockAlign);
}

QuellarPtr<QuellarUString>& WaveOutRenderer::GetStatusText(QuellarPtr<QuellarUString>& out)
{
    out = nullptr;
    QuellarPtr<AudioFormatInterface> format;
    {
        ObjectLock guard(lock());
        // Only the reference is taken under the lock; the text is made without it, so Receive is
        // not held up.
        format = format_;
    }
    if (const auto ops = Create<MediaOpsInterface>(); ops && format)
        ops->Describe(out, format.get());
    return out;
}

} // namespace quellar
