#pragma once

#include "kernel/event/EventManager.h"
#include "kernel/geometry/InputTargetInterface.h"
#include "kernel/lock/QuellarLock.h"
#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "kernel/thread/PlatformSignal.h"
#include "kernel/thread/SimpleThreadOnThread.h"
#include "kernel/thread/ThreadClient.h"
#include "media/buffer/BufferInterfaces.h"
#include "media/convert/ConverterInterfaces.h"
#include "media/decode/DecoderInterfaces.h"
#include "media/events/MediaEventInterfaces.h"
#include "media/events/PlaybackStateObject.h"
#include "media/filter/FilterInterfaces.h"
#include "media/filter/FilterNodeInterfaces.h"
#include "media/filter/VideoWindowParams.h"
#include "media/playback/QuellarMediaTransPlayback.h"
#include "media/playlist/TryPlaylist.h"
#include "media/quality/MediaQualityResourceManager.h"
#include "media/source/SourceInterfaces.h"
#include "media/stage/StreamingSourceInterfaces.h"
#include "mediaproc/output/RendererInterfaces.h"
#include "mediaproc/playback/PlaybackControllerInterfaces.h"
#include "services/PictureCodecInterfaces.h"
#include "services/platform/SystemInfoInterfaces.h"
#include "services/small/SmallServiceInterfaces.h"

#include <atomic>
#include <string>

namespace quellar {

class DirectScreenAccessInterface;
class MediaInterManagerInterface;
class SystemInfoUtilsInterface;

// The playback controller: owns the graph from the source URL manager to the rendering manager,
// turns the user's requests into calls on its nodes, opens on its worker thread
// "QuellarMobilePlay" so that the user interface never waits on the network, watches the buffers
// from there, and reports to its listener with the token of the request being served.
//
// Locks, always taken in this order: the controller lock, openLock_ (held by a whole open or
// close), stateLock_ (only around the fields an open and the user interface both touch). Open
// runs without the controller lock, so the user interface can ask and cancel meanwhile.
class QuellarMobilePlay final
    : public LockableObjectBase
    , public QuellarMobilePlayInterface
    , public MediaPositionInterface
    , public SeekCapabilityInterface
    , public InputTargetInterface
    , public VideoWindowInterface
    , public VolumeInterface
    , public SecondVideoInterface
    , public SourceRecordInterface
    , public SourceItemsInterface
    , public SourceParametersInterface
    , public CaptureInterface
    , public PlaybackExtensionInterface
    , public EventSinkInterface
    , public ClassInfoView<"QuellarMobilePlay", QuellarMobilePlayInterface::kId>
    , private ThreadClient {
public:
    QuellarMobilePlay();
    ~QuellarMobilePlay() override;

    bool IsComplete() const { return events_ && factory_ && sourceManager_ && playback_ && stateObject_ && signal_; }

    // Milliseconds between two buffering decisions: a 25th of the duration between 100 ms and
    // 1 s, and 1 s without a duration.
    static int32_t CheckIntervalMs(Ticks duration);
    // The parts of the statistics line: the decoders' rate (bytes per second) in kbps, the
    // rendered frame rate (1/256 frames per second) and the share of the last interval's payload
    // that arrived (left out when the sender sent nothing).
    static void AppendRatePart(std::u16string& line, int32_t bytesPerSecond);
    static void AppendFrameRatePart(std::u16string& line, int32_t rate256);
    static void AppendDataPart(std::u16string& line, const int64_t* record);

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    // Main view.
    ResultCode SetState(int32_t state) override;
    int32_t GetState() override;
    ResultCode CloseNow() override;
    ResultCode OpenURLs(QuellarSmartArray* urls, InterfaceView* bookmark, InterfaceView* token,
        InterfaceView* selection) override;
    ResultCode SetListener(EventSinkInterface* listener) override;
    ResultCode SetOSDFilter(InterfaceView* filter) override;
    ResultCode SetVideoHandlerOption(int32_t option) override;
    ResultCode GetBufferFill(int32_t* have, int32_t* need) override;
    UStringOut& GetStatusText(UStringOut& out) override;
    UStringOut& GetStatisticsLine(UStringOut& out, int32_t flags) override;
    ResultCode ReapplyWindowParams() override;
    ResultCode UpdateOSDRate() override;
    ResultCode OpenNext(InterfaceView* token, int32_t mode) override;
    ResultCode FlushPlayback() override;
    ResultCode RunSeekAction(SeekActionInterface* action) override;
    int32_t SyncAudioToVideo() override;
    ResultCode SetExtraFilter(InterfaceView* filter) override;
    ResultCode SetOSDPanel(InterfaceView* panel) override;
    ResultCode SetResizer(InterfaceView* resizer) override;
    ResultCode SetQualityManager(InterfaceView* manager) override;
    ResultCode SetSyncMode(int32_t mode) override;
    int32_t GetAdvisorValue() override;
    ResultCode StartStreaming() override;
    ArrayOut& GetVideoFilterClasses(ArrayOut& out) override;
    ArrayOut& GetAudioFilterClasses(ArrayOut& out) override;
    ArrayOut& GetVideoFilters(ArrayOut& out) override;
    ResultCode SetVideoFilters(QuellarSmartArray* filters) override;
    ResultCode SetSecondaryFilters(QuellarSmartArray* filters) override;
    ResultCode SetPostFilters(QuellarSmartArray* filters) override;
    ResultCode SetRenderingOption(InterfaceView* option) override;
    ArrayOut& GetSourceOrigins(ArrayOut& out) override;
    ArrayOut& GetSources(ArrayOut& out) override;
    ArrayOut& GetDecoderStages(ArrayOut& out) override;
    ArrayOut& GetRendererObjects(ArrayOut& out) override;
    ArrayOut& GetAllFilters(ArrayOut& out) override;
    ResultCode SetThumbnailMaker(InterfaceView* maker) override;
    ResultCode GrabThumbnail(QuellarPtr<>& out, int32_t width, int32_t height, int32_t mode) override;
    ResultCode SaveBookmark(QuellarPtr<>& out, InterfaceView* record, int32_t value) override;
    ResultCode Synchronize() override;
    int32_t GetRenderingValue(int32_t a, int32_t b) override;
    ResultCode SetSecondVideo(InterfaceView* target) override;
    ResultCode SetDecoderFallbackHandler(DecoderFallbackHandler* handler) override;
    ResultCode SetSourceFailureListener(SourceFailureListenerInterface* listener) override;
    ResultCode SetVideoColor(const uint32_t* argb, int32_t flag) override;
    ResultCode SetStallTimeouts(int32_t video, int32_t both) override;
    ResultCode SetExtraStage(InterfaceView* stage) override;
    ResultCode GetRenderedRate(int32_t* out) override;
    UStringOut& GetExtraStageText(UStringOut& out) override;
    UStringOut& GetPlaybackText(UStringOut& out) override;
    UStringOut& GetFilterText(UStringOut& out) override;
    UStringOut& GetRenderersText(UStringOut& out) override;
    UStringOut& GetOSDText(UStringOut& out) override;
    UStringOut& GetStateName(UStringOut& out, int32_t state) override;
    int32_t IsBufferReady(int32_t* need, int32_t* have) override;
    ResultCode ReportDropped() override;
    DropAdvice* PassDropQuery(DropAdvice* out) override;

    // 208.
    Ticks GetDuration() override;
    // SeekTo: a seek action on the source URL manager, run by RunSeekAction.
    ResultCode SetPosition(Ticks time, int32_t flags) override;
    Ticks GetPosition() override;
    // 209.
    int32_t CanSeek() override;
    // 372.
    int32_t Input(int32_t x, int32_t y, int32_t type, int32_t flags) override;
    // 591: SetWindowParams is the controller's Init.
    ResultCode SetWindowValue(int32_t first, int32_t second) override;
    ResultCode SetWindowParams(const VideoWindowParams* params) override;
    // 294.
    ResultCode SetVolume(int32_t volume) override;
    int32_t GetVolume() override;
    // 1083.
    ResultCode EnableSecondVideo(int32_t enable) override;
    // 230.
    ResultCode GetSourceRecord(int64_t* record) override;
    // 620.
    QuellarPtr<QuellarSmartArray>& GetItems(QuellarPtr<QuellarSmartArray>& out) override;
    // 67.
    ResultCode SetSourceParameters(int32_t minimumSize, int32_t parameterB, const int32_t* level) override;
    // 655.
    ResultCode SetCapture(InterfaceView* sink, XMuxerInterface* muxer, int32_t indexTable) override;
    ResultCode ClearCapture() override;
    // 621.
    ResultCode Extension() override { return Result::NotImplemented; }
    // 257: the graph's events, delivered by the controller's own event manager.
    ResultCode HandleEvent(InterfaceView* event) override;

private:
    using EventPtr = QuellarPtr<MediaEventInterface>;

    int32_t OnThread(SimpleThreadOnThread* thread, int32_t phase) override;

    void LinkGraph();
    // Under the controller lock and openLock_.
    void Close();
    void StartClose();
    // On the worker, under openLock_.
    void Open();
    ResultCode ApplyStartBookmark(InterfaceView* bookmark, int32_t& startState);
    void FindPreloadingSource();
    void SetClocks(MediaClockInterface* clock);
    void EnsureWorker();
    void ReportDataLack();
    // One buffering decision; under the controller lock. The worker's result.
    int32_t CheckBuffering(bool triggered);
    // True while buffering and the buffers hold what it waits for.
    bool BufferingCanEnd();
    // The worker's pause after a pass: short while buffering, so playback starts soon after the
    // buffers fill.
    int32_t PassPauseMs();
    void StartPreloadingOrPlay(int32_t state, bool keepResumeState);

    // True while an open is pending (stateLock_ taken here).
    bool IsOpenPending();
    QuellarPtr<QuellarSmartArray> SelectFirstURL();
    QuellarPtr<QuellarSmartArray> SelectNextURL(int32_t mode);
    QuellarPtr<QuellarSmartArray> URLSetOf(TryPlaylistItemInterface* item, int32_t index);

    // The listener and the request token, read by the worker without the controller lock.
    QuellarPtr<EventSinkInterface> Listener();
    QuellarPtr<> RequestToken();
    void SetRequestToken(InterfaceView* token);
    QuellarPtr<PreloadingSourceInterface> PreloadingSource();
    // A clone of the event carrying the request token goes to the listener, when one is set.
    void SendToListener(MediaEventInterface* event);
    void SendToListener(EventPtr& (MediaEventFactoryInterface::*make)(EventPtr&));

    void SetNodeStates(std::initializer_list<InterfaceView*> nodes, int32_t state);
    QuellarPtr<QuellarUString> NeedNowText();
    // The renderer objects of the rendering manager in list order; with `windowOnly` only those
    // that answer 510.
    QuellarPtr<QuellarSmartArray> RendererObjects(bool windowOnly);
    // False unless something plays and no open is pending; then the picture the video handler
    // shows (null without one) and its two aspect words (0 without them).
    bool ShownPicture(QuellarPtr<ImageSurfaceInterface>& picture, int32_t* aspect);

    QuellarPtr<SimpleThreadOnThread> worker_;
    QuellarPtr<EventManager> events_;
    VideoWindowParams windowParams_ {};
    QuellarPtr<SystemInfoUtilsInterface> systemInfo_;
    QuellarPtr<MediaEventFactoryInterface> factory_;
    std::atomic<Ticks> nextCheckTime_ {0};
    // The worker's platform thread, once it has run.
    std::atomic<int32_t> workerThread_ {0};
    QuellarPtr<DirectScreenAccessInterface> screenAccess_;
    std::atomic<int32_t> resumeState_ {PlayState::Playing};
    // The worker reports from them without a lock; opening and closing reset them.
    std::atomic<uint8_t> lastDataLack_ {1};
    std::atomic<uint8_t> dataLackReported_ {0};
    std::atomic<uint8_t> lastTotalDataLack_ {1};
    std::atomic<uint8_t> totalDataLackReported_ {0};
    QuellarPtr<TryPlaylistInterface> playlist_;
    QuellarPtr<TryPlaylistItemInterface> currentItem_;
    int32_t urlSetIndex_ = -1;
    bool restartItem_ = false;
    // Under stateLock_: the request token, the pending URL set, the open's arguments, both flags,
    // the listener, the preloading source, the window parameters and the panel objects an open
    // uses.
    QuellarPtr<> requestToken_;
    QuellarPtr<QuellarSmartArray> pendingSet_;
    QuellarPtr<> startBookmark_;
    QuellarPtr<> streamSelection_;
    QuellarLock openLock_;
    QuellarLock stateLock_;
    bool opening_ = false;
    bool cancelled_ = false;
    QuellarPtr<NotificatorInterface> notificator_;
    QuellarPtr<PlatformSignalInterface> signal_;
    QuellarPtr<> extraFilter_;
    QuellarPtr<PlaybackPanelInterface> panel_;
    QuellarPtr<OverlayControlInterface> osdFilter_;
    QuellarPtr<SmartResizerInterface> resizer_;
    QuellarPtr<QualityManagerInterface> qualityManager_;
    QuellarPtr<PlaybackStateObject> stateObject_;
    QuellarPtr<SourceURLManagerInterface> sourceManager_;
    QuellarPtr<BufferNodeInterface> bufferNode_;
    QuellarPtr<DecoderNodeInterface> decoder_;
    QuellarPtr<ConverterNodeInterface> converter_;
    QuellarPtr<PlaybackNodeInterface> playback_;
    QuellarPtr<FilterNodeInterface> filterNode_;
    QuellarPtr<> extraStage_;
    QuellarPtr<MediaStateInterface> extraStageState_;
    QuellarPtr<RenderingManagerInterface> rendering_;
    QuellarPtr<CpuMeterInterface> cpuMeter_;
    QuellarPtr<MediaInterManagerInterface> inputRouter_;
    QuellarPtr<PreloadingSourceInterface> preloadingSource_;
    std::atomic<bool> preloading_ {false};
    QuellarPtr<QuellarSmartArray> secondaryFilters_;
    QuellarPtr<QuellarSmartArray> postFilters_;
    QuellarPtr<QuellarSmartArray> userFilters_;
    std::atomic<int32_t> syncMode_ {1};
    QuellarPtr<EventSinkInterface> listener_;
    QuellarPtr<ThumbEncoderInterface> thumbnailMaker_;
    QuellarPtr<ThumbEncoderInterface> thumbEncoder_;
};

} // namespace quellar
