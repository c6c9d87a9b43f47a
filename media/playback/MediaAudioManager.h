#pragma once

#include "kernel/memory/QuellarMemBlock.h"
#include "kernel/meter/ThroughputMeter.h"
#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "kernel/object/StatusInterfaces.h"
#include "kernel/thread/SimpleThreadOnThread.h"
#include "media/filter/FilterNodeInterfaces.h"
#include "media/playback/StreamHandlerInterfaces.h"
#include "media/stage/DeferredReleases.h"
#include "media/types/MediaOpsInterface.h"

namespace quellar {

// The audio stream handler: cuts decoded PCM into pieces of one clock tolerance each, drops audio
// before the start time, passes the pieces to the audio renderer with the lock let go, keeps the
// media clock in step with the sound device while it provides the clock, and on its worker thread
// applies the volume, fades it over pause and resume, and reports underflow.
class MediaAudioManager final
    : public LockableObjectBase
    , public AudioHandlerInterface
    , public MediaOutputConnectInterface
    , public MediaOutputTypeInterface
    , public MediaTransConnectInterface
    , public MediaStateInterface
    , public StreamFlagsInterface
    , public VolumeInterface
    , public StatusTextInterface
    , public ClassInfoView<"MediaAudioManager", AudioHandlerInterface::kId>
    , private ThreadClient {
public:
    static constexpr Ticks kDefaultStallTimeout = 10'000 * kTicksPerMs;
    static constexpr int32_t kPriority = 5;

    MediaAudioManager();
    ~MediaAudioManager() override;

    bool IsComplete() const { return mediaOps_ && typeConstructor_; }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    ResultCode SetInputType(MediaFormatInterface* type) override;
    ResultCode Receive(const uint8_t* data, int32_t size, Ticks start, uint32_t flags) override;
    ResultCode Flush() override;
    ResultCode Disconnect() override;
    ResultCode Open(MediaOutputConnectInterface* stream) override;
    ResultCode SetClock(MediaClockInterface* clock) override;
    QuellarPtr<>& GetClockSource(QuellarPtr<>& out) override;
    int32_t HasStarted() override;
    int32_t CanProvideClock() override { return 1; }
    int32_t IsBehindClock() override;
    ResultCode SetClockProvider(InterfaceView*) override { return Result::Ok; }
    ResultCode SetClockUser(InterfaceView* stateObject) override;
    ResultCode SetMode(int32_t mode) override;
    QuellarPtr<>& GetNothing(QuellarPtr<>& out) override;
    ResultCode SetStartTime(Ticks time) override;
    int32_t IsAudioFlowing() override;
    ResultCode SetHold(uint8_t hold) override;
    ResultCode SetStallTimeout(int32_t ms) override;
    int32_t IsFed() override;

    ResultCode ConnectOutput(MediaReceiverInterface* renderer) override;
    QuellarPtr<MediaFormatInterface>& GetOutputType(QuellarPtr<MediaFormatInterface>& out) override;
    ResultCode SetOutputType(MediaFormatInterface* type) override;
    QuellarPtr<QuellarSmartArray>& GetOutputTypes(QuellarPtr<QuellarSmartArray>& out) override;
    ResultCode Connect(InterfaceView* nextNode) override;
    ResultCode SetState(int32_t state) override;
    int32_t GetState() override;
    int32_t GetStreamFlags() override;
    ResultCode SetVolume(int32_t volume) override;
    int32_t GetVolume() override;
    QuellarPtr<QuellarUString>& GetStatusText(QuellarPtr<QuellarUString>& out) override;

    // One pass of the worker: volume, fades and underflow. True while a fade runs.
    bool RunWorkerPass();

private:
    int32_t OnThread(SimpleThreadOnThread* thread, int32_t phase) override;

    // Under the lock.
    ResultCode DeliverPiece(const uint8_t* data, int32_t size, Ticks time, uint32_t flags);
    ResultCode PassOn(const uint8_t* data, int32_t size, Ticks time, uint32_t flags);
    // Moves the piece past the audio the clock has already passed; false when nothing is left.
    bool SkipPassedAudio(const uint8_t*& data, int32_t& size, Ticks& time) const;
    // Passes the held late sound on, without what the clock has passed when `skipPassed`.
    void PassLate(bool skipPassed);
    void FollowDevice(MediaReceiverInterface* renderer);
    bool ProvidesClock() const;
    int32_t RendererFlags() const;
    bool IsFlowing() const;
    bool IsBehind() const;
    void ApplyVolume(int32_t volume);
    void StartWorker();
    void AddUnderflow(int32_t value);

    Ticks clockTolerance_;
    Ticks stallTimeout_ = kDefaultStallTimeout;
    Ticks lastPlayingArrival_ = NoMediaTime;
    ThroughputMeter meter_;
    QuellarPtr<MediaOpsInterface> mediaOps_;
    QuellarPtr<MediaTypeConstructorInterface> typeConstructor_;
    QuellarPtr<MediaClockInterface> clock_;
    QuellarPtr<MediaFormatInterface> currentType_;
    int32_t state_ = 0;
    int32_t mode_ = 0;
    uint8_t newSegment_ = 1;
    int32_t pieceBytes_ = 0;
    Ticks pieceTime_ = 0;
    // The input's sample rate and block align; 0 while it is not audio.
    uint32_t sampleRate_ = 0;
    uint32_t blockAlign_ = 0;
    Ticks startTime_ = NoMediaTime;
    uint8_t ended_ = 0;
    QuellarPtr<MediaReceiverInterface> renderer_;
    QuellarPtr<MediaOutputConnectInterface> pendingUpstream_;
    QuellarPtr<MediaTransNodeInterface> nextNode_;
    uint8_t delivered_ = 0;
    uint8_t hold_ = 0;
    Ticks lastDeliveredTime_ = NoMediaTime;
    uint8_t volumeApplied_ = 0;
    uint8_t underflowReported_ = 0;
    int32_t volume_ = 100;
    QuellarPtr<SimpleThreadOnThread> thread_;
    QuellarPtr<DataLackStateInterface> stateObject_;
    // Sound that came after the clock had passed its time, from `lateTime_` on, held until the
    // next sample or the stream's end tells whether later sound follows it.
    QuellarMemBlock late_;
    Ticks lateTime_ = NoMediaTime;
    uint32_t lateFlags_ = 0;
};

// The bytes of one audio piece: `tolerance` of audio at `rate`, whole blocks of `blockAlign`.
// 0 (samples are delivered whole) when the piece is empty or does not fit 32 bits.
int32_t AudioPieceBytes(Ticks tolerance, uint32_t rate, uint32_t blockAlign);

} // namespace quellar
