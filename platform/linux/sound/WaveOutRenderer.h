#pragma once

#include "kernel/memory/QuellarMemBlock.h"
#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "kernel/object/StatusInterfaces.h"
#include "kernel/thread/PlatformSignal.h"
#include "media/filter/FilterNodeInterfaces.h"
#include "media/stage/MediaStageInterfaces.h"
#include "media/types/MediaTypeInterfaces.h"
#include "media/types/MediaTypeRecord.h"
#include "platform/linux/sound/WaveDevice.h"

namespace quellar {

// Interface 598: the wave renderer's main view, a receiver with the channel mask in slot 6.
class WaveOutRendererInterface : public MediaReceiverInterface {
public:
    static constexpr InterfaceId kId = 598;

    // Speaker bits of the current format: 4 (front centre) for one channel, else 3.
    virtual int32_t GetChannelMask() = 0; // 6

protected:
    using MediaReceiverInterface::MediaReceiverInterface;
    ~WaveOutRendererInterface() = default;
};

// Plays 16-bit PCM through the process's wave device (the platform context's). Receive runs on
// the audio manager's thread and waits for a free buffer when all eight are queued; the renderer
// also tells the media time being heard, how much sound is queued, and applies the volume to
// the samples itself.
class WaveOutRenderer final
    : public LockableObjectBase
    , public WaveOutRendererInterface
    , public PreferredMediaTypeInterface
    , public MediaStateInterface
    , public VolumeInterface
    , public StreamFlagsInterface
    , public RendererPositionInterface
    , public StatusTextInterface
    , public ClassInfoView<"WaveOutRenderer", WaveOutRendererInterface::kId> {
public:
    static constexpr int32_t kHeaderCount = 8;
    // Receive flags beyond SampleFlags: drop pieces while too much sound is queued.
    static constexpr uint32_t kTrimLatency = 0x20000;
    // The highest rate opened: beyond it the buffers would be sized by a number from outside.
    static constexpr uint32_t kHighestRate = 384'000;

    WaveOutRenderer();
    // Plays through `device` instead of the platform context's.
    explicit WaveOutRenderer(WaveDevice* device);
    ~WaveOutRenderer() override;

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    ResultCode SetInputType(MediaFormatInterface* type) override;
    ResultCode Receive(const uint8_t* data, int32_t size, Ticks start, uint32_t flags) override;
    ResultCode Flush() override;
    ResultCode Disconnect() override;
    int32_t GetChannelMask() override;

    QuellarPtr<MediaFormatInterface>& GetPreferredType(QuellarPtr<MediaFormatInterface>& out,
        MediaFormatInterface* offered) override;
    ResultCode SetState(int32_t state) override;
    int32_t GetState() override;
    ResultCode SetVolume(int32_t volume) override;
    int32_t GetVolume() override;
    // The renderer's status flags: 4, plus 8 while a device is open and less than 250 ms of
    // sound is queued.
    int32_t GetStreamFlags() override;
    // The media time of the sound being heard; -1 when none can be given.
    Ticks GetRenderedTime() override;
    QuellarPtr<QuellarUString>& GetStatusText(QuellarPtr<QuellarUString>& out) override;

    // How a format's sound is cut into buffers: an eighth of a second each.
    struct BufferLayout {
        uint32_t samplesPerBuffer;
        uint32_t bytesPerBuffer;
        Ticks bufferDuration;
        // The duration of one byte in ticks, with 4 fractional bits.
        uint64_t byteTime;
    };
    // For a rate of at least 8 and a block align above 0.
    static BufferLayout LayoutFor(uint32_t rate, uint32_t blockAlign);

    int32_t volumeFactor() const { return volumeFactor_; }
    // Scales each signed 16-bit sample by factor / 256 (arithmetic shift); 256 leaves them.
    static void ApplyVolume(uint8_t* data, uint32_t size, int32_t factor);

private:
    // Under the lock.
    bool Open(const AudioFormatRecord& format);
    void Close();
    WaveHeader& Header(int32_t index);
    WaveHeader* TakeFreeHeader();
    // Headers handed to the device and not played yet, and the duration of their bytes.
    int32_t QueuedHeaders(Ticks* duration);
    Ticks DurationOf(uint64_t bytes) const { return static_cast<Ticks>((layout_.byteTime * bytes) >> 4); }
    bool TrimsPiece();
    // Hands the current header to the device; its end is `end` unless the data had no time.
    // 0, or after a failed write kReopened (the device was opened again) or -1.
    ResultCode WriteCurrent(Ticks end, bool timed);

    WaveDevice* const device_;
    std::unique_ptr<WaveOut> out_;
    os::OsEvent completion_;
    int32_t state_ = 0;
    QuellarPtr<AudioFormatInterface> format_;
    AudioFormatRecord record_ {};
    QuellarMemBlock headers_;
    BufferLayout layout_ {};
    WaveHeader* current_ = nullptr;
    // The media time at the end of the current header's bytes, when they carried time.
    Ticks currentEnd_ = -1;
    bool currentTimed_ = false;
    Ticks endTime_ = -1;
    int64_t queuedSamples_ = -1;
    Ticks floor_ = 0;
    Ticks limit_ = 0;
    Ticks previousReading_ = 0;
    int32_t volumeFactor_ = 256;
    QuellarPtr<PlatformSignalInterface> signal_;
};

} // namespace quellar
