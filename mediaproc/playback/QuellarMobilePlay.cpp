/*
 * Runs one playback from source to screen: it builds a chain of nodes, links them, and turns the
 * application's calls into state changes, flushes and filter lists for those nodes. Media flows
 * from the source manager through buffer, decoder, converter, playback and filter nodes to the
 * renderers, while frame-drop advice goes back from the playback node. Two locks are shared:
 * lock() covers control calls and the graph, stateLock_ covers small fields such as the listener,
 * the request token and the pending open. Where both are held, lock() is taken first. Changes to
 * overlays, resizer or filter lists end in SetVideoFilters, which rebuilds the whole chain.
 */
#include "mediaproc/playback/QuellarMobilePlay.h"
#include "mediaproc/playback/MobilePlaySupport.h"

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
#include "services/filesettings/FileSettingsInterfaces.h"
#include "os/Primitives.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

namespace quellar {

using namespace mobile_play;

// Every interface base gets the same reference block, so a reference held through one interface
// keeps the whole object alive. Each node comes from Create and may be null, which is why later
// code tests a node or its queried view before most uses.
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
    , PlaybackExtensionInterface(ownRefBlock())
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
    // Has to follow LinkGraph, which gives the decoder a drop advisor unconditionally. This call
    // sets it again according to syncMode_, and also settles the advisor of the sources and the
    // handler mode of the playback node.
    SetSyncMode(syncMode_);
}

QuellarMobilePlay::~QuellarMobilePlay()
{
    // A connect in progress gives up, so that the close below need not wait for it.
    if (const auto cancel = QueryAs<CancelInterface>(sourceManager_))
        cancel->Cancel();
    // Closing happens in the destructor body, before any member is destroyed, so the nodes and the
    // worker still exist while the playback is taken down.
    Close();
    // A last reference dropped by the worker itself (a listener letting the controller go) must
    // not join the worker from its own thread: the collector joins it.
    if (worker_ && workerThread_.load(std::memory_order_relaxed) == os::CurrentThreadId()) {
        if (!ReleaseLater(std::move(worker_)))
            worker_ = nullptr;
    }
    // On any other thread this is where the worker is let go. It is done here and not left to
    // member destruction, so that the nodes the worker uses outlive it.
    worker_ = nullptr;
    // Returns once the manager's thread has ended: no event reaches the controller after this.
    if (events_)
        events_->SetHandler(nullptr, 1, nullptr);
}

// Wires the nodes once, at construction; SetExtraStage is the one method here that relinks part of
// the chain later. A node without the connect interface is passed over, so the rest of the chain
// is still linked.
void QuellarMobilePlay::LinkGraph()
{
    const auto connect = [](InterfaceView* node, InterfaceView* next) {
        if (const auto link = QueryAs<MediaTransConnectInterface>(node))
            link->Connect(next);
    };
    connect(sourceManager_.get(), bufferNode_.get());
    connect(bufferNode_.get(), decoder_.get());
    // Besides its normal link to the decoder, the buffer node gets a direct reference to the
    // playback node, which lies three links further on.
    if (bufferNode_)
        bufferNode_->SetPlaybackNode(playback_.get());
    connect(decoder_.get(), converter_.get());
    connect(converter_.get(), playback_.get());
    connect(playback_.get(), filterNode_.get());
    connect(filterNode_.get(), rendering_.get());

    // One state object is shared by the buffer node, which gets it as its data-lack counter, the
    // playback node and this controller. SetState and RunSeekAction write to the same object, so
    // all three work from one record.
    stateObject_ = QuellarPtr<PlaybackStateObject>(new (std::nothrow) PlaybackStateObject);
    if (bufferNode_)
        bufferNode_->SetDataLackCounter(stateObject_.get());
    if (playback_)
        playback_->SetStateObject(stateObject_.get());
    if (const auto target = QueryAs<DropAdvisorTargetInterface>(decoder_))
        target->SetDropAdvisor(QueryAs<FrameDropAdvisorInterface>(playback_).get());

    // The input router gets the nodes in stream order, without the buffer node. Null nodes are
    // left out of the list, so the router never meets an empty element.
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

// Each case casts to the exact base because, with multiple inheritance, every interface sits at
// its own address inside the object. The generic id, the media state id and 678 all lead to
// QuellarMobilePlayInterface, which derives from MediaStateInterface. An interface added to the
// class needs a case here before a query can find it.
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
    case PlaybackExtensionInterface::kId:
        return static_cast<PlaybackExtensionInterface*>(this);
    case EventSinkInterface::kId:
        return static_cast<EventSinkInterface*>(this);
    default:
        return AnswerClassInfo(id);
    }
}

// ---- Shared fields ----

QuellarPtr<EventSinkInterface> QuellarMobilePlay::Listener()
{
    // Returns a counted copy taken under the lock, so the caller can use the listener after the
    // lock is released, even if SetListener replaces it meanwhile.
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
    // Declared before the guard so that it is destroyed after it: the old token is released once
    // stateLock_ is free, and a destructor run by that release cannot execute under the lock.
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

// Both fields are read under one hold of stateLock_, so a request moving from waiting to being
// opened cannot slip between two separate checks.
bool QuellarMobilePlay::IsOpenPending()
{
    ObjectLock guard(stateLock_);
    return opening_ || pendingSet_;
}

// The listener receives a clone carrying the current request token, not the event itself, so it
// can tell which open request the event belongs to. Listener and token are copied out first, and
// HandleEvent runs without stateLock_ being held by this method. With no listener, no event or a
// failed clone, nothing is sent.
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

// Takes a factory method as a member pointer and builds the event only if someone listens. The
// other overload reads the listener again, so one removed in between is simply not called.
void QuellarMobilePlay::SendToListener(EventPtr& (MediaEventFactoryInterface::*make)(EventPtr&))
{
    if (!factory_ || !Listener())
        return;
    EventPtr event;
    (factory_.get()->*make)(event);
    SendToListener(event.get());
}

// States are set in the order of the list, and callers depend on that: RunSeekAction stops from
// the source downwards and restarts towards the source. Nodes without a state interface are
// skipped.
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
    // The lock must be re-entrant on one thread, since GetState, called below, takes it again. The
    // result starts as Failed and becomes Ok only where a branch sets it, through the change
    // helper or in the PlaybackOnly case.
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
        // The playlist, the current item and the URL set index are cleared before the close
        // starts, so the close finds nothing left to continue with. The nodes are not told to stop
        // here; StartClose takes that over.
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
        // Takes any data-lack trigger left from before, so an old shortage is not acted on in the
        // new state.
        if (stateObject_)
            stateObject_->TakeDataLackTrigger();
        // Pausing also records Playing as the state to resume to, whereas Holded and Buffering
        // leave the recorded value alone.
        if (state == PlayState::Paused || state == PlayState::Playing)
            resumeState_ = PlayState::Playing;
        const int32_t current = GetState();
        // Sources know only hold and run, while the playback node gets the exact state. Holding a
        // running playback sends 12 to the sources and 3 to the playback node; Buffering sends 13
        // and 4, so the sources keep delivering while the picture waits.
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
    // The overlay flag is raised for Holded alone; a plain pause clears it like the other states.
    if (osdFilter_)
        osdFilter_->SetOverlayFlag(state == PlayState::Holded ? 1 : 0);
    Log("CQuellarMobilePlay::SetPlayState -");
    return result;
}

// A pending open hides the playback node's own state: the answer is Opening, or Stopped once that
// open is cancelled. Only with no open pending is the node asked, and a missing node counts as
// Stopped.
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

// ---- Control ----

ResultCode QuellarMobilePlay::SetListener(EventSinkInterface* listener)
{
    // Outlives both guards, so the old listener is released after lock() and stateLock_ are free.
    // Its destructor may then call back into the controller without meeting a lock held here.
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
        // The filter is swapped under stateLock_ as well as lock(), but the inner lock is dropped
        // before the chain is rebuilt, so the node calls in SetVideoFilters do not run under it.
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
    // The two pointers change places: this method takes have before need, IsBufferReady takes need
    // before have. The return value comes from preloading_, not from the readiness that
    // IsBufferReady reports.
    IsBufferReady(need, have);
    return preloading_ ? 0 : 1;
}

ResultCode QuellarMobilePlay::ReapplyWindowParams()
{
    // The parameters are copied under the lock and applied after it is released. A source
    // rectangle without width, such as left 0 and right 0, means there is nothing to apply, and 1
    // is returned.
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
        // RendererObjects(true) lists only renderers that answered this same query, so the first
        // element has a window view. With several windows, the rotation of the first one decides.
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
    // A source that cannot seek (a live stream) would keep sending where it is: flushing the
    // pipeline for it would only lose pictures and leave the decoder without its references.
    if (const auto seekable = QueryAs<SeekCapabilityInterface>(sourceManager_); seekable && seekable->CanSeek() == 0)
        return Result::Failed;
    // Waits up to 100 times 10 ms, one second in all, for the first picture, then goes on
    // regardless. lock() stays held meanwhile, so other control calls wait too.
    for (int32_t i = 0; i < kVideoStartPolls && playback_->HasVideoStarted() == 0; ++i)
        signal_->Wait(kVideoStartPollMs);
    const auto playback = QueryAs<MediaStateInterface>(playback_);
    const int32_t previous = playback->GetState();
    InterfaceView* const extra = extraStageState_.get();
    // The whole path is put into state 6, then the three upstream nodes are paused. Only after
    // that are the playback node and the buffers emptied; data still arriving from the old
    // position would otherwise refill them.
    SetNodeStates({sourceManager_.get(), bufferNode_.get(), decoder_.get(), extra, playback_.get()}, 6);
    SetNodeStates({sourceManager_.get(), bufferNode_.get(), decoder_.get()}, PlayState::Paused);
    playback_->Flush();
    if (bufferNode_)
        bufferNode_->ClearBuffers();
    // A seek back from the end must clear the ended mark, or the playback would still count as
    // finished at the new position.
    stateObject_->SetEnded(0);
    action->Run();
    // The position is read from the sources after the action ran, since they may land elsewhere
    // than asked. A negative value means it is unknown, and the playback clock is then left as it
    // is.
    const Ticks position = QueryAs<MediaPositionInterface>(sourceManager_)->GetPosition();
    if (position >= 0) {
        if (const auto clock = QueryAs<MediaPositionInterface>(playback_))
            clock->SetPosition(position, 0);
    }
    if (panel_) {
        panel_->Reset(-1, -1);
        panel_->SetProgress(position, GetDuration());
    }
    // Resumes with the state the playback node had before the seek, so a paused playback does not
    // start running by itself. The nodes then restart from the decoder end towards the source, so
    // the receivers are running before the source feeds them.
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
    // The panel interface has no id to query for, so the pointer is cast as it stands. The caller
    // must pass a view that already is a PlaybackPanelInterface; null removes the panel from the
    // chain.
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

// Mode 1 gives the drop advisor to both sources and decoder, mode 2 to the decoder alone, and
// other modes take it from both. A fast source overrides only the handler mode: with mode 2 the
// decoder keeps its advisor while the playback node gets 4. syncMode_ keeps the mode asked for.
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
    // Works on a counted copy and does not take lock(), so Start runs without this method holding
    // either lock.
    const auto preloading = PreloadingSource();
    return preloading ? preloading->Start() : Result::Failed;
}

QuellarMobilePlay::ArrayOut& QuellarMobilePlay::GetVideoFilterClasses(ArrayOut& out)
{
    // These are fresh instances made for listing, one per implementation, and not the filters in
    // the running chain; GetVideoFilters gives the user's own list.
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
    // The caller gets a new array holding the same filters, so adding to or removing from it does
    // not alter userFilters_.
    out = Create<QuellarSmartArray>();
    if (out)
        AddAll(*out, userFilters_.get());
    return out;
}

ResultCode QuellarMobilePlay::SetVideoFilters(QuellarSmartArray* filters)
{
    ObjectLock guard(lock());
    // Other setters pass userFilters_ itself to force a rebuild. The local pointer takes hold of
    // the list before the member is overwritten, so the list survives being assigned to itself.
    QuellarPtr<QuellarSmartArray> kept(filters);
    userFilters_ = std::move(kept);
    if (filterNode_)
        filterNode_->SetSmartResizer(resizer_.get());
    // The order of this array is the order of processing. With user filters A and B and a post
    // filter P it becomes resizer stage 0, A, B, stages 1 and 2, P, the OSD filter, then the
    // panel. Overlays come last so that the resizer and the filters do not work on them.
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
        // Secondary filters are not part of the chain; the filter node gets them as a separate
        // list, before the chain itself.
        filterNode_->SetExtraFilters(secondaryFilters_.get());
        filterNode_->SetFilters(chain.get());
    }
    if (playback_)
        playback_->SetVideoSource(osdFilter_.get());
    if (qualityManager_) {
        // The resource list is built anew on each rebuild, from what the manager collects out of
        // the secondary filters plus the resizer if it is a quality resource. Resources of removed
        // filters thus drop out.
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
    // While an open is pending the source list is in flux, so an empty array is returned in its
    // place. GetSourceOrigins goes through here and is then empty as well.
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

// Collects the inner renderer of each renderer manager, leaving out managers that have none yet.
// With windowOnly set, renderers that do not draw into a window are left out too. Callers hold
// lock().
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
    // Joins the chains of all streams into one list, stream after stream, each in its own filter
    // order.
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
    ObjectLock guard(lock());
    // The page hands a view whose slot 2 makes a thumbnail as the thumbnail encoder's does.
    thumbnailMaker_ = QuellarPtr<ThumbEncoderInterface>(static_cast<ThumbEncoderInterface*>(maker));
    return Result::Ok;
}

// True means that a playback is open, not that a picture was found: picture stays null when the
// video handler offers no snapshot. GrabThumbnail therefore tests the picture as well, while
// SaveBookmark carries on without one. aspect must have room for two values.
bool QuellarMobilePlay::ShownPicture(QuellarPtr<ImageSurfaceInterface>& picture, int32_t* aspect)
{
    picture = nullptr;
    aspect[0] = aspect[1] = 0;
    if (GetState() == PlayState::Stopped || IsOpenPending())
        return false;
    QuellarPtr<VideoHandlerInterface> handler;
    if (const auto snapshot = QueryAs<VideoSnapshotInterface>(playback_->GetVideoHandler(handler))) {
        uint8_t words[8] = {};
        snapshot->GetPictureAspect(words);
        // The aspect arrives as eight raw bytes and is copied into two 32-bit integers. The copy
        // avoids reading the byte buffer through an integer pointer.
        std::memcpy(aspect, words, sizeof(words));
        QuellarPtr<> shown;
        snapshot->GetSnapshot(shown);
        picture = QueryAs<ImageSurfaceInterface>(shown);
    }
    return true;
}

ResultCode QuellarMobilePlay::GrabThumbnail(QuellarPtr<>& out, int32_t width, int32_t height, int32_t mode)
{
    out = nullptr;
    ObjectLock guard(lock());
    int32_t aspect[2];
    QuellarPtr<ImageSurfaceInterface> picture;
    if (!ShownPicture(picture, aspect) || !picture)
        return Result::Failed;
    // One unusable dimension replaces both. Asking for 320 by 0 of a 1280 by 720 picture gives
    // 1280 by 720, not a scaled 320 by 180.
    if (width <= 0 || height <= 0) {
        width = picture->GetWidth();
        height = picture->GetHeight();
    }
    // The encoder is created at the first request and kept, so its size and mode are set again for
    // each thumbnail.
    if (!thumbEncoder_)
        CreateInstance(thumbEncoder_, ThumbEncoderInterface::kId, 0);
    if (!thumbEncoder_)
        return Result::Failed;
    thumbEncoder_->SetSize(width, height, static_cast<uint32_t>(mode));
    QuellarPtr<PictureJob> thumbnail;
    out = thumbEncoder_->Encode(thumbnail, picture.get(), aspect[0], aspect[1]);
    return out ? Result::Ok : Result::Failed;
}

ResultCode QuellarMobilePlay::SaveBookmark(QuellarPtr<>& out, InterfaceView* record, int32_t value)
{
    out = nullptr;
    ObjectLock guard(lock());
    int32_t aspect[2];
    QuellarPtr<ImageSurfaceInterface> picture;
    if (!ShownPicture(picture, aspect))
        return Result::Failed;
    QuellarPtr<PictureJob> thumbnail;
    if (thumbnailMaker_ && picture)
        thumbnailMaker_->Encode(thumbnail, picture.get(), aspect[0], aspect[1]);
    QuellarPtr<FileBookmarkInterface> bookmark;
    if (const auto marks = QueryAs<BookmarkSourceInterface>(sourceManager_))
        marks->GetBookmark(bookmark, value);
    if (bookmark && thumbnail)
        bookmark->SetIcon(thumbnail.get());
    // Set before the record is looked at, so the caller has the bookmark even if filling the
    // record fails below. It is null when the sources gave none, and without a record that still
    // returns Ok.
    out = bookmark;
    if (!record)
        return Result::Ok;
    const auto info = QueryAs<FileInfoInterface>(record);
    if (!info)
        return Result::Failed;
    QuellarPtr<PictureJob> kept;
    // A thumbnail already in the record is kept; the new one only fills an empty place.
    if (!info->GetThumb(kept) && thumbnail)
        info->SetThumb(thumbnail.get());
    const auto settings = Create<FileSettingsManagerInterface>();
    if (!settings)
        return Result::Failed;
    // It answers -1 even when it filled the record.
    settings->FillInfoFromSource(info.get(), sourceManager_.get());
    return Result::Ok;
}

ResultCode QuellarMobilePlay::Synchronize()
{
    // The lock is taken and released with nothing in between: the call returns once no other
    // thread is inside a section guarded by lock().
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
    // A separate target turns the second video off in both the playback and the filter node.
    // Passing null clears the target but does not turn it on again.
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
    // The old stage is cut from the playback node before the new one is linked, so two stages
    // never feed it at once. The converter is then connected to the new stage, or straight to the
    // playback node when stage is null.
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
    // Declared outside the inner block so that the old state view is released after stateLock_ is
    // free, though still under lock().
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
    // Without an advisor the structure is returned untouched, so the caller has to fill in its
    // default advice beforehand.
    if (const auto advisor = QueryAs<FrameDropAdvisorInterface>(playback_))
        advisor->ShouldDrop(out);
    return out;
}

} // namespace quellar
