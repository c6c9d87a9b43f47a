#pragma once

#include "kernel/event/EventSink.h"
#include "kernel/object/ClassConstantInterface.h"
#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "kernel/object/StatusInterfaces.h"
#include "kernel/stream/StreamInterfaces.h"
#include "kernel/thread/PlatformSignal.h"
#include "kernel/thread/SimpleThreadOnThread.h"
#include "media/codec/CodecInterfaces.h"
#include "media/stage/DeferredReleases.h"
#include "media/stage/OutputPath.h"
#include "media/stage/XStreamInterfaces.h"
#include "media/types/MediaOpsInterface.h"
#include "net/xstream/SplitterOutput.h"
#include "services/stream/StreamingBuffer.h"

#include <vector>

namespace quellar {

// Runs a splitter over a byte source on the worker "MediaSimpleSplitterManager": each round
// connects the outputs a Connect asked for, flushes after a seek, and reads one record while the
// run state is 2. A source that runs dry makes the round wait for the StreamingBuffer's data
// signal; the end record or damage ends every output with an end-of-stream sample and posts
// "closed" (432). A record larger than the StreamingBuffer grows it, up to the record limit.
class MediaSimpleSplitterManager final
    : public LockableObjectBase
    , public SplitterManagerInterface
    , public MediaStateInterface
    , public StreamSourceInterface
    , public StreamOriginSetterInterface
    , public StatusTextInterface
    , public FastStreamInterface
    , public MediaPositionInterface
    , public DropAdvisorTargetInterface
    , public StreamOriginInterface
    , public ClassConstantInterface
    , public EventSinkInterface
    , public ClassInfoView<"MediaSimpleSplitterManager", SplitterManagerInterface::kId>
    , private ThreadClient {
public:
    enum RunState : int32_t { Stopped = 0, Paused = 1, Running = 2, ConnectNow = 5, RunningSilent = 6, ConnectVideo = 7 };

    MediaSimpleSplitterManager();
    ~MediaSimpleSplitterManager() override;

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    ResultCode Connect(InterfaceView* nextNode) override;
    QuellarPtr<QuellarSmartArray>& GetOutputs(QuellarPtr<QuellarSmartArray>& out) override;
    ResultCode SetEventTarget(EventSinkInterface* target) override;
    QuellarPtr<XSplitterInterface>& GetSplitter(QuellarPtr<XSplitterInterface>& out) override;
    ResultCode SetStreamFilter(QuellarSmartArray* list) override;
    ResultCode SetBufferingListener(DataLackStateInterface* listener) override;
    ResultCode SetSplitter(XSplitterInterface* splitter) override;
    // Also the 525 view's.
    ResultCode SetDropAdvisor(FrameDropAdvisorInterface* advisor) override;

    ResultCode SetState(int32_t code) override;
    int32_t GetState() override;

    // 0, or the last failure of the splitters' Open (-1, -4, -28).
    ResultCode SetSource(InterfaceView* source) override;

    ResultCode SetOrigin(InterfaceView*) override { return NotImplementedStub(); }
    QuellarPtr<QuellarUString>& GetStatusText(QuellarPtr<QuellarUString>& out) override;
    int32_t IsFast() override;

    Ticks GetDuration() override;
    ResultCode SetPosition(Ticks time, int32_t direction) override;
    // Also what the 208 view answers.
    Ticks GetPosition() override;

    int64_t StreamSize();
    ResultCode StreamSeek(int64_t position);
    int64_t StreamPosition();

    QuellarPtr<>& GetOrigin(QuellarPtr<>& out) override;
    int32_t GetClassConstant() override { return 5000; }
    // Queues the event for the worker; 0.
    ResultCode HandleEvent(InterfaceView* event) override;

private:
    class DataSignalListener;
    class OutputEnd;
    using OutputList = std::vector<QuellarPtr<MediaOutputConnectInterface>>;
    // What a round leaves for after its lock: the events to post and the objects it let go of.
    struct Round {
        std::vector<QuellarPtr<>> posts;
        DeferredReleases dropped;
    };

    int32_t OnThread(SimpleThreadOnThread* thread, int32_t phase) override;
    int32_t RunRound(int32_t phase, Round& round);
    void EnsureThreadLocked();
    // Joins the worker's current round with the lock released.
    void JoinUnlocked();
    ResultCode OpenSplitterLocked(InterfaceView* source, QuellarPtr<XSplitterInterface>& splitter);
    void MakeOutputsLocked();
    bool PassesFilterLocked(InterfaceView* stream) const;
    void ConnectOutputsLocked(Round& round);
    // Maps a ReadNext result onto the round's: 1 waits for data, 0 reads again, negative ends.
    ResultCode ReadOnce(const QuellarPtr<XSplitterInterface>& splitter);
    // -28 with a full StreamingBuffer: the record cannot fit; doubles the ring up to the limit.
    ResultCode GrowBufferLocked();
    // Ends every output at once: an output's end returns only once it has been played out, and
    // no output's end may wait behind another's (the sound's last buffer behind the last picture).
    void EndStreamLocked(Round& round);
    void TakeCommandLocked(Round& round);
    template<class View>
    QuellarPtr<View> SplitterView();
    // Keeps `value` in `member`; the object it replaces is released after the lock.
    template<class T>
    ResultCode Keep(QuellarPtr<T>& member, T* value)
    {
        QuellarPtr<T> kept(value);
        {
            ObjectLock guard(lock());
            std::swap(member, kept);
        }
        return Result::Ok;
    }

    SeekableStreamAdapter<MediaSimpleSplitterManager> seekable_;
    const QuellarPtr<MediaOpsInterface> ops_;
    const QuellarPtr<PlatformSignalInterface> dataSignal_;
    const QuellarPtr<PlatformSignalInterface> sleepSignal_;
    QuellarPtr<DataSignalListener> bufferListener_;
    QuellarPtr<SimpleThreadOnThread> thread_;

    QuellarPtr<> source_;
    QuellarPtr<StreamingBufferInterface> buffer_;
    QuellarPtr<XSplitterInterface> splitter_;
    QuellarPtr<XSplitterInterface> presetSplitter_;
    QuellarPtr<QuellarSmartArray> streamFilter_;
    OutputList outputs_;
    int32_t runState_ = Stopped;
    QuellarPtr<MediaTransNodeInterface> next_;
    QuellarPtr<MediaTransNodeInterface> pendingNext_;
    bool connectPending_ = false;
    bool syncConnect_ = false;
    bool flush_ = false;
    bool fast_ = false;
    bool buffering_ = false;
    QuellarPtr<DataLackStateInterface> listener_;
    QuellarPtr<EventSinkInterface> eventTarget_;
    QuellarPtr<FrameDropAdvisorInterface> dropAdvisor_;
    std::vector<QuellarPtr<>> commands_;
    ResultCode lastConnectError_ = Result::Failed;
};

} // namespace quellar
