#pragma once

#include "kernel/meter/ThroughputMeter.h"
#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "kernel/object/StatusInterfaces.h"
#include "kernel/thread/PlatformSignal.h"
#include "kernel/thread/SimpleThreadOnThread.h"
#include "media/filter/FilterInterfaces.h"
#include "media/filter/FilterNodeInterfaces.h"
#include "media/playback/StreamHandlerInterfaces.h"
#include "media/quality/MediaQualityResourceManager.h"
#include "media/sample/AlignedSampleBuffer.h"
#include "media/stage/MediaPositionInterfaces.h"
#include "media/types/MediaOpsInterface.h"
#include "mediaproc/output/OutputInterfaces.h"
#include "mediaproc/video/VideoPacing.h"
#include "services/platform/SystemInfoInterfaces.h"

#include <vector>

namespace quellar {

// A picture of the video manager's pool or queue: its buffer with the time, flags and media type
// it was filled with. The owner's reference is the baseline, so a frame the decoder or a
// downstream still holds counts as in use.
class VideoFrameSample final : public AlignedSampleBuffer {
public:
    // Null for a size a buffer cannot have, or without memory.
    static VideoFrameSample* Make(int32_t size);

    MediaFormatInterface* mediaType() const { return mediaType_.get(); }
    void SetMediaType(MediaFormatInterface* type) { mediaType_.Assign(type); }

    Ticks time = NoMediaTime;
    uint32_t flags = 1;

private:
    VideoFrameSample()
        : AlignedSampleBuffer(1)
    {
    }
    ~VideoFrameSample() override = default;

    QuellarPtr<MediaFormatInterface> mediaType_;
};

// Sample flags the video manager reads, keeps in its frames and passes on.
namespace VideoFrameFlags {
constexpr uint32_t HeldElsewhere = 0x100;
constexpr uint32_t PausedRepeat = 0x20;
constexpr uint32_t Repeatable = 0x10000;
constexpr uint32_t ManagerColour = 0x100000;
constexpr uint32_t Transparent = 0x1000000;
} // namespace VideoFrameFlags

// The video stream handler: keeps a pool of frames the decoder may decode into and a queue of
// frames to show, paces them against the media clock, drops frames that stay late, and on its
// worker thread repeats the current picture whenever the downstream or the on-screen display
// needs a repaint.
class MediaVideoManager final
    : public LockableObjectBase
    , public VideoHandlerInterface
    , public MediaOutputConnectInterface
    , public MediaOutputTypeInterface
    , public MediaTransConnectInterface
    , public MediaStateInterface
    , public VideoSnapshotInterface
    , public RendererInfoInterface
    , public FrameDropAdvisorInterface
    , public StatusTextInterface
    , public MediaReceiverExInterface
    , public ClassInfoView<"MediaVideoManager", VideoHandlerInterface::kId>
    , public ThreadClient {
public:
    static constexpr Ticks kStallWindowA = 20'000'000;
    static constexpr Ticks kStallWindowB = 100'000'000;
    static constexpr int32_t kMinTroubles = -153'600;
    static constexpr int32_t kTroubleAlarm = 25'600;

    MediaVideoManager();
    ~MediaVideoManager() override;

    bool IsComplete() const { return mediaOps_ && typeConstructor_ && signal_; }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    // Main view.
    ResultCode SetInputType(MediaFormatInterface* type) override;
    ResultCode Receive(const uint8_t* data, int32_t size, Ticks start, uint32_t flags) override;
    ResultCode Flush() override;
    ResultCode Disconnect() override;
    // Connects the stream: through the next node, or straight to the peer renderer.
    ResultCode Open(MediaOutputConnectInterface* stream) override;
    ResultCode SetClock(MediaClockInterface* clock) override;
    // The downstream, which the clock knows as this stream's renderer.
    QuellarPtr<>& GetClockSource(QuellarPtr<>& out) override;
    int32_t HasStarted() override;
    // 0 in timing modes 3 and 4 and for a secondary stream.
    int32_t CanProvideClock() override;
    // 1 while the queue is empty.
    int32_t IsBehindClock() override;
    // Keeps the audio handler that drives the clock, for the audio wait.
    ResultCode SetClockProvider(InterfaceView* handler) override;
    // The playback's readiness object, whose video count this manager holds one of.
    ResultCode SetClockUser(InterfaceView* readiness) override;
    ResultCode SetMode(int32_t mode) override;
    QuellarPtr<>& GetNothing(QuellarPtr<>& out) override;
    ResultCode SetPeerRenderer(InterfaceView* renderer) override;
    ResultCode SetSecondary(uint8_t secondary) override;
    ResultCode SetOSD(InterfaceView* osd) override;
    ResultCode RequestRefresh(const void* params) override;
    ResultCode RequestRefreshAndDrop() override;
    ResultCode SetHold(uint8_t hold) override;
    ResultCode SetObserver(InterfaceView* observer) override;
    int32_t CheckStall(int32_t longWindow) override;
    ResultCode ShowColour(const uint32_t* argb) override;
    ResultCode SetStallWindows(int32_t shortMs, int32_t longMs) override;
    ResultCode SetThreadless(uint8_t threadless) override;

    ResultCode ConnectOutput(MediaReceiverInterface* downstream) override;
    QuellarPtr<MediaFormatInterface>& GetOutputType(QuellarPtr<MediaFormatInterface>& out) override;
    ResultCode SetOutputType(MediaFormatInterface* type) override;
    QuellarPtr<QuellarSmartArray>& GetOutputTypes(QuellarPtr<QuellarSmartArray>& out) override;
    ResultCode Connect(InterfaceView* nextNode) override;
    ResultCode SetState(int32_t state) override;
    int32_t GetState() override;
    ResultCode GetPictureSize(uint8_t* out8) override;
    ResultCode GetPictureAspect(uint8_t* out8) override;
    ResultCode GetSnapshot(QuellarPtr<>& out) override;
    ResultCode GetRendererInfo(uint8_t* out8) override;
    Ticks GetDuration() override { return -1; }
    ResultCode SetPosition(Ticks, int32_t) override { return Result::NotImplemented; }
    Ticks GetPosition() override;
    // A frame skipped elsewhere.
    ResultCode OnDropped() override;
    // 1 when the troubles passed 100 %; they start over.
    int32_t TakeDropAlarm() override;
    // The drop debt and drop rate.
    ResultCode ShouldDrop(DropAdvice* out) override;
    int32_t GetAdvisorWord() override;
    QuellarPtr<QuellarUString>& GetStatusText(QuellarPtr<QuellarUString>& out) override;
    // A pool frame of `size` bytes for the decoder to decode into.
    ResultCode Request4(QuellarPtr<>& outBuffer, int32_t size, Ticks* start, uint32_t* flags) override;
    // No limits: both 0x7FFFFFFF.
    ResultCode Request2(int32_t* first, int32_t* second) override;

    // The worker's body; a threadless manager's owner calls it itself.
    int32_t OnThread(SimpleThreadOnThread* thread, int32_t phase) override;

private:
    using Frame = QuellarPtr<VideoFrameSample>;

    // Everything below runs under the lock.
    VideoFrameSample* GetFrame(int32_t size);
    Frame MakeFrame(const uint8_t* data, int32_t size, Ticks time, uint32_t flags, bool fromPool);
    bool IsSecondary() const { return peerRenderer_ || secondary_; }
    static bool IsRunning(int32_t state) { return state == 2 || state == 9 || state == 10; }
    static bool IsPausedLike(int32_t state) { return state == 1 || state == 3 || state == 4; }
    bool IsClockMaster() const;
    bool IsHeldElsewhere(VideoFrameSample* frame) const;
    uint32_t HeadFlags();
    int32_t Present(MediaFormatInterface* type, const uint8_t* data, int32_t size, Ticks time, uint32_t flags,
        VideoFrameSample* frame);
    int32_t PresentHead();
    int32_t RunQueue();
    struct Delivery {
        bool repeat = false;
        bool paused = false;
        bool uncounted = false;
        bool noOSD = false;
        bool transparent = false;
        bool flag4 = false;
    };
    ResultCode Deliver(MediaFormatInterface* type, const uint8_t* data, int32_t size, Ticks time,
        VideoFrameSample* frame, const Delivery& how);
    Delivery FrameDelivery(const VideoFrameSample* frame, bool paused, bool uncounted) const;
    void NoteSegmentTime(Ticks time, uint32_t flags);
    void LogFirstPicture(Ticks time, uint32_t flags);
    VideoFrameSample* PeekNextFrame(bool repeatableOnly) const;
    bool NeedsRepaint() const;
    void MakeColourFrame(uint32_t argb, bool managerMade);
    void UpdateOSDType();
    void RefreshWithoutFrame(Ticks time, bool paused);
    void ChainInfo(uint8_t* out8);
    void UpdatePlanarFlag();
    bool WaitUnlocked(int32_t ms);
    void TrimPool();
    void WaitForAudio();
    int32_t PausedPass();
    int32_t RunningPass();
    void RemoveQueueHead();

    Ticks stallWindowA_ = kStallWindowA;
    Ticks stallWindowB_ = kStallWindowB;
    QuellarPtr<MediaReceiverInterface> peerRenderer_;
    uint8_t secondary_ = 0;
    QuellarPtr<SystemInfoInterface> systemInfo_;
    QuellarPtr<MediaOpsInterface> mediaOps_;
    QuellarPtr<MediaTypeConstructorInterface> typeConstructor_;
    QuellarPtr<PlatformSignalInterface> signal_;
    QuellarPtr<MediaClockInterface> clock_;
    ThroughputMeter meter_;
    QuellarPtr<SimpleThreadOnThread> thread_;
    uint8_t newSegment_ = 1;
    int32_t delivered_ = 0;
    uint8_t hyper_ = 0;
    uint8_t notPlanar_ = 0;
    QuellarPtr<MediaFormatInterface> inputType_;
    QuellarPtr<MediaFormatInterface> typeSent_;
    QuellarPtr<MediaReceiverInterface> downstream_;
    QuellarPtr<MediaSampleReceiverInterface> downstreamSamples_;
    QuellarPtr<MediaOutputConnectInterface> connecting_;
    QuellarPtr<MediaTransNodeInterface> nextNode_;
    uint8_t hold_ = 0;
    uint8_t refreshRequest_ = 0;
    uint8_t refreshAndDrop_ = 0;
    int32_t troubles_ = 0;
    int32_t skipped_ = 0;
    int32_t shown_ = 0;
    int32_t queueLimit_ = 4;
    VideoTimingConstants timing_;
    int32_t state_ = 0;
    int32_t timingMode_ = VideoTimingMode::Clocked;
    uint8_t turbo_ = 0;
    QuellarPtr<DataLackStateInterface> readiness_;
    uint8_t threadless_ = 0;
    uint8_t deliveredOnce_ = 0;
    uint8_t copiedSeen_ = 0;
    uint8_t directSeen_ = 0;
    int32_t poolPeak_ = 0;
    int32_t dropDebt_ = 0;
    int32_t dropRate_ = 0;
    uint8_t overlayHold_ = 0;
    Ticks lastRefresh_ = NoMediaTime;
    Ticks lastTimedPresentation_ = NoMediaTime;
    Ticks lastArrival_ = NoMediaTime;
    Ticks flushTime_ = NoMediaTime;
    QuellarPtr<QualityManagerInterface> observer_;
    QuellarPtr<OverlayControlInterface> osd_;
    QuellarPtr<MediaReceiverInterface> osdReceiver_;
    std::vector<Frame> pool_;
    std::vector<Frame> queue_;
    Frame still_;
    uint8_t dropStillOnNextSample_ = 0;
    QuellarPtr<AudioHandlerInterface> masterAudio_;
    Ticks currentFrameTime_ = NoMediaTime;
};

} // namespace quellar
