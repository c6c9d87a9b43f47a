#pragma once

#include "kernel/arith/Ticks.h"
#include "kernel/clock/ReferenceClock.h"
#include "kernel/event/EventSink.h"
#include "kernel/geometry/InputTargetInterface.h"
#include "kernel/log/StatusRequestInterface.h"
#include "kernel/object/ClassConstantInterface.h"
#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "kernel/object/StatusInterfaces.h"
#include "kernel/thread/PlatformSignal.h"
#include "kernel/thread/SimpleThreadOnThread.h"
#include "media/codec/CodecInterfaces.h"
#include "media/events/MediaEventInterfaces.h"
#include "media/source/SourceInterfaces.h"
#include "media/stage/MediaPositionInterfaces.h"
#include "media/stage/StreamingSourceInterfaces.h"
#include "media/stage/XStreamInterfaces.h"
#include "net/interfaces/StreamingHandlerInterface.h"
#include "net/streaming/StreamSelector.h"
#include "services/stream/StreamingBuffer.h"

namespace quellar {

// The source of a playback for a URL a streaming handler takes: the handler fills a
// StreamingBuffer, the header is read until an X-stream splitter knows it, then a
// MediaSimpleSplitterManager hands the streams on. The worker "MediaSimpleStreamingManager"
// pumps the handler while playing and ends the stream when no data comes. Answers the status
// request "/streamingmanager".
class SimpleStreamingManager final
    : public LockableObjectBase
    , public PreloadingSourceInterface
    , public MediaStateInterface
    , public StreamOriginInterface
    , public FastStreamInterface
    , public StatusRequestInterface
    , public StatusWarningInterface
    , public StatusTextInterface
    , public MediaPositionInterface
    , public DropAdvisorTargetInterface
    , public CancelInterface
    , public SeekCapabilityInterface
    , public EventSinkInterface
    , public SourceParametersInterface
    , public InputTargetInterface
    , public ListenerTargetInterface
    , public SourceItemsInterface
    , public ClassConstantInterface
    , public ClassInfoView<"SimpleStreamingManager", MediaSourceManagerInterface::kId>
    , private ThreadClient {
public:
    static constexpr int32_t kImplementation = 0;
    static constexpr int32_t kInitialBuffer = 0x8000;
    static constexpr int32_t kBufferGrowth = 0x8000;
    static constexpr int32_t kMinimumBuffer = 65'536;
    // A hostile bit rate would size the buffer at hundreds of megabytes.
    static constexpr int32_t kMostBuffer = 32 * 1024 * 1024;
    static constexpr int32_t kDefaultRate = 307'200;
    static constexpr int32_t kLowestRate = 30'720;
    static constexpr int32_t kHighestRate = 102'400'000;
    static constexpr Ticks kStartupStall = 50'000'000;
    static constexpr Ticks kStartupWindow = 100'000'000;
    static constexpr Ticks kStall = 100'000'000;
    static constexpr Ticks kRoundPause = 1'428'571;
    static constexpr int32_t kWaitMs = 20;
    static constexpr int32_t kSmallestLevelParameter = 384;
    static constexpr int32_t kClassConstant = 8000;
    // Run states besides the controller's.
    static constexpr int32_t kStateStopped = 0;
    static constexpr int32_t kStateReady = 1;
    static constexpr int32_t kStatePlaying = 2;
    static constexpr int32_t kStateOpening = 8;

    SimpleStreamingManager();
    ~SimpleStreamingManager() override;

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    ResultCode Connect(InterfaceView* next) override;
    QuellarPtr<QuellarSmartArray>& GetStreams(QuellarPtr<QuellarSmartArray>& out) override;
    ResultCode SetEventTarget(InterfaceView* target) override;
    ResultCode Open(const QuellarUString* url) override;
    QuellarPtr<>& GetSplitterManager(QuellarPtr<>& out) override;
    // The handler.
    QuellarPtr<>& GetSource(QuellarPtr<>& out) override;
    // The handler and the buffer.
    QuellarPtr<QuellarSmartArray>& GetSources(QuellarPtr<QuellarSmartArray>& out) override;
    ResultCode Start() override;
    int32_t HasBufferLevels() override;
    int32_t IsBufferFilled(int32_t* level, int32_t* used, int32_t low) override;
    int32_t GetBitrate() override;
    ResultCode SetBufferingListener(InterfaceView* listener) override;

    ResultCode SetState(int32_t code) override;
    int32_t GetState() override;

    QuellarPtr<>& GetOrigin(QuellarPtr<>& out) override;
    int32_t IsFast() override;

    QuellarPtr<DataBufferInterface>& HandleRequest(QuellarPtr<DataBufferInterface>& out, StatusRequest* request) override;
    QuellarPtr<QuellarSmartArray>& GetRequestPaths(QuellarPtr<QuellarSmartArray>& out) override;
    ResultCode GetWarning(QuellarPtr<QuellarUString>& out) override;
    QuellarPtr<QuellarUString>& GetStatusText(QuellarPtr<QuellarUString>& out) override;

    Ticks GetDuration() override;
    ResultCode SetPosition(Ticks time, int32_t direction) override;
    Ticks GetPosition() override;

    ResultCode SetDropAdvisor(FrameDropAdvisorInterface* advisor) override;
    ResultCode Cancel() override;
    int32_t CanSeek() override;
    ResultCode HandleEvent(InterfaceView* event) override;

    // 1 while a stream is open (the values count from the next Open), else 0. The second bound
    // concerns no buffer of this source.
    ResultCode SetSourceParameters(int32_t minimumSize, int32_t parameterB, const int32_t* level) override;
    int32_t Input(int32_t x, int32_t y, int32_t type, int32_t flags) override;
    // Handed to every handler that takes one.
    ResultCode SetListener(SourceFailureListenerInterface* listener) override;
    QuellarPtr<QuellarSmartArray>& GetItems(QuellarPtr<QuellarSmartArray>& out) override;
    int32_t GetClassConstant() override { return kClassConstant; }

    // The buffer size and levels a stream of `rate` bits per second gets; public for the tests
    // of the sizing rule.
    struct Sizing {
        int32_t size = 0;
        int32_t low = 0;
        int32_t high = 0;
        int32_t pacing = 0;
    };
    static Sizing SizeBuffer(int32_t rate, int32_t handlerMs, bool preview, bool fast, int32_t stored);

private:
    int32_t OnThread(SimpleThreadOnThread* thread, int32_t phase) override;
    // One pump of the handler; the worker's answer.
    int32_t PumpLocked();
    ResultCode FindHandlerLocked(const QuellarUString* url);
    // Copies the received bytes into the file the URL's "dump" value names, where allowed.
    void OpenDumpLocked(const QuellarUString* url);
    ResultCode ReadHeaderLocked();
    ResultCode StartSplitterLocked();
    void SizeBufferLocked(const QuellarUString* url);
    void EnsureThreadLocked();
    void PostLocked(MediaEventFactoryInterface::EventPtr event);
    QuellarPtr<XSplitterInterface> SplitterLocked();

    const QuellarPtr<PlatformSignalInterface> signal_;
    const QuellarPtr<MediaEventFactoryInterface> events_;
    const QuellarPtr<ReferenceClockInterface> clock_;
    // Handed to every handler as its client; its stream filter goes to the splitter manager.
    const QuellarPtr<StreamSelectorInterface> selector_;
    QuellarPtr<QuellarUString> url_;
    QuellarPtr<StreamingHandlerInterface> handler_;
    QuellarPtr<ReadableWaitInterface> handlerWait_;
    QuellarPtr<SplitterManagerInterface> splitterManager_;
    QuellarPtr<FrameDropAdvisorInterface> dropAdvisor_;
    QuellarPtr<StreamingBufferInterface> buffer_;
    QuellarPtr<EventSinkInterface> eventSink_;
    QuellarPtr<DataLackStateInterface> bufferingListener_;
    QuellarPtr<SourceFailureListenerInterface> listener_;
    QuellarPtr<> next_;
    QuellarPtr<WriteStreamInterface> dump_;
    QuellarPtr<SimpleThreadOnThread> thread_;
    int32_t minimumSize_ = 0;
    int32_t levelParameter_ = kSmallestLevelParameter;
    bool held_ = false;
    bool stopped_ = false;
    bool fast_ = false;
    bool ended_ = false;
    // A start-up stall ended the input and asked for the stream to be opened again: the close
    // the splitter then reports is no close of the connection, which is still open.
    bool restartAsked_ = false;
    bool waitingForData_ = true;
    int32_t lowLevel_ = 0;
    int32_t highLevel_ = 0;
    int32_t state_ = kStateStopped;
    Ticks lastWait_ = -1;
    Ticks lastData_ = -1;
    Ticks seekPosition_ = NoMediaTime;
    // The pending seek emptied the buffer (a server seek keeps the bytes).
    bool seekEmptied_ = false;
};

} // namespace quellar
