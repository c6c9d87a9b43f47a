#include "mediaproc/playback/QuellarMobilePlay.h"

#include "kernel/arith/Arithmetic.h"
#include "kernel/arith/Ticks.h"
#include "kernel/log/KernelLog.h"
#include "kernel/log/SystemInfoUtilsInterface.h"
#include "kernel/services/Create.h"
#include "kernel/text/StringFunctions.h"
#include "kernel/thread/ReleaseLater.h"
#include "media/filter/GeometryInterfaces.h"
#include "media/playback/StreamHandlerInterfaces.h"
#include "media/quality/MediaQualityResourceManager.h"
#include "media/source/SeekAction.h"
#include "media/stage/XStreamInterfaces.h"
#include "media/types/MediaOpsInterface.h"
#include "mediaproc/output/DirectScreenAccessState.h"
#include "os/Primitives.h"

#include <cinttypes>
#include <cstdio>
#include <new>
#include <string>

namespace quellar {

namespace {

constexpr int32_t kWorkerPriority = 3;
constexpr int32_t kPassPauseMs = 100;
constexpr int32_t kLongestCheckMs = 1000;
constexpr int32_t kShortestCheckMs = 100;
constexpr int32_t kVideoStartPolls = 100;
constexpr int32_t kVideoStartPollMs = 10;
// The source URL manager's answer to SetState(5) when its sources cannot start.
constexpr ResultCode kCannotStart = -31;
// The routing result with which an OSD control asks for the playback to be flushed.
constexpr int32_t kFlushRequest = 0x7FFFFC18;
constexpr int32_t kInputPress = 3;
constexpr int32_t kInputMove = 1;
constexpr int32_t kRouterPressFlag = 0x100;
constexpr int32_t kMoveNotification = 0x100;
constexpr InterfaceId kFilterObjectId = MediaInterfaceIds::MediaFilterObject;

void Append(std::u16string& text, const QuellarUString* part)
{
    if (part)
        text.append(part->text(), size_t(part->length()));
}

void AppendAscii(std::u16string& text, const char* ascii)
{
    for (; *ascii; ++ascii)
        text.push_back(char16_t(uint8_t(*ascii)));
}

QuellarPtr<QuellarUString>& ToUString(QuellarPtr<QuellarUString>& out, const std::u16string& text)
{
    return UString::FromText(out, text.data(), int32_t(text.size()));
}

void Log(const char* ascii)
{
    std::u16string text;
    AppendAscii(text, ascii);
    LogLine(text.c_str());
}

QuellarPtr<QuellarUString> StatusTextOf(InterfaceView* object)
{
    QuellarPtr<QuellarUString> text;
    if (const auto status = QueryAs<StatusTextInterface>(object))
        status->GetStatusText(text);
    return text;
}

int32_t CountOf(QuellarSmartArray* list)
{
    return list ? list->Count() : 0;
}

QuellarPtr<> ElementAt(QuellarSmartArray* list, int32_t index)
{
    QuellarPtr<> element;
    if (list)
        list->GetAt(element, index);
    return element;
}

void AddAll(QuellarSmartArray& into, QuellarSmartArray* from)
{
    for (int32_t i = 0; i < CountOf(from); ++i)
        into.Add(ElementAt(from, i).get());
}

// A new array of one new instance of each implementation of `id`, in implementation order.
QuellarPtr<QuellarSmartArray>& InstancesOf(QuellarPtr<QuellarSmartArray>& out, InterfaceId id)
{
    out = Create<QuellarSmartArray>();
    for (int32_t index = 0; out; ++index) {
        const auto made = Create<InterfaceView>(id, index);
        if (!made)
            break;
        out->Add(made.get());
    }
    return out;
}

} // namespace

QuellarMobilePlay::QuellarMobilePlay()
    : QuellarMobilePlayInterface(ownRefBlock())
    , MediaPositionInterface(ownRefBlock())
    , SeekCapabilityInterface(ownRefBlock())
    , InputTargetInterface(ownRefBlock())
    , VideoWindowInterface(ownRefBlock())
    , VolumeInterface(ownRefBlock())
    , SecondVideoInterface(ownRefBlock())
    , SourceRecordInterface(ownRefBlock())
    , SourceItemsInterface(ownRefBlock())
    , SourceParametersInterface(ownRefBlock())
    , CaptureInterface(ownRefBlock())
    , EventSinkInterface(ownRefBlock())
    , ClassInfoView(ownRefBlock())
{
    windowParams_.Zero();
    Log("Starting Mobile Play...");
    systemInfo_ = Create<SystemInfoUtilsInterface>();
    screenAccess_ = Create<DirectScreenAccessInterface>();
    notificator_ = Create<NotificatorInterface>();
    signal_ = Create<PlatformSignalInterface>();
    factory_ = Create<MediaEventFactoryInterface>();
    nextCheckTime_ = services()->GetTime();
    events_ = Create<EventManager>();
    if (events_)
        events_->SetHandler(static_cast<EventSinkInterface*>(this), 0, nullptr);
    sourceManager_ = Create<SourceURLManagerInterface>();
    bufferNode_ = Create<BufferNodeInterface>();
    decoder_ = Create<DecoderNodeInterface>();
    converter_ = Create<ConverterNodeInterface>();
    playback_ = Create<PlaybackNodeInterface>();
    filterNode_ = Create<FilterNodeInterface>();
    rendering_ = Create<RenderingManagerInterface>();
    cpuMeter_ = Create<CpuMeterInterface>();
    inputRouter_ = Create<MediaInterManagerInterface>();
    LinkGraph();
    SetSyncMode(syncMode_);
}

QuellarMobilePlay::~QuellarMobilePlay()
{
    // A connect in progress gives up, so that the close below need not wait for it.
    if (const auto cancel = QueryAs<CancelInterface>(sourceManager_))
        cancel->Cancel();
    Close();
    // A last reference dropped by the worker itself (a listener letting the controller go) must
    // not join the worker from its own thread: the collector joins it.
    if (worker_ && workerThread_.load(std::memory_order_relaxed) == os::CurrentThreadId()) {
        if (!ReleaseLater(std::move(worker_)))
            worker_ = nullptr;
    }
    worker_ = nullptr;
    // Returns once the manager's thread has ended: no event reaches the controller after this.
    if (events_)
        events_->SetHandler(nullptr, 1, nullptr);
}

void QuellarMobilePlay::LinkGraph()
{
    const auto connect = [](InterfaceView* node, InterfaceView* next) {
        if (const auto link = QueryAs<MediaTransConnectInterface>(node))
            link->Connect(next);
    };
    connect(sourceManager_.get(), bufferNode_.get());
    connect(bufferNode_.get(), decoder_.get());
    if (bufferNode_)
        bufferNode_->SetPlaybackNode(playback_.get());
    connect(decoder_.get(), converter_.get());
    connect(converter_.get(), playback_.get());
    connect(playback_.get(), filterNode_.get());
    connect(filterNode_.get(), rendering_.get());

    stateObject_ = QuellarPtr<PlaybackStateObject>(new (std::nothrow) PlaybackStateObject);
    if (bufferNode_)
        bufferNode_->SetDataLackCounter(stateObject_.get());
    if (playback_)
        playback_->SetStateObject(stateObject_.get());
    if (const auto target = QueryAs<DropAdvisorTargetInterface>(decoder_))
        target->SetDropAdvisor(QueryAs<FrameDropAdvisorInterface>(playback_).get());

    auto routed = Create<QuellarSmartArray>();
    if (routed && inputRouter_) {
        for (InterfaceView* node : {static_cast<InterfaceView*>(sourceManager_.get()),
                 static_cast<InterfaceView*>(decoder_.get()), static_cast<InterfaceView*>(converter_.get()),
                 static_cast<InterfaceView*>(playback_.get()), static_cast<InterfaceView*>(filterNode_.get()),
                 static_cast<InterfaceView*>(rendering_.get())}) {
            if (node)
                routed->Add(node);
        }
        QuellarPtr<EnumeratorInterface> nodes;
        inputRouter_->SetObjects(routed->GetEnumerator(nodes, 0).get());
    }
}

InterfaceView* QuellarMobilePlay::QueryInterface(InterfaceId id)
{
    switch (id) {
    case kAnyInterfaceId:
    case MediaStateInterface::kId:
    case 678:
    case QuellarMobilePlayInterface::kId:
        return static_cast<QuellarMobilePlayInterface*>(this);
    case MediaPositionInterface::kId:
        return static_cast<MediaPositionInterface*>(this);
    case SeekCapabilityInterface::kId:
        return static_cast<SeekCapabilityInterface*>(this);
    case InputTargetInterface::kId:
        return static_cast<InputTargetInterface*>(this);
    case VideoWindowInterface::kId:
        return static_cast<VideoWindowInterface*>(this);
    case VolumeInterface::kId:
        return static_cast<VolumeInterface*>(this);
    case SecondVideoInterface::kId:
        return static_cast<SecondVideoInterface*>(this);
    case SourceRecordInterface::kId:
        return static_cast<SourceRecordInterface*>(this);
    case SourceItemsInterface::kId:
        return static_cast<SourceItemsInterface*>(this);
    case SourceParametersInterface::kId:
        return static_cast<SourceParametersInterface*>(this);
    case CaptureInterface::kId:
        return static_cast<CaptureInterface*>(this);
    case EventSinkInterface::kId:
        return static_cast<EventSinkInterface*>(this);
    default:
        return AnswerClassInfo(id);
    }
}

// ---- Shared fields ----

QuellarPtr<EventSinkInterface> QuellarMobilePlay::Listener()
{
    ObjectLock guard(stateLock_);
    return listener_;
}

QuellarPtr<> QuellarMobilePlay::RequestToken()
{
    ObjectLock guard(stateLock_);
    return requestToken_;
}

void QuellarMobilePlay::SetRequestToken(InterfaceView* token)
{
    QuellarPtr<> previous;
    ObjectLock guard(stateLock_);
    previous = std::move(requestToken_);
    requestToken_.Assign(token);
}

QuellarPtr<PreloadingSourceInterface> QuellarMobilePlay::PreloadingSource()
{
    ObjectLock guard(stateLock_);
    return preloadingSource_;
}

bool QuellarMobilePlay::IsOpenPending()
{
    ObjectLock guard(stateLock_);
    return opening_ || pendingSet_;
}

void QuellarMobilePlay::SendToListener(MediaEventInterface* event)
{
    const auto listener = Listener();
    if (!listener || !event)
        return;
    EventPtr clone;
    event->CloneWithParam(clone, RequestToken().get());
    if (clone)
        listener->HandleEvent(clone.get());
}

void QuellarMobilePlay::SendToListener(EventPtr& (MediaEventFactoryInterface::*make)(EventPtr&))
{
    if (!factory_ || !Listener())
        return;
    EventPtr event;
    (factory_.get()->*make)(event);
    SendToListener(event.get());
}

void QuellarMobilePlay::SetNodeStates(std::initializer_list<InterfaceView*> nodes, int32_t state)
{
    for (InterfaceView* node : nodes) {
        if (const auto view = QueryAs<MediaStateInterface>(node))
            view->SetState(state);
    }
}

// ---- Play states ----

ResultCode QuellarMobilePlay::SetState(int32_t state)
{
    Log(("CQuellarMobilePlay::SetPlayState + " + std::to_string(state)).c_str());
    ObjectLock guard(lock());
    ResultCode result = Result::Failed;
    const auto sources = QueryAs<MediaStateInterface>(sourceManager_);
    const auto playback = QueryAs<MediaStateInterface>(playback_);
    const auto change = [&](int32_t sourceState, int32_t playbackState) {
        if (sources)
            sources->SetState(sourceState);
        if (playback)
            playback->SetState(playbackState);
        result = Result::Ok;
    };
    switch (state) {
    case PlayState::Stopped:
        restartItem_ = false;
        playlist_ = nullptr;
        currentItem_ = nullptr;
        urlSetIndex_ = -1;
        StartClose();
        break;
    case PlayState::Paused:
    case PlayState::Playing:
    case PlayState::Holded:
    case PlayState::Buffering: {
        if (stateObject_)
            stateObject_->TakeDataLackTrigger();
        if (state == PlayState::Paused || state == PlayState::Playing)
            resumeState_ = PlayState::Playing;
        const int32_t current = GetState();
        const bool holds = state == PlayState::Paused || state == PlayState::Holded;
        // Playing again is only for a playback that runs; the other states only when they change.
        const bool applies = state == PlayState::Playing ? current != PlayState::Stopped : current != state;
        if (applies)
            change(holds ? PlayState::HoldSources : PlayState::RunSources, state);
        EnsureWorker();
        break;
    }
    case PlayState::PlaybackOnly:
        if (playback)
            playback->SetState(state);
        result = Result::Ok;
        break;
    default:
        break;
    }
    if (stateObject_)
        stateObject_->SetState(state);
    if (screenAccess_)
        screenAccess_->SetValue(state);
    if (osdFilter_)
        osdFilter_->SetOverlayFlag(state == PlayState::Holded ? 1 : 0);
    Log("CQuellarMobilePlay::SetPlayState -");
    return result;
}

int32_t QuellarMobilePlay::GetState()
{
    ObjectLock guard(lock());
    {
        ObjectLock state(stateLock_);
        if (opening_ || pendingSet_)
            return cancelled_ ? PlayState::Stopped : PlayState::Opening;
    }
    const auto playback = QueryAs<MediaStateInterface>(playback_);
    return playback ? playback->GetState() : PlayState::Stopped;
}

// ---- Opening and closing ----

ResultCode QuellarMobilePlay::OpenURLs(QuellarSmartArray* urls, InterfaceView* bookmark, InterfaceView* token,
    InterfaceView* selection)
{
    Log("CQuellarMobilePlay::OpenURLs +");
    ObjectLock guard(lock());
    QuellarPtr<TryPlaylistInterface> previousPlaylist;
    QuellarPtr<TryPlaylistItemInterface> previousItem;
    {
        ObjectLock openGuard(openLock_);
        Close();
        SetRequestToken(token);
        restartItem_ = false;
        previousPlaylist = std::move(playlist_);
        previousItem = std::move(currentItem_);
        urlSetIndex_ = -1;
        if (urls) {
            playlist_ = Create<TryPlaylistInterface>();
            if (playlist_)
                playlist_->SetURLs(urls);
        }
        QuellarPtr<QuellarSmartArray> first = SelectFirstURL();
        {
            ObjectLock state(stateLock_);
            pendingSet_ = std::move(first);
            opening_ = true;
            cancelled_ = false;
            startBookmark_.Assign(bookmark);
            streamSelection_.Assign(selection);
        }
        EnsureWorker();
    }
    Log("CQuellarMobilePlay::OpenURLs -");
    return Result::Ok;
}

ResultCode QuellarMobilePlay::OpenNext(InterfaceView* token, int32_t mode)
{
    ObjectLock guard(lock());
    SetRequestToken(token);
    QuellarPtr<QuellarSmartArray> next = SelectNextURL(mode);
    if (!next)
        return Result::Failed;
    ObjectLock openGuard(openLock_);
    Close();
    {
        ObjectLock state(stateLock_);
        requestToken_.Assign(token);
        pendingSet_ = std::move(next);
        opening_ = true;
        cancelled_ = false;
    }
    EnsureWorker();
    return Result::Ok;
}

QuellarPtr<QuellarSmartArray> QuellarMobilePlay::URLSetOf(TryPlaylistItemInterface* item, int32_t index)
{
    if (!item)
        return {};
    QuellarPtr<QuellarSmartArray> sets;
    item->GetURLSets(sets);
    if (index < 0 || index >= CountOf(sets.get()))
        return {};
    return QueryAs<QuellarSmartArray>(ElementAt(sets.get(), index));
}

QuellarPtr<QuellarSmartArray> QuellarMobilePlay::SelectFirstURL()
{
    if (!playlist_)
        return {};
    playlist_->GetFirstItem(currentItem_);
    urlSetIndex_ = 0;
    return URLSetOf(currentItem_.get(), 0);
}

QuellarPtr<QuellarSmartArray> QuellarMobilePlay::SelectNextURL(int32_t mode)
{
    if (!playlist_)
        return {};
    if (restartItem_) {
        urlSetIndex_ = 0;
        restartItem_ = false;
        return URLSetOf(currentItem_.get(), 0);
    }
    if (mode != 0) {
        if (!currentItem_)
            return {};
        ++urlSetIndex_;
        return URLSetOf(currentItem_.get(), urlSetIndex_);
    }
    QuellarPtr<TryPlaylistItemInterface> next;
    if (currentItem_)
        playlist_->GetNextItem(next, currentItem_.get());
    currentItem_ = std::move(next);
    urlSetIndex_ = 0;
    return URLSetOf(currentItem_.get(), 0);
}

void QuellarMobilePlay::EnsureWorker()
{
    if (!worker_) {
        worker_ = Create<SimpleThreadOnThread>();
        if (!worker_)
            return;
        worker_->Start(static_cast<ThreadClient*>(this), "QuellarMobilePlay");
        worker_->SetPriority(kWorkerPriority);
    }
    worker_->Wake();
}

void QuellarMobilePlay::StartClose()
{
    Log("CQuellarMobilePlay::StartClose +");
    ObjectLock guard(lock());
    bool opening;
    QuellarPtr<> token;
    {
        ObjectLock state(stateLock_);
        opening = opening_;
        if (opening) {
            cancelled_ = true;
            token = std::move(requestToken_);
        }
    }
    if (opening) {
        // The worker's open sees the flag once the source gives up, and closes.
        if (const auto cancel = QueryAs<CancelInterface>(sourceManager_))
            cancel->Cancel();
    } else {
        ObjectLock openGuard(openLock_);
        Close();
    }
    Log("CQuellarMobilePlay::StartClose -");
}

ResultCode QuellarMobilePlay::CloseNow()
{
    Log("CQuellarMobilePlay::CloseNow +");
    ObjectLock guard(lock());
    if (const auto cancel = QueryAs<CancelInterface>(sourceManager_))
        cancel->Cancel();
    {
        ObjectLock openGuard(openLock_);
        Close();
    }
    Log("CQuellarMobilePlay::CloseNow -");
    return Result::Ok;
}

void QuellarMobilePlay::Close()
{
    Log("CQuellarMobilePlay::Close +");
    ObjectLock openGuard(openLock_);
    QuellarPtr<> dropped;
    QuellarPtr<MediaStateInterface> extra;
    QuellarPtr<OverlayControlInterface> osd;
    {
        ObjectLock state(stateLock_);
        extra = extraStageState_;
        osd = osdFilter_;
    }
    InterfaceView* const sources = sourceManager_.get();
    const auto playbackState = QueryAs<MediaStateInterface>(playback_);
    if (playbackState && playbackState->GetState() != PlayState::Stopped) {
        Log("Playback: Stopping..");
        {
            ObjectLock state(stateLock_);
            dropped = std::move(requestToken_);
        }
        if (const auto cancel = QueryAs<CancelInterface>(sourceManager_))
            cancel->Cancel();
        SetNodeStates({sources, bufferNode_.get(), decoder_.get(), extra.get(), playback_.get()}, 6);
        SetNodeStates({bufferNode_.get(), decoder_.get(), extra.get(), playback_.get(), rendering_.get()}, 0);
        if (Listener()) {
            {
                ObjectLock state(stateLock_);
                pendingSet_ = nullptr;
            }
            SendToListener(&MediaEventFactoryInterface::Closed);
        }
        SetNodeStates({sources}, 0);
        Log("Playback: Stopped");
    }
    SetNodeStates({sources, bufferNode_.get(), decoder_.get(), extra.get(), playback_.get(), rendering_.get()}, 0);
    if (osd)
        osd->SetWindowParams(nullptr);
    QuellarPtr<PreloadingSourceInterface> preloading;
    QuellarPtr<QuellarSmartArray> pending;
    QuellarPtr<> bookmark;
    QuellarPtr<> selection;
    {
        ObjectLock state(stateLock_);
        preloading = std::move(preloadingSource_);
        pending = std::move(pendingSet_);
        bookmark = std::move(startBookmark_);
        selection = std::move(streamSelection_);
        opening_ = false;
        cancelled_ = false;
    }
    SetClocks(nullptr);
    lastDataLack_ = dataLackReported_ = lastTotalDataLack_ = totalDataLackReported_ = 1;
    Log("CQuellarMobilePlay::Close -");
}

void QuellarMobilePlay::SetClocks(MediaClockInterface* clock)
{
    for (InterfaceView* node : {static_cast<InterfaceView*>(sourceManager_.get()),
             static_cast<InterfaceView*>(bufferNode_.get()), static_cast<InterfaceView*>(decoder_.get()),
             static_cast<InterfaceView*>(converter_.get()), static_cast<InterfaceView*>(playback_.get()),
             static_cast<InterfaceView*>(filterNode_.get()), static_cast<InterfaceView*>(rendering_.get())}) {
        if (const auto user = QueryAs<MediaClockUserInterface>(node))
            user->SetClock(clock);
    }
}

ResultCode QuellarMobilePlay::ApplyStartBookmark(InterfaceView* bookmark, int32_t& startState)
{
    if (const auto state = QueryAs<MediaStateInterface>(bookmark))
        startState = state->GetState();
    const auto bookmarks = QueryAs<BookmarkSourceInterface>(sourceManager_);
    const ResultCode applied = bookmarks ? bookmarks->ApplyBookmark(bookmark) : Result::Failed;
    if (applied >= 0)
        return applied;
    // What the sources cannot restore themselves is restored by seeking.
    const auto time = QueryAs<MediaPositionInterface>(bookmark);
    const auto position = QueryAs<MediaPositionInterface>(sourceManager_);
    if (time && position)
        position->SetPosition(time->GetPosition(), 0);
    return Result::Ok;
}

void QuellarMobilePlay::FindPreloadingSource()
{
    QuellarPtr<QuellarSmartArray> sources;
    sourceManager_->GetSources(sources);
    for (int32_t i = 0; i < CountOf(sources.get()); ++i) {
        auto preloading = QueryAs<PreloadingSourceInterface>(ElementAt(sources.get(), i));
        if (!preloading)
            continue;
        preloading->SetBufferingListener(stateObject_.get());
        ObjectLock state(stateLock_);
        preloadingSource_ = std::move(preloading);
        return;
    }
}

void QuellarMobilePlay::StartPreloadingOrPlay(int32_t state, bool keepResumeState)
{
    const auto preloading = PreloadingSource();
    preloading_ = preloading && preloading->HasBufferLevels() != 0;
    const auto playback = QueryAs<MediaStateInterface>(playback_);
    if (preloading_) {
        if (!keepResumeState || state != PlayState::Buffering)
            resumeState_ = state;
        Log("Buffering Started (Preloading)");
        state = PlayState::Buffering;
    }
    if (playback)
        playback->SetState(state);
}

void QuellarMobilePlay::Open()
{
    Log("CQuellarMobilePlay::Open +");
    ObjectLock openGuard(openLock_);
    lastDataLack_ = 1;
    dataLackReported_ = 0;
    lastTotalDataLack_ = 1;
    totalDataLackReported_ = 0;
    QuellarPtr<QuellarSmartArray> pending;
    QuellarPtr<> bookmark;
    QuellarPtr<> selection;
    QuellarPtr<MediaStateInterface> extra;
    QuellarPtr<OverlayControlInterface> osd;
    {
        ObjectLock state(stateLock_);
        pending = pendingSet_;
        bookmark = startBookmark_;
        selection = streamSelection_;
        extra = extraStageState_;
        osd = osdFilter_;
    }
    if (pending && sourceManager_) {
        sourceManager_->SetEventTarget(events_.get());
        int32_t startState = PlayState::Playing;
        Log("Playback: Opening file..");
        if (bufferNode_)
            bufferNode_->SetUserStreamInfo(selection.get());
        ResultCode result = sourceManager_->OpenURLs(pending.get(), RequestToken().get());
        if (result >= 0 && bookmark)
            result = ApplyStartBookmark(bookmark.get(), startState);
        FindPreloadingSource();
        bool failed = result < 0;
        if (!failed) {
            QuellarPtr<MediaClockInterface> clock;
            if (playback_)
                playback_->GetClock(clock);
            SetClocks(clock.get());
        }
        // A cancel makes the sources give up with a failure: it is a cancel all the same.
        bool canceled;
        QuellarPtr<QuellarSmartArray> dropped;
        {
            ObjectLock state(stateLock_);
            opening_ = false;
            canceled = cancelled_;
            cancelled_ = false;
            // A cancelled open is over: the controller answers "stopped" from here on.
            if (canceled)
                dropped = std::move(pendingSet_);
        }
        if (canceled) {
            Log("Playback: Opening is Canceled");
            Close();
        } else if (!failed) {
            Log("Playback: Rendering..");
            SetNodeStates({rendering_.get(), extra.get(), sourceManager_.get()}, PlayState::Paused);
            if (osd) {
                const uint32_t options = 0;
                osd->SetOptions(&options);
                VideoWindowParams params;
                {
                    ObjectLock state(stateLock_);
                    params = windowParams_;
                }
                osd->SetWindowParams(&params);
            }
            SendToListener(&MediaEventFactoryInterface::RenderingStarted);
            // Every node behind the sources runs before the sources start: a buffer stage that
            // is not delivering drops what it holds, and a stream handler that is stopped drops
            // what it gets, so the first samples would be lost.
            SetSyncMode(syncMode_);
            const auto fast = QueryAs<FastStreamInterface>(sourceManager_);
            stateObject_->SetEnabled(!fast || fast->IsFast() == 0);
            SetNodeStates({extra.get(), decoder_.get(), bufferNode_.get()}, PlayState::Playing);
            StartPreloadingOrPlay(startState, false);
            SetNodeStates({extra.get()}, PlayState::PlaybackOnly);
            if (const auto sources = QueryAs<MediaStateInterface>(sourceManager_);
                sources && sources->SetState(PlayState::PlaybackOnly) == kCannotStart) {
                result = kCannotStart;
                failed = true;
                // Nothing played: the close that follows is not the end of a playback.
                SetNodeStates({extra.get(), decoder_.get(), bufferNode_.get(), playback_.get()}, PlayState::Stopped);
            }
        }
        if (!canceled && !failed) {
            SetNodeStates({extra.get(), sourceManager_.get()}, PlayState::Playing);
            stateObject_->TakeDataLackTrigger();
            stateObject_->SetEnded(0);
            Log("Playback: Playing..");
            {
                ObjectLock state(stateLock_);
                pendingSet_ = nullptr;
            }
            if (osd)
                osd->EnableInputMapping();
            if (Listener()) {
                Log("Playback: Event: File Opened");
                SendToListener(&MediaEventFactoryInterface::SourceOpened);
            }
        } else if (!canceled) {
            bool report;
            {
                ObjectLock state(stateLock_);
                report = bool(listener_);
                if (report)
                    pendingSet_ = nullptr;
            }
            if (report) {
                if (result == kCannotStart)
                    Log("Playback: Event: Can't Open File");
                else
                    Log(("Playback: Event: Can't Open File xres=" + std::to_string(result)).c_str());
                EventPtr event;
                if (factory_)
                    factory_->CannotOpen(event, result);
                SendToListener(event.get());
            }
            Close();
        }
    }
    {
        ObjectLock state(stateLock_);
        pending = std::move(pendingSet_);
        bookmark = std::move(startBookmark_);
        selection = std::move(streamSelection_);
        opening_ = false;
        cancelled_ = false;
    }
    Log("CQuellarMobilePlay::Open -");
}

int32_t QuellarMobilePlay::IsBufferReady(int32_t* needOut, int32_t* haveOut)
{
    ObjectLock guard(lock());
    int32_t need = 0;
    int32_t have = 0;
    if (const auto preloading = PreloadingSource()) {
        preloading->IsBufferFilled(&need, &have, preloading_ ? 1 : 0);
        int64_t bytes = 0;
        Ticks span = 0;
        int32_t count = 0;
        QuellarPtr<QuellarSmartArray> streams;
        if (bufferNode_)
            bufferNode_->GetStreams(streams);
        for (int32_t i = 0; i < CountOf(streams.get()); ++i) {
            const auto stage = QueryAs<BufferStageInterface>(ElementAt(streams.get(), i));
            if (!stage)
                continue;
            int32_t stageBytes = 0;
            Ticks stageSpan = 0;
            stage->GetLevel(nullptr, &stageBytes, &stageSpan);
            bytes += stageBytes;
            span += stageSpan;
            ++count;
        }
        const int32_t rate = preloading->GetBitrate();
        int64_t extra = bytes;
        if (rate > 0 && span > 0 && count > 0)
            extra = MulDiv(TicksToMsClamped(span), rate, count * 8000);
        have = int32_t(have + extra);
    }
    if (needOut)
        *needOut = need;
    if (haveOut)
        *haveOut = have;
    if (need <= have)
        return 1;
    return stateObject_ && stateObject_->HasEnded() ? 1 : 0;
}

int32_t QuellarMobilePlay::CheckIntervalMs(Ticks duration)
{
    if (duration <= 0)
        return kLongestCheckMs;
    const Ticks q = duration / 25;
    if (q >= kTicksPerSecond)
        return kLongestCheckMs;
    const int32_t ms = int32_t((uint64_t(q) * 429'496) >> 32);
    return ms < kShortestCheckMs ? kShortestCheckMs : ms;
}

QuellarPtr<QuellarUString> QuellarMobilePlay::NeedNowText()
{
    int32_t need = 0;
    int32_t have = 0;
    IsBufferReady(&need, &have);
    char text[64];
    std::snprintf(text, sizeof text, "Need: %i, Now %i\n", need, have);
    std::u16string wide;
    AppendAscii(wide, text);
    QuellarPtr<QuellarUString> out;
    return ToUString(out, wide);
}

void QuellarMobilePlay::ReportDataLack()
{
    const auto listener = Listener();
    const auto state = QueryAs<MediaStateInterface>(playback_);
    if (!listener || !state || state->GetState() != PlayState::Playing)
        return;
    const auto report = [&](bool total, std::atomic<uint8_t>& last, std::atomic<uint8_t>& reported, const char* label,
                            EventPtr& (MediaEventFactoryInterface::*make)(EventPtr&, uint8_t)) {
        const int32_t fed = playback_->IsFed(total);
        if (fed < 0)
            return;
        const uint8_t lack = fed == 0 ? 1 : 0;
        if (last == lack && reported)
            return;
        Log((std::string(label) + (lack ? "On" : "Off")).c_str());
        last = lack;
        EventPtr event;
        if (factory_)
            (factory_.get()->*make)(event, lack);
        SendToListener(event.get());
        reported = 1;
    };
    report(false, lastDataLack_, dataLackReported_, "CQuellarMobilePlay::DataLack: ",
        &MediaEventFactoryInterface::DataLack);
    report(true, lastTotalDataLack_, totalDataLackReported_, "CQuellarMobilePlay::TotalDataLack: ",
        &MediaEventFactoryInterface::TotalDataLack);
}

int32_t QuellarMobilePlay::CheckBuffering(bool triggered)
{
    int32_t interval = kLongestCheckMs;
    int32_t result = ThreadClient::kSleep;
    const int32_t state = GetState();
    if (state == PlayState::Stopped) {
        result = ThreadClient::kWaitForWake;
    } else if (state == PlayState::Playing || state == PlayState::Buffering) {
        const auto sources = QueryAs<MediaStateInterface>(sourceManager_);
        if (state == PlayState::Buffering && sources && sources->GetState() == PlayState::Stopped)
            SetState(PlayState::Playing);
        if (PreloadingSource()) {
            if (state == PlayState::Playing && triggered) {
                resumeState_ = PlayState::Playing;
                std::u16string text = u"Buffering Started (Playing->Buffering): ";
                Append(text, NeedNowText().get());
                LogLine(text.c_str());
                SetState(PlayState::Buffering);
                SendToListener(&MediaEventFactoryInterface::BufferingStarted);
            } else if (state == PlayState::Buffering && IsBufferReady(nullptr, nullptr) == 1) {
                EventPtr event;
                if (factory_)
                    factory_->BufferingEnded(event, preloading_ ? 1 : 0);
                preloading_ = false;
                std::u16string text = u"Playback Started (Buffering->Playling): ";
                Append(text, NeedNowText().get());
                LogLine(text.c_str());
                SetState(resumeState_);
                if (stateObject_)
                    stateObject_->TakeDataLackTrigger();
                SendToListener(event.get());
            }
        }
        SendToListener(&MediaEventFactoryInterface::ProgressTick);
        const Ticks position = GetPosition();
        const Ticks duration = GetDuration();
        if (panel_)
            panel_->SetProgress(position, duration);
        interval = CheckIntervalMs(duration);
    }
    nextCheckTime_ = services()->GetTime() + Ticks(interval) * kTicksPerMs;
    return result;
}

int32_t QuellarMobilePlay::OnThread(SimpleThreadOnThread*, int32_t)
{
    workerThread_.store(os::CurrentThreadId(), std::memory_order_relaxed);
    {
        ObjectLock openGuard(openLock_);
        // An open of nothing still has to clear the opening flag, or the controller would
        // answer "opening" for ever.
        if (IsOpenPending())
            Open();
    }
    ReportDataLack();
    const Ticks now = services()->GetTime();
    const bool triggered = stateObject_ && stateObject_->TakeDataLackTrigger() != 0;
    if (now < nextCheckTime_.load() && !triggered) {
        signal_->Wait(kPassPauseMs);
        return ThreadClient::kSleep;
    }
    int32_t result;
    {
        ObjectLock guard(lock());
        result = CheckBuffering(triggered);
    }
    if (result == ThreadClient::kSleep)
        signal_->Wait(kPassPauseMs);
    return result;
}

// ---- Control ----

ResultCode QuellarMobilePlay::SetListener(EventSinkInterface* listener)
{
    QuellarPtr<EventSinkInterface> previous;
    ObjectLock guard(lock());
    ObjectLock state(stateLock_);
    previous = std::move(listener_);
    listener_.Assign(listener);
    return Result::Ok;
}

ResultCode QuellarMobilePlay::SetOSDFilter(InterfaceView* filter)
{
    ObjectLock guard(lock());
    {
        ObjectLock state(stateLock_);
        osdFilter_ = QueryAs<OverlayControlInterface>(filter);
    }
    return SetVideoFilters(userFilters_.get());
}

ResultCode QuellarMobilePlay::SetVideoHandlerOption(int32_t option)
{
    if (playback_)
        playback_->SetVideoHandlerOption(option != 0);
    return Result::Ok;
}

ResultCode QuellarMobilePlay::GetBufferFill(int32_t* have, int32_t* need)
{
    IsBufferReady(need, have);
    return preloading_ ? 0 : 1;
}

ResultCode QuellarMobilePlay::ReapplyWindowParams()
{
    VideoWindowParams params;
    {
        ObjectLock guard(lock());
        if (windowParams_.sourceRect.right - windowParams_.sourceRect.left <= 0)
            return 1;
        params = windowParams_;
    }
    return SetWindowParams(&params);
}

ResultCode QuellarMobilePlay::UpdateOSDRate()
{
    ObjectLock guard(lock());
    if (!rendering_ || !osdFilter_)
        return Result::Ok;
    const QuellarPtr<QuellarSmartArray> renderers = RendererObjects(true);
    if (CountOf(renderers.get()) > 0) {
        const auto window = QueryAs<WindowVideoOutputInterface>(ElementAt(renderers.get(), 0));
        int32_t word = 0;
        osdFilter_->UpdateOverlayWord(reinterpret_cast<const uint32_t*>(window->GetRotation(&word)));
    }
    osdFilter_->Update();
    SetVideoHandlerOption(0);
    return Result::Ok;
}

ResultCode QuellarMobilePlay::FlushPlayback()
{
    ObjectLock guard(lock());
    if (playback_)
        playback_->Flush();
    return Result::Ok;
}

ResultCode QuellarMobilePlay::RunSeekAction(SeekActionInterface* action)
{
    ObjectLock guard(lock());
    Log("SeekAction..");
    QuellarPtr<QuellarSmartArray> sources;
    if (sourceManager_)
        sourceManager_->GetSources(sources);
    if (CountOf(sources.get()) == 0 || !action || !playback_)
        return Result::Failed;
    for (int32_t i = 0; i < kVideoStartPolls && playback_->HasVideoStarted() == 0; ++i)
        signal_->Wait(kVideoStartPollMs);
    const auto playback = QueryAs<MediaStateInterface>(playback_);
    const int32_t previous = playback->GetState();
    InterfaceView* const extra = extraStageState_.get();
    SetNodeStates({sourceManager_.get(), bufferNode_.get(), decoder_.get(), extra, playback_.get()}, 6);
    SetNodeStates({sourceManager_.get(), bufferNode_.get(), decoder_.get()}, PlayState::Paused);
    playback_->Flush();
    if (bufferNode_)
        bufferNode_->ClearBuffers();
    stateObject_->SetEnded(0);
    action->Run();
    const Ticks position = QueryAs<MediaPositionInterface>(sourceManager_)->GetPosition();
    if (position >= 0) {
        if (const auto clock = QueryAs<MediaPositionInterface>(playback_))
            clock->SetPosition(position, 0);
    }
    if (panel_) {
        panel_->Reset(-1, -1);
        panel_->SetProgress(position, GetDuration());
    }
    StartPreloadingOrPlay(previous, true);
    SetNodeStates({extra, decoder_.get(), bufferNode_.get(), sourceManager_.get()}, PlayState::Playing);
    return Result::Ok;
}

int32_t QuellarMobilePlay::SyncAudioToVideo()
{
    ObjectLock guard(lock());
    return playback_ ? playback_->SyncAudioToVideo() : Result::Failed;
}

ResultCode QuellarMobilePlay::SetExtraFilter(InterfaceView* filter)
{
    ObjectLock guard(lock());
    extraFilter_.Assign(filter);
    SetVideoFilters(userFilters_.get());
    return Result::Ok;
}

ResultCode QuellarMobilePlay::SetOSDPanel(InterfaceView* panel)
{
    ObjectLock guard(lock());
    panel_ = QuellarPtr<PlaybackPanelInterface>(static_cast<PlaybackPanelInterface*>(panel));
    SetVideoFilters(userFilters_.get());
    return Result::Ok;
}

ResultCode QuellarMobilePlay::SetResizer(InterfaceView* resizer)
{
    ObjectLock guard(lock());
    resizer_ = QueryAs<SmartResizerInterface>(resizer);
    SetVideoFilters(userFilters_.get());
    return Result::Ok;
}

ResultCode QuellarMobilePlay::SetQualityManager(InterfaceView* manager)
{
    ObjectLock guard(lock());
    qualityManager_ = QueryAs<QualityManagerInterface>(manager);
    if (playback_)
        playback_->SetVideoTarget(manager);
    return Result::Ok;
}

ResultCode QuellarMobilePlay::SetSyncMode(int32_t mode)
{
    syncMode_ = mode;
    const auto advisor = QueryAs<FrameDropAdvisorInterface>(playback_);
    if (const auto target = QueryAs<DropAdvisorTargetInterface>(sourceManager_))
        target->SetDropAdvisor(mode == 1 ? advisor.get() : nullptr);
    if (const auto target = QueryAs<DropAdvisorTargetInterface>(decoder_))
        target->SetDropAdvisor(mode == 1 || mode == 2 ? advisor.get() : nullptr);
    const auto fast = QueryAs<FastStreamInterface>(sourceManager_);
    if (playback_)
        playback_->SetHandlerMode(fast && fast->IsFast() != 0 ? 4 : mode);
    return Result::Ok;
}

int32_t QuellarMobilePlay::GetAdvisorValue()
{
    ObjectLock guard(lock());
    const auto advisor = QueryAs<FrameDropAdvisorInterface>(playback_);
    return advisor ? advisor->TakeDropAlarm() : Result::Failed;
}

ResultCode QuellarMobilePlay::StartStreaming()
{
    const auto preloading = PreloadingSource();
    return preloading ? preloading->Start() : Result::Failed;
}

QuellarMobilePlay::ArrayOut& QuellarMobilePlay::GetVideoFilterClasses(ArrayOut& out)
{
    return InstancesOf(out, MediaInterfaceIds::VideoFilter);
}

QuellarMobilePlay::ArrayOut& QuellarMobilePlay::GetAudioFilterClasses(ArrayOut& out)
{
    return InstancesOf(out, MediaInterfaceIds::AudioFilter);
}

QuellarMobilePlay::ArrayOut& QuellarMobilePlay::GetVideoFilters(ArrayOut& out)
{
    out = nullptr;
    ObjectLock guard(lock());
    out = Create<QuellarSmartArray>();
    if (out)
        AddAll(*out, userFilters_.get());
    return out;
}

ResultCode QuellarMobilePlay::SetVideoFilters(QuellarSmartArray* filters)
{
    ObjectLock guard(lock());
    QuellarPtr<QuellarSmartArray> kept(filters);
    userFilters_ = std::move(kept);
    if (filterNode_)
        filterNode_->SetSmartResizer(resizer_.get());
    auto chain = Create<QuellarSmartArray>();
    if (!chain)
        return Result::Ok;
    QuellarPtr<> stage;
    if (resizer_)
        chain->Add(resizer_->GetStage0(stage).get());
    AddAll(*chain, userFilters_.get());
    if (resizer_) {
        chain->Add(resizer_->GetStage1(stage).get());
        chain->Add(resizer_->GetStage2(stage).get());
    }
    AddAll(*chain, postFilters_.get());
    if (osdFilter_) {
        if (const auto view = QueryAs<InterfaceView>(osdFilter_.get(), kFilterObjectId))
            chain->Add(view.get());
    }
    if (panel_) {
        if (const auto view = QueryAs<InterfaceView>(panel_.get(), kFilterObjectId))
            chain->Add(view.get());
    }
    if (filterNode_) {
        filterNode_->SetExtraFilters(secondaryFilters_.get());
        filterNode_->SetFilters(chain.get());
    }
    if (playback_)
        playback_->SetVideoSource(osdFilter_.get());
    if (qualityManager_) {
        auto resources = Create<QuellarSmartArray>();
        if (resources) {
            QuellarPtr<EnumeratorInterface> secondary;
            if (secondaryFilters_)
                secondaryFilters_->GetEnumerator(secondary, 0);
            qualityManager_->CollectResources(resources.get(), secondary.get());
            if (const auto own = QueryAs<QualityResourceInterface>(resizer_))
                resources->Add(own.get());
            qualityManager_->SetResources(resources.get());
        }
    }
    return Result::Ok;
}

ResultCode QuellarMobilePlay::SetSecondaryFilters(QuellarSmartArray* filters)
{
    ObjectLock guard(lock());
    secondaryFilters_ = QuellarPtr<QuellarSmartArray>(filters);
    return SetVideoFilters(userFilters_.get());
}

ResultCode QuellarMobilePlay::SetPostFilters(QuellarSmartArray* filters)
{
    ObjectLock guard(lock());
    postFilters_ = QuellarPtr<QuellarSmartArray>(filters);
    return SetVideoFilters(userFilters_.get());
}

ResultCode QuellarMobilePlay::SetRenderingOption(InterfaceView* option)
{
    ObjectLock guard(lock());
    if (rendering_)
        rendering_->SetPresetRenderer(option);
    return Result::Ok;
}

QuellarMobilePlay::ArrayOut& QuellarMobilePlay::GetSourceOrigins(ArrayOut& out)
{
    out = nullptr;
    QuellarPtr<QuellarSmartArray> sources;
    GetSources(sources);
    out = Create<QuellarSmartArray>();
    for (int32_t i = 0; out && i < CountOf(sources.get()); ++i) {
        const auto origin = QueryAs<StreamOriginInterface>(ElementAt(sources.get(), i));
        QuellarPtr<> object;
        if (origin && origin->GetOrigin(object))
            out->Add(object.get());
    }
    return out;
}

QuellarMobilePlay::ArrayOut& QuellarMobilePlay::GetSources(ArrayOut& out)
{
    out = nullptr;
    ObjectLock guard(lock());
    if (IsOpenPending() || !sourceManager_)
        return out = Create<QuellarSmartArray>();
    return sourceManager_->GetSources(out);
}

QuellarMobilePlay::ArrayOut& QuellarMobilePlay::GetDecoderStages(ArrayOut& out)
{
    out = nullptr;
    ObjectLock guard(lock());
    return decoder_ ? decoder_->GetStages(out) : out;
}

QuellarPtr<QuellarSmartArray> QuellarMobilePlay::RendererObjects(bool windowOnly)
{
    QuellarPtr<QuellarSmartArray> found = Create<QuellarSmartArray>();
    QuellarPtr<QuellarSmartArray> managers;
    if (rendering_)
        rendering_->GetRendererManagers(managers);
    for (int32_t i = 0; found && i < CountOf(managers.get()); ++i) {
        const auto manager = QueryAs<RendererManagerInterface>(ElementAt(managers.get(), i));
        QuellarPtr<> renderer;
        if (manager && manager->GetInnerRenderer(renderer) && (!windowOnly || QueryAs<WindowVideoOutputInterface>(renderer)))
            found->Add(renderer.get());
    }
    return found;
}

QuellarMobilePlay::ArrayOut& QuellarMobilePlay::GetRendererObjects(ArrayOut& out)
{
    out = nullptr;
    ObjectLock guard(lock());
    out = RendererObjects(false);
    return out;
}

QuellarMobilePlay::ArrayOut& QuellarMobilePlay::GetAllFilters(ArrayOut& out)
{
    out = nullptr;
    ObjectLock guard(lock());
    out = Create<QuellarSmartArray>();
    QuellarPtr<QuellarSmartArray> stages;
    if (filterNode_)
        filterNode_->GetStreams(stages);
    for (int32_t i = 0; out && i < CountOf(stages.get()); ++i) {
        const auto stage = QueryAs<FilterStageInterface>(ElementAt(stages.get(), i));
        QuellarPtr<QuellarSmartArray> chain;
        if (stage)
            AddAll(*out, stage->GetChain(chain).get());
    }
    return out;
}

ResultCode QuellarMobilePlay::SetThumbnailMaker(InterfaceView* maker)
{
    thumbnailMaker_.Assign(maker);
    return Result::Ok;
}

ResultCode QuellarMobilePlay::Synchronize()
{
    ObjectLock guard(lock());
    return Result::Ok;
}

int32_t QuellarMobilePlay::GetRenderingValue(int32_t, int32_t b)
{
    return rendering_ ? rendering_->CanAcceptVideo(b) : Result::Failed;
}

ResultCode QuellarMobilePlay::SetSecondVideo(InterfaceView* target)
{
    ObjectLock guard(lock());
    if (!playback_)
        return Result::Ok;
    playback_->SetSecondVideoTarget(target);
    if (target) {
        if (const auto second = QueryAs<SecondVideoInterface>(playback_))
            second->EnableSecondVideo(0);
        if (filterNode_)
            filterNode_->AllowSecondVideo(0);
    }
    return Result::Ok;
}

ResultCode QuellarMobilePlay::SetDecoderFallbackHandler(DecoderFallbackHandler* handler)
{
    return decoder_ ? decoder_->SetFallbackHandler(handler) : Result::Failed;
}

ResultCode QuellarMobilePlay::SetSourceFailureListener(SourceFailureListenerInterface* listener)
{
    return sourceManager_ ? sourceManager_->SetFailureListener(listener) : Result::Failed;
}

ResultCode QuellarMobilePlay::SetVideoColor(const uint32_t* argb, int32_t flag)
{
    ObjectLock guard(lock());
    const uint32_t colour = argb ? *argb : 0;
    return playback_ ? playback_->SetVideoColor(argb ? &colour : nullptr, flag != 0) : Result::Failed;
}

ResultCode QuellarMobilePlay::SetStallTimeouts(int32_t video, int32_t both)
{
    ObjectLock guard(lock());
    return playback_ ? playback_->SetStallTimeouts(video, both) : Result::Failed;
}

ResultCode QuellarMobilePlay::SetExtraStage(InterfaceView* stage)
{
    ObjectLock guard(lock());
    if (stage == extraStage_.get())
        return Result::Ok;
    QuellarPtr<> previous = std::move(extraStage_);
    if (const auto link = QueryAs<MediaTransConnectInterface>(previous))
        link->Connect(nullptr);
    extraStage_.Assign(stage);
    const auto converterLink = QueryAs<MediaTransConnectInterface>(converter_);
    if (stage) {
        if (converterLink)
            converterLink->Connect(stage);
        if (const auto link = QueryAs<MediaTransConnectInterface>(stage))
            link->Connect(playback_.get());
    } else if (converterLink) {
        converterLink->Connect(playback_.get());
    }
    QuellarPtr<MediaStateInterface> previousState;
    {
        ObjectLock state(stateLock_);
        previousState = std::move(extraStageState_);
        extraStageState_ = QueryAs<MediaStateInterface>(stage);
    }
    return Result::Ok;
}

ResultCode QuellarMobilePlay::ReportDropped()
{
    ObjectLock guard(lock());
    const auto advisor = QueryAs<FrameDropAdvisorInterface>(playback_);
    return advisor ? advisor->OnDropped() : Result::Failed;
}

DropAdvice* QuellarMobilePlay::PassDropQuery(DropAdvice* out)
{
    ObjectLock guard(lock());
    if (const auto advisor = QueryAs<FrameDropAdvisorInterface>(playback_))
        advisor->ShouldDrop(out);
    return out;
}

// ---- Other views ----

Ticks QuellarMobilePlay::GetDuration()
{
    ObjectLock guard(lock());
    if (IsOpenPending())
        return -1;
    const auto position = QueryAs<MediaPositionInterface>(sourceManager_);
    return position ? position->GetDuration() : -1;
}

ResultCode QuellarMobilePlay::SetPosition(Ticks time, int32_t flags)
{
    QuellarPtr<SeekAction> action(
        new (std::nothrow) SeekAction(QueryAs<MediaPositionInterface>(sourceManager_).get(), time, flags));
    return RunSeekAction(action.get());
}

Ticks QuellarMobilePlay::GetPosition()
{
    ObjectLock guard(lock());
    const auto position = QueryAs<MediaPositionInterface>(playback_);
    return position ? position->GetPosition() : -1;
}

int32_t QuellarMobilePlay::CanSeek()
{
    ObjectLock guard(lock());
    if (IsOpenPending())
        return 0;
    const auto seek = QueryAs<SeekCapabilityInterface>(sourceManager_);
    return seek ? seek->CanSeek() : 0;
}

int32_t QuellarMobilePlay::Input(int32_t x, int32_t y, int32_t type, int32_t flags)
{
    ObjectLock guard(lock());
    const auto router = QueryAs<InputTargetInterface>(inputRouter_);
    int32_t result = 1;
    bool routed = false;
    if (type == kInputPress && router) {
        result = router->Input(x, y, kInputPress, flags | kRouterPressFlag);
        routed = result != 0;
    }
    if (!routed && osdFilter_) {
        result = osdFilter_->MapInput(x, y, type, flags);
        routed = result != 1;
    }
    if (!routed)
        result = router ? router->Input(x, y, type, flags) : 0;
    if (result == kFlushRequest)
        FlushPlayback();
    if (panel_) {
        const Ticks seek = panel_->TakeSeekRequest();
        if (seek >= 0)
            SetPosition(seek, 0);
        const int32_t volume = panel_->TakeVolumeRequest();
        if (volume >= 0)
            SetVolume(volume);
    }
    if (type == kInputMove && notificator_)
        notificator_->Notify(kMoveNotification, 0);
    return result;
}

ResultCode QuellarMobilePlay::SetWindowValue(int32_t first, int32_t second)
{
    const auto window = QueryAs<VideoWindowInterface>(rendering_);
    return window ? window->SetWindowValue(first, second) : Result::Failed;
}

ResultCode QuellarMobilePlay::SetWindowParams(const VideoWindowParams* params)
{
    if (params) {
        Log(("CQuellarMobilePlay::Init + osd: " + std::to_string(params->osdMode) + " rot: "
            + std::to_string(params->rotation))
                .c_str());
    }
    ObjectLock guard(lock());
    ResultCode result = Result::Ok;
    const auto window = QueryAs<VideoWindowInterface>(rendering_);
    if (resizer_) {
        resizer_->SetWindowTarget(window.get());
        resizer_->SetWindowParams(params);
        if (filterNode_)
            filterNode_->RecheckBypass();
    } else {
        result = window ? window->SetWindowParams(params) : Result::Failed;
    }
    QuellarPtr<VideoHandlerInterface> handler;
    if (playback_ && playback_->GetVideoHandler(handler))
        handler->RequestRefresh(params);
    if (params && result >= 0) {
        {
            ObjectLock state(stateLock_);
            windowParams_ = *params;
        }
        const auto playback = QueryAs<MediaStateInterface>(playback_);
        if (osdFilter_ && playback && playback->GetState() != PlayState::Stopped) {
            osdFilter_->SetWindowParams(&windowParams_);
            UpdateOSDRate();
        }
    }
    Log("CQuellarMobilePlay::Init -");
    return result;
}

ResultCode QuellarMobilePlay::SetVolume(int32_t volume)
{
    if (uint32_t(volume) > 100)
        return Result::Failed;
    ObjectLock guard(lock());
    const auto view = QueryAs<VolumeInterface>(playback_);
    const ResultCode result = view ? view->SetVolume(volume) : Result::Failed;
    if (panel_)
        panel_->SetVolume(volume);
    return result;
}

int32_t QuellarMobilePlay::GetVolume()
{
    ObjectLock guard(lock());
    const auto view = QueryAs<VolumeInterface>(playback_);
    return view ? view->GetVolume() : -1;
}

ResultCode QuellarMobilePlay::EnableSecondVideo(int32_t enable)
{
    ObjectLock guard(lock());
    // The rendering manager's view of this id takes the second window's parameters (null: no
    // second window), not a flag: it gets the kept parameters for a non-zero flag.
    const auto window = QueryAs<SecondVideoWindowInterface>(rendering_);
    ResultCode result = window ? window->SetSecondWindowParams(enable ? &windowParams_ : nullptr) : Result::Failed;
    if (result >= 0) {
        const auto second = QueryAs<SecondVideoInterface>(playback_);
        result = second ? second->EnableSecondVideo(enable) : Result::Failed;
    }
    if (result >= 0 && filterNode_)
        result = filterNode_->AllowSecondVideo(1);
    return result;
}

ResultCode QuellarMobilePlay::GetSourceRecord(int64_t* record)
{
    if (!record)
        return Result::Failed;
    QuellarPtr<QuellarSmartArray> sources;
    GetSources(sources);
    ResultCode result = 1;
    for (int32_t i = 0; i < CountOf(sources.get()); ++i) {
        // A streaming source's splitter runs inside its splitter manager.
        const auto source = QueryAs<PreloadingSourceInterface>(ElementAt(sources.get(), i));
        QuellarPtr<> inner;
        const auto manager = source ? QueryAs<SplitterManagerInterface>(source->GetSplitterManager(inner)) : nullptr;
        QuellarPtr<XSplitterInterface> splitter;
        if (manager)
            manager->GetSplitter(splitter);
        const auto stats = QueryAs<ReceptionStatsInterface>(splitter);
        if (!stats)
            continue;
        result = stats->GetReceptionStats(record);
        if (result == 0)
            return result;
    }
    for (int32_t i = 0; i < ReceptionStatsInterface::kValues; ++i)
        record[i] = 0;
    return result;
}

QuellarPtr<QuellarSmartArray>& QuellarMobilePlay::GetItems(QuellarPtr<QuellarSmartArray>& out)
{
    out = nullptr;
    ObjectLock guard(lock());
    const auto items = QueryAs<SourceItemsInterface>(sourceManager_);
    if (IsOpenPending() || !items)
        return out = Create<QuellarSmartArray>();
    return items->GetItems(out);
}

ResultCode QuellarMobilePlay::SetSourceParameters(int32_t minimumSize, int32_t parameterB, const int32_t* level)
{
    ObjectLock guard(lock());
    const auto parameters = QueryAs<SourceParametersInterface>(sourceManager_);
    return parameters ? parameters->SetSourceParameters(minimumSize, parameterB, level) : Result::Failed;
}

ResultCode QuellarMobilePlay::SetCapture(InterfaceView* sink, XMuxerInterface* muxer, int32_t indexTable)
{
    ObjectLock guard(lock());
    const auto capture = QueryAs<CaptureInterface>(decoder_);
    return capture ? capture->SetCapture(sink, muxer, indexTable) : Result::Failed;
}

ResultCode QuellarMobilePlay::ClearCapture()
{
    ObjectLock guard(lock());
    const auto capture = QueryAs<CaptureInterface>(decoder_);
    return capture ? capture->ClearCapture() : Result::Failed;
}

// ---- Events ----

ResultCode QuellarMobilePlay::HandleEvent(InterfaceView* event)
{
    Log("CQuellarMobilePlay::SendEvent +");
    ObjectLock guard(lock());
    ResultCode result = Result::Failed;
    const auto media = QueryAs<MediaEventInterface>(event);
    switch (media ? media->GetType() : 0) {
    case 432:
    case 441:
    case 442:
        Log("CQuellarMobilePlay::ConnectionClosed");
        [[fallthrough]];
    case 426:
    case 444:
    case 448:
        SendToListener(media.get());
        result = Result::Ok;
        break;
    case 429: {
        // Only a playlist is spliced in: a source could attach any object to the event.
        // Id 429 answers with the object payload's view.
        QuellarPtr<> object;
        if (event->QueryInterface(429))
            static_cast<MediaObjectEventInterface*>(media.get())->GetPayload(object);
        const auto found = QueryAs<TryPlaylistInterface>(object);
        if (found && playlist_ && currentItem_) {
            QuellarPtr<TryPlaylistItemInterface> replaced;
            playlist_->ReplaceItem(replaced, found.get(), currentItem_.get());
            currentItem_ = std::move(replaced);
            restartItem_ = true;
        }
        break;
    }
    default:
        break;
    }
    Log("CQuellarMobilePlay::SendEvent -");
    return result;
}

// ---- Texts ----

QuellarMobilePlay::UStringOut& QuellarMobilePlay::GetStateName(UStringOut& out, int32_t state)
{
    static constexpr const char16_t* kNames[] = {u"", u"Paused", u"Playing", u"Holded", u"Buffering"};
    const bool named = state >= PlayState::Paused && state <= PlayState::Buffering;
    return UString::FromLiteral(out, named ? kNames[state] : u"");
}

namespace {

void AppendTranslatedUnit(std::u16string& line, const char* number, const char* key)
{
    AppendAscii(line, number);
    UStringPtr word;
    Append(line, Translate(word, key).get());
    line.push_back(u' ');
}

} // namespace

void QuellarMobilePlay::AppendRatePart(std::u16string& line, int32_t bytesPerSecond)
{
    char part[32];
    std::snprintf(part, sizeof part, "%d ", (bytesPerSecond + 512) / 1024);
    AppendTranslatedUnit(line, part, "kbps");
}

void QuellarMobilePlay::AppendFrameRatePart(std::u16string& line, int32_t rate256)
{
    const int32_t w = rate256 + 12;
    char part[32];
    std::snprintf(part, sizeof part, "%d.%d ", w / 256, (w * 10) / 256 - (w / 256) * 10);
    AppendTranslatedUnit(line, part, "fps");
}

void QuellarMobilePlay::AppendDataPart(std::u16string& line, const int64_t* record)
{
    // The sender's and the receiver's payload bytes of the last interval.
    const int64_t total = record[6];
    if (total <= 0)
        return;
    char part[48];
    std::snprintf(part, sizeof part, "%" PRId64 "%% data ", (record[9] * 100 + total / 2) / total);
    AppendAscii(line, part);
}

QuellarMobilePlay::UStringOut& QuellarMobilePlay::GetStatisticsLine(UStringOut& out, int32_t flags)
{
    out = nullptr;
    ObjectLock guard(lock());
    std::u16string line;
    if ((flags & 8) && decoder_) {
        QuellarPtr<QuellarSmartArray> stages;
        decoder_->GetStages(stages);
        int32_t sum = 0;
        for (int32_t i = 0; i < CountOf(stages.get()); ++i) {
            const auto stage = QueryAs<DecoderStageInterface>(ElementAt(stages.get(), i));
            int32_t bytesPerSecond = 0;
            if (stage && stage->GetThroughput(nullptr, &bytesPerSecond) >= 0)
                sum += bytesPerSecond;
        }
        AppendRatePart(line, sum);
    }
    if ((flags & 4) && rendering_) {
        const QuellarPtr<QuellarSmartArray> renderers = RendererObjects(true);
        if (CountOf(renderers.get()) > 0) {
            const auto rate = QueryAs<RateTextInterface>(ElementAt(renderers.get(), 0));
            AppendFrameRatePart(line, rate ? rate->GetRateText(nullptr) : 0);
        }
    }
    if (flags & 2) {
        int64_t record[ReceptionStatsInterface::kValues] = {};
        if (GetSourceRecord(record) >= 0)
            AppendDataPart(line, record);
    }
    if ((flags & 1) && cpuMeter_) {
        QuellarPtr<CpuLoadInterface> load;
        if (cpuMeter_->GetLoad(load)) {
            char part[32];
            std::snprintf(part, sizeof part, "%d%% cpu", load->GetPercent());
            AppendAscii(line, part);
        }
    }
    return ToUString(out, line);
}

ResultCode QuellarMobilePlay::GetRenderedRate(int32_t* out)
{
    ObjectLock guard(lock());
    if (!out)
        return Result::Failed;
    *out = 0;
    const QuellarPtr<QuellarSmartArray> renderers = RendererObjects(true);
    for (int32_t i = 0; i < CountOf(renderers.get()); ++i) {
        if (const auto rate = QueryAs<RateTextInterface>(ElementAt(renderers.get(), i)))
            *out = rate->GetRateText(nullptr);
    }
    return Result::Ok;
}

QuellarMobilePlay::UStringOut& QuellarMobilePlay::GetStatusText(UStringOut& out)
{
    out = nullptr;
    ObjectLock guard(lock());
    std::u16string text;
    if (systemInfo_) {
        UStringPtr part;
        Append(text, systemInfo_->GetSystemDynamicText(part).get());
        Append(text, systemInfo_->GetApplicationDynamicText(part).get());
        text += u"===============\r\n";
    }
    UStringPtr part;
    if (sourceManager_)
        Append(text, sourceManager_->GetStatusText(part, decoder_.get(), bufferNode_.get()).get());
    for (InterfaceView* node : {static_cast<InterfaceView*>(bufferNode_.get()),
             static_cast<InterfaceView*>(decoder_.get()), static_cast<InterfaceView*>(converter_.get())})
        Append(text, StatusTextOf(node).get());
    Append(text, GetExtraStageText(part).get());
    Append(text, GetPlaybackText(part).get());
    Append(text, GetFilterText(part).get());
    Append(text, GetRenderersText(part).get());
    Append(text, GetOSDText(part).get());
    return ToUString(out, text);
}

QuellarMobilePlay::UStringOut& QuellarMobilePlay::GetExtraStageText(UStringOut& out)
{
    QuellarPtr<> stage;
    {
        ObjectLock guard(lock());
        stage = extraStage_;
    }
    out = StatusTextOf(stage.get());
    return out ? out : UString::Empty(out);
}

QuellarMobilePlay::UStringOut& QuellarMobilePlay::GetPlaybackText(UStringOut& out)
{
    out = nullptr;
    ObjectLock guard(lock());
    if (!playback_)
        return UString::Empty(out);
    const int32_t state = QueryAs<MediaStateInterface>(playback_)->GetState();
    std::u16string text = u"Playback Manager:";
    UStringPtr part;
    Append(text, GetStateName(part, state).get());
    text += u"\r\n";
    const auto strings = Create<StringConstructorInterface>();
    if (state != PlayState::Stopped && strings) {
        Append(text, strings->DescribeObject(part, static_cast<QuellarMobilePlayInterface*>(this), 1).get());
        QuellarPtr<QuellarSmartArray> handlers;
        playback_->GetStreamHandlers(handlers);
        for (int32_t i = 0; i < CountOf(handlers.get()); ++i) {
            const QuellarPtr<> handler = ElementAt(handlers.get(), i);
            Append(text, strings->Indent(part, 1).get());
            AppendAscii(text, std::to_string(i).c_str());
            text += QueryAs<VideoHandlerInterface>(handler) ? u".Video:" : u".Audio:";
            if (const auto status = StatusTextOf(handler.get())) {
                text += u"[";
                Append(text, status.get());
                text += u"]";
            }
            text += u"\r\n";
        }
    }
    return ToUString(out, text);
}

QuellarMobilePlay::UStringOut& QuellarMobilePlay::GetFilterText(UStringOut& out)
{
    out = nullptr;
    ObjectLock guard(lock());
    if (!filterNode_)
        return UString::Empty(out);
    std::u16string text = u"Filter Managers:\r\n";
    const auto strings = Create<StringConstructorInterface>();
    const auto ops = Create<MediaOpsInterface>();
    QuellarPtr<QuellarSmartArray> stages;
    filterNode_->GetStreams(stages);
    for (int32_t i = 0; strings && i < CountOf(stages.get()); ++i) {
        const auto stage = QueryAs<FilterStageInterface>(ElementAt(stages.get(), i));
        QuellarPtr<QuellarSmartArray> chain;
        if (stage)
            stage->GetChain(chain);
        for (int32_t j = 0; j < CountOf(chain.get()); ++j) {
            const QuellarPtr<> filter = ElementAt(chain.get(), j);
            UStringPtr part;
            Append(text, strings->Indent(part, 1).get());
            AppendAscii(text, (std::to_string(i) + "." + std::to_string(j) + ":").c_str());
            Append(text, strings->DescribeObject(part, filter.get(), 1).get());
            QuellarPtr<MediaFormatInterface> type;
            if (const auto output = QueryAs<MediaOutputTypeInterface>(filter))
                output->GetOutputType(type);
            if (type && ops) {
                text += u"[";
                Append(text, ops->Describe(part, type.get()).get());
                text += u"]";
            }
            if (const auto usage = QueryAs<FilterUsageInterface>(filter))
                text += usage->IsUnused(0, 0) == 0 ? u" - USED" : u" - not used";
            text += u"\r\n";
        }
    }
    return ToUString(out, text);
}

QuellarMobilePlay::UStringOut& QuellarMobilePlay::GetRenderersText(UStringOut& out)
{
    out = nullptr;
    ObjectLock guard(lock());
    if (!rendering_)
        return UString::Empty(out);
    std::u16string text = u"Renderers: ";
    UStringPtr part;
    const auto state = QueryAs<MediaStateInterface>(rendering_);
    Append(text, GetStateName(part, state ? state->GetState() : 0).get());
    text += u"\r\n";
    const auto strings = Create<StringConstructorInterface>();
    QuellarPtr<QuellarSmartArray> managers;
    rendering_->GetRendererManagers(managers);
    for (int32_t i = 0; strings && i < CountOf(managers.get()); ++i) {
        const auto manager = QueryAs<RendererManagerInterface>(ElementAt(managers.get(), i));
        QuellarPtr<> renderer;
        if (manager && manager->GetInnerRenderer(renderer))
            Append(text, strings->DescribeObject(part, renderer.get(), 1).get());
        else
            text += u"Blinded Hollow";
        text += u"\r\n";
    }
    return ToUString(out, text);
}

QuellarMobilePlay::UStringOut& QuellarMobilePlay::GetOSDText(UStringOut& out)
{
    out = nullptr;
    ObjectLock guard(lock());
    std::u16string text = u"OSD: ";
    if (osdFilter_ && GetState() != PlayState::Stopped)
        Append(text, StatusTextOf(osdFilter_.get()).get());
    text += u"\r\n";
    return ToUString(out, text);
}

} // namespace quellar
