#pragma once

#include "kernel/meter/ThroughputMeter.h"
#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "kernel/object/StatusInterfaces.h"
#include "kernel/thread/SimpleThreadOnThread.h"
#include "media/buffer/BufferInterfaces.h"
#include "media/filter/FilterNodeInterfaces.h"
#include "media/playback/QuellarMediaTransPlayback.h"
#include "media/sample/SampleQueueInterfaces.h"
#include "media/types/MediaOpsInterface.h"

namespace quellar {

// The buffer stage of one stream: it decouples the producer's thread from decoding. Samples are
// queued and handed downstream by the stage's own worker "MediaBufferManager"; a full queue holds
// the producer up. A stream whose producer needs no buffer passes straight through. The stage
// reports to the controller when its queue runs dry and, for audio, has the playback node hold
// audio meanwhile.
//
// Both signals are auto-reset and waited on without a time limit, so every operation that may end
// a wait sets the signal: dataSignal_ wakes the worker, spaceSignal_ the producer.
class QuellarMediaBufferManager final
    : public LockableObjectBase
    , public BufferStageInterface
    , public MediaOutputConnectInterface
    , public MediaOutputTypeInterface
    , public MediaTransConnectInterface
    , public MediaStateInterface
    , public MediaReceiverExInterface
    , public FilterSourceInterface
    , public StatusTextInterface
    , public ClassInfoView<"QuellarMediaBufferManager", BufferStageInterface::kId>
    , private ThreadClient {
public:
    static constexpr int32_t kDeliverState = 2;
    static constexpr int32_t kPauseState = 1;

    QuellarMediaBufferManager();
    ~QuellarMediaBufferManager() override;

    bool IsComplete() const { return mediaOps_ && spaceSignal_ && dataSignal_; }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    // Main and receiver views.
    ResultCode SetInputType(MediaFormatInterface* type) override;
    ResultCode Receive(const uint8_t* data, int32_t size, Ticks start, uint32_t flags) override;
    ResultCode Flush() override;
    ResultCode Disconnect() override;
    ResultCode Open(MediaOutputConnectInterface* stream) override;
    ResultCode ClearQueue() override;
    ResultCode GetLevel(int32_t* count, int32_t* bytes, Ticks* span) override;
    int32_t IsEmpty() override;
    ResultCode SetPlaybackNode(InterfaceView* node) override;
    ResultCode SetDataLackCounter(InterfaceView* counter) override;
    ResultCode GetRates(int32_t* framesPerSecond256, int32_t* bitsPerSecond) override;
    ResultCode ClearQueueAgain() override { return ClearQueue(); }
    ResultCode Request4(QuellarPtr<>& outBuffer, int32_t size, Ticks* start, uint32_t* flags) override;
    ResultCode Request2(int32_t* first, int32_t* second) override;

    ResultCode ConnectOutput(MediaReceiverInterface* downstream) override;

    QuellarPtr<MediaFormatInterface>& GetOutputType(QuellarPtr<MediaFormatInterface>& out) override;
    ResultCode SetOutputType(MediaFormatInterface* type) override;
    QuellarPtr<QuellarSmartArray>& GetOutputTypes(QuellarPtr<QuellarSmartArray>& out) override;

    ResultCode Connect(InterfaceView* nextNode) override;

    // Codes other than kDeliverState make the worker discard the queue; kPauseState also waits
    // until the worker has finished a pass that began under it, so nothing queued before survives
    // and no delivery begun under the old state is still running.
    ResultCode SetState(int32_t state) override;
    int32_t GetState() override;

    ResultCode GetFilter(QuellarPtr<>& out, uint8_t* front) override;
    QuellarPtr<QuellarUString>& GetStatusText(QuellarPtr<QuellarUString>& out) override;

private:
    int32_t OnThread(SimpleThreadOnThread* thread, int32_t phase) override;

    // Under the lock.
    void AddLack(int32_t value);
    void StartWorker();
    ResultCode CreateQueue();
    // Waits, with the lock let go, until the queue is empty or gone.
    void WaitUntilDrained();
    // Pushes the sample, waiting for room while the queue is full.
    ResultCode Push(const uint8_t* data, int32_t size, Ticks start, uint32_t flags);
    // One delivery of the worker: whether a sample was taken, and the result of its delivery.
    bool DeliverFirst(ResultCode& delivered);
    void ReportAudioHold(uint8_t dry);
    QuellarPtr<MediaReceiverExInterface> DownstreamEx();

    ThroughputMeter meter_;
    QuellarPtr<MediaOutputConnectInterface> stream_;
    QuellarPtr<SampleQueueInterface> queue_;
    QuellarPtr<MediaReceiverInterface> downstream_;
    QuellarPtr<MediaFormatInterface> currentType_;
    uint8_t dryReported_ = 0;
    // Set while the worker hands a sample it took from the queue downstream, without the lock.
    bool delivering_ = false;
    // Worker passes begun. A pass reads the state and, unless it delivers, acts on it within the
    // same hold of the lock, so a pause seen counted past is one the worker has acted on.
    uint64_t passesBegun_ = 0;
    QuellarPtr<DataLackStateInterface> dataLackCounter_;
    QuellarPtr<MediaOpsInterface> mediaOps_;
    QuellarPtr<MediaTransNodeInterface> nextNode_;
    QuellarPtr<SimpleThreadOnThread> thread_;
    uint8_t isAudio_ = 0;
    uint8_t audioHeldReported_ = 0;
    QuellarPtr<PlaybackNodeInterface> playbackNode_;
    QuellarPtr<PlatformSignalInterface> spaceSignal_;
    QuellarPtr<PlatformSignalInterface> dataSignal_;
    int32_t state_ = kDeliverState;
    uint8_t direct_ = 0;
};

} // namespace quellar
