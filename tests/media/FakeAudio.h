/*
 * Stands in for the sound device in audio tests. Make has the form of a class factory, so code
 * under test can create the renderer itself; static options steer such instances beforehand, and
 * lastMade finds the newest one afterwards. Calls on an instance append to its lists under its
 * mutex, and With reads several of them in one locked step. PcmType builds types to offer, and
 * PreferredDevicePcm works out the answer that GetPreferredType gives.
 */
#pragma once

// The sound output and the state object that the audio handler and the audio renderer manager
// talk to: the fake renderer prefers what the device's renderer prefers, answers the renderer
// views, and records every sample, volume and state it receives. The worker thread calls it, so
// its records are guarded.

#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "kernel/object/StatusInterfaces.h"
#include "kernel/services/Create.h"
#include "media/filter/FilterNodeInterfaces.h"
#include "media/stage/MediaStageInterfaces.h"
#include "media/types/FormatBlocks.h"
#include "media/types/MediaTypeInterfaces.h"

#include <mutex>
#include <vector>

namespace quellar::testing {

// A 16-bit PCM media type.
inline QuellarPtr<MediaFormatInterface> PcmType(DSTypeConstructorInterface* types, uint16_t channels, uint32_t rate)
{
    // One frame takes 2 bytes per channel, so stereo at 44,100 Hz has blocks of 4 bytes and 4 *
    // 44,100 = 176,400 bytes per second.
    const uint16_t align = static_cast<uint16_t>(channels * 2);
    uint8_t wave[Wfx::kSize] = {};
    LE::Put16(wave + Wfx::FormatTag, kWaveTagPcm);
    LE::Put16(wave + Wfx::Channels, channels);
    LE::Put32(wave + Wfx::SamplesPerSec, rate);
    LE::Put32(wave + Wfx::AvgBytesPerSec, align * rate);
    LE::Put16(wave + Wfx::BlockAlign, align);
    LE::Put16(wave + Wfx::BitsPerSample, 16);
    QuellarPtr<MediaTypeInterface> type;
    types->NewAudioType(type, 0, wave, nullptr);
    return QuellarPtr<MediaFormatInterface>(std::move(type));
}

// What the device's sound output prefers for an offered type: 16-bit PCM at the smallest of
// 16,000, 32,000 and 44,100 Hz not below the offered rate, with at most two channels.
inline QuellarPtr<MediaFormatInterface>& PreferredDevicePcm(QuellarPtr<MediaFormatInterface>& out,
    MediaFormatInterface* offered)
{
    // Cleared first, so an offer that is no audio format leaves null rather than an old type.
    out = nullptr;
    const auto formats = Create<MediaTypeConstructorInterface>();
    QuellarPtr<AudioFormatInterface> audio;
    formats->GetAudioFormat(audio, offered);
    if (!audio)
        return out;
    const AudioFormatRecord& in = *audio->GetRecord();
    AudioFormatRecord pcm {};
    // An offered 8,000 becomes 16,000 and 22,050 becomes 32,000; anything above 32,000 ends at
    // 44,100, even 48,000.
    pcm.samplesPerSec = in.samplesPerSec <= 16000 ? 16000 : in.samplesPerSec <= 32000 ? 32000 : 44100;
    pcm.channels = in.channels < 2 ? in.channels : 2;
    pcm.bitsPerSample = 16;
    QuellarPtr<AudioFormatInterface> preferred;
    formats->NewAudioFormat(preferred, &pcm);
    out = QueryAs<MediaFormatInterface>(preferred);
    return out;
}

struct RenderedSample {
    std::vector<uint8_t> bytes;
    // Tells a call with a null pointer from one with data of size zero; both leave bytes empty.
    bool hadData;
    Ticks start;
    uint32_t flags;
};

// Options shared by the instances of one fake renderer class.
struct FakeRendererOptions {
    // Adds bit 0x1 to the stream flags: the renderer wants faded pause and resume.
    bool wantsFades = false;
    // Refuses every input type.
    bool refuse = false;
    // Counts constructions and is not lowered by destruction. Nothing here resets the options, so
    // they last from one test into the next unless a test clears them.
    int made = 0;
};

// Each Name makes a class of its own with its own options and lastMade, so two outputs can be
// steered apart.
template<ClassName Name>
class FakeSoundRenderer final
    : public ObjectBase
    , public MediaReceiverInterface
    , public PreferredMediaTypeInterface
    , public MediaStateInterface
    , public VolumeInterface
    , public RendererPositionInterface
    , public SoftFlushInterface
    , public StreamFlagsInterface
    , public ClassInfoView<Name, 598> {
public:
    FakeSoundRenderer()
        : MediaReceiverInterface(ownRefBlock())
        , PreferredMediaTypeInterface(ownRefBlock())
        , MediaStateInterface(ownRefBlock())
        , VolumeInterface(ownRefBlock())
        , RendererPositionInterface(ownRefBlock())
        , SoftFlushInterface(ownRefBlock())
        , StreamFlagsInterface(ownRefBlock())
        , ClassInfoView<Name, 598>(ownRefBlock())
    {
        ++options.made;
        lastMade = this;
    }
    ~FakeSoundRenderer() override
    {
        // An older instance may die after a newer one was made, and the check then keeps the newer
        // pointer. When the newest dies, lastMade turns null even if older ones live on.
        if (lastMade == this)
            lastMade = nullptr;
    }

    static ClassInfoInterface* Make() { return new FakeSoundRenderer; }
    static inline FakeRendererOptions options;
    static inline FakeSoundRenderer* lastMade = nullptr;

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        switch (id) {
        // The receiver view answers all of these ids, 598 included; only ids without a case reach
        // the class info view.
        case 1:
        case 269:
        case 274:
        case 275:
        case 579:
        case 598:
            return static_cast<MediaReceiverInterface*>(this);
        case PreferredMediaTypeInterface::kId:
            return static_cast<PreferredMediaTypeInterface*>(this);
        case MediaStateInterface::kId:
            return static_cast<MediaStateInterface*>(this);
        case VolumeInterface::kId:
            return static_cast<VolumeInterface*>(this);
        case RendererPositionInterface::kId:
            return static_cast<RendererPositionInterface*>(this);
        case SoftFlushInterface::kId:
            return static_cast<SoftFlushInterface*>(this);
        case StreamFlagsInterface::kId:
            return static_cast<StreamFlagsInterface*>(this);
        default:
            return this->AnswerClassInfo(id);
        }
    }

    ResultCode SetInputType(MediaFormatInterface* type) override
    {
        std::lock_guard guard(mutex);
        // Recorded before the refusal is decided, so the list also holds types that were turned
        // down.
        types.emplace_back(type);
        return options.refuse ? -1 : 0;
    }
    ResultCode Receive(const uint8_t* data, int32_t size, Ticks start, uint32_t flags) override
    {
        std::lock_guard guard(mutex);
        // The bytes are copied because the caller's buffer need not outlive the call. For a null
        // pointer the size is ignored, so no range is built on null.
        samples.push_back({data ? std::vector<uint8_t>(data, data + size) : std::vector<uint8_t>(), data != nullptr,
            start, flags});
        return 0;
    }
    ResultCode Flush() override
    {
        std::lock_guard guard(mutex);
        ++flushes;
        return 0;
    }
    ResultCode Disconnect() override
    {
        std::lock_guard guard(mutex);
        ++disconnects;
        return 0;
    }

    QuellarPtr<MediaFormatInterface>& GetPreferredType(QuellarPtr<MediaFormatInterface>& out,
        MediaFormatInterface* offered) override
    {
        return PreferredDevicePcm(out, offered);
    }

    ResultCode SetState(int32_t state) override
    {
        std::lock_guard guard(mutex);
        states.push_back(state);
        return 0;
    }
    int32_t GetState() override
    {
        std::lock_guard guard(mutex);
        return states.empty() ? 0 : states.back();
    }
    ResultCode SetVolume(int32_t volume) override
    {
        std::lock_guard guard(mutex);
        volumes.push_back(volume);
        return 0;
    }
    int32_t GetVolume() override
    {
        std::lock_guard guard(mutex);
        // Reports 100 until a volume has been set, then the last one. GetState starts from 0 in
        // the same way.
        return volumes.empty() ? 100 : volumes.back();
    }
    Ticks GetRenderedTime() override
    {
        std::lock_guard guard(mutex);
        return position;
    }
    int32_t GetSoftFlush() override
    {
        std::lock_guard guard(mutex);
        // Answers from a field that a test sets; SetSoftFlush records its value but does not
        // change this one.
        return queued;
    }
    ResultCode SetSoftFlush(int32_t value) override
    {
        std::lock_guard guard(mutex);
        softFlushes.push_back(value);
        return 0;
    }
    int32_t GetStreamFlags() override
    {
        std::lock_guard guard(mutex);
        // 12 is 4 with bit 0x8 added, so a short renderer that wants fades answers 13 and a plain
        // one 4.
        return (isShort ? 12 : 4) | (options.wantsFades ? 1 : 0);
    }

    template<class F>
    auto With(F&& f)
    {
        // The mutex is held while f runs, so f must read the fields directly: the methods above
        // lock the same mutex, and std::mutex may not be locked twice by one thread. The plain
        // auto return type yields a copy even if f returns a reference.
        std::lock_guard guard(mutex);
        return f(*this);
    }

    std::mutex mutex;
    std::vector<QuellarPtr<MediaFormatInterface>> types;
    std::vector<RenderedSample> samples;
    std::vector<int32_t> states;
    std::vector<int32_t> volumes;
    std::vector<int32_t> softFlushes;
    Ticks position = -1;
    int32_t queued = 0;
    bool isShort = false;
    int flushes = 0;
    int disconnects = 0;
};

using FakeWaveOut = FakeSoundRenderer<"WaveOutRenderer">;
using FakeOtherSoundOutput = FakeSoundRenderer<"OtherSoundOutput">;

// A state object that records what its counters and end flag are told.
class RecordingStateObject final
    : public ObjectBase
    , public DataLackStateInterface {
public:
    RecordingStateObject()
        : DataLackStateInterface(ownRefBlock())
    {
    }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        // One view serves all three ids, since the state methods are reached through
        // DataLackStateInterface too.
        return id == 1 || id == DataLackStateInterface::kId || id == MediaStateInterface::kId
            ? static_cast<DataLackStateInterface*>(this)
            : nullptr;
    }

    ResultCode SetState(int32_t) override { return 0; }
    int32_t GetState() override { return 0; }
    // Accepted without a record; only AddLack3 and SetEnded leave a trace.
    ResultCode AddLack1(int32_t) override { return 0; }
    ResultCode AddLack2(int32_t) override { return 0; }
    ResultCode AddLack3(int32_t value) override
    {
        std::lock_guard guard(mutex);
        lack3.push_back(value);
        return 0;
    }
    ResultCode SetEnded(int32_t value) override
    {
        std::lock_guard guard(mutex);
        ended = value;
        return 0;
    }

    std::vector<int32_t> Lack3()
    {
        // The returned copy can be examined while another thread goes on adding.
        std::lock_guard guard(mutex);
        return lack3;
    }

    std::mutex mutex;
    std::vector<int32_t> lack3;
    // Has no locking getter, so hold the mutex when reading it while another thread may call
    // SetEnded.
    int32_t ended = 0;
};

} // namespace quellar::testing
