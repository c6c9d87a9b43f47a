/*
 * Opens, closes and watches the playback graph. A request closes what plays, stores its URL set
 * and arguments under stateLock_ and wakes the worker. The worker's next pass runs Open, which
 * opens the sources, hands the playback clock to the nodes, starts them and tells the listener how
 * it went. The same passes then report data lack and switch between playing and buffering by what
 * the buffers hold. Close is shared by the user interface and by an open that fails or is
 * cancelled.
 */
#include "mediaproc/playback/QuellarMobilePlay.h"
#include "mediaproc/playback/MobilePlaySupport.h"

namespace quellar {

using namespace mobile_play;

// ---- Opening and closing ----

ResultCode QuellarMobilePlay::OpenURLs(QuellarSmartArray* urls, InterfaceView* bookmark, InterfaceView* token,
    InterfaceView* selection)
{
    Log("CQuellarMobilePlay::OpenURLs +");
    ObjectLock guard(lock());
    // Declared outside the openLock_ scope, so the old playlist and item are released after
    // openLock_ is given up, though still under the controller lock.
    QuellarPtr<TryPlaylistInterface> previousPlaylist;
    QuellarPtr<TryPlaylistItemInterface> previousItem;
    {
        ObjectLock openGuard(openLock_);
        // Close comes first because it clears pendingSet_, the bookmark, the selection and both
        // flags, and drops the token of a running playback. Anything stored before it would be
        // lost.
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
        // A null set is queued like any other: Open then skips the sources and only clears the
        // request. Ok therefore means "queued"; a source that cannot be opened is reported later
        // by the CannotOpen event.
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

// The next URL set is chosen before anything is closed, so without one the current playback goes
// on and Failed is returned. The token and the playlist position have changed by then.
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
        // Stored a second time, because Close drops the token when it stops a running playback.
        requestToken_.Assign(token);
        pendingSet_ = std::move(next);
        opening_ = true;
        cancelled_ = false;
    }
    EnsureWorker();
    return Result::Ok;
}

// An index outside the item's sets gives null, which ends the walk through that item. With two
// sets, 0 and 1 give a set and 2 gives null.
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

// A nonzero mode tries the next URL set of the same item; mode 0 goes to the first set of the next
// item. With two sets the index runs 0, 1, 2, the call that reaches 2 returns null, and a
// following call with mode 0 starts the next item at 0. restartItem_ goes before both and is used
// up by one call.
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
    // Without a next item currentItem_ becomes null, and later calls return null too, since the
    // walk starts from the current item.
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
    // The thread is parked with kWaitForWake while playback is stopped, so an existing worker has
    // to be woken to notice a new request.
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
        // The flag is tested and the cancel set in one stateLock_ section, matching the one in
        // Open. An open thus either sees the cancel or has already cleared opening_, and then the
        // branch below closes it.
        opening = opening_;
        if (opening) {
            cancelled_ = true;
            token = std::move(requestToken_);
        }
    }
    // openLock_ is not taken for a running open: the worker holds it until the open ends, and the
    // caller would wait for the network.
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
    // Cancel goes before openLock_, since a running open keeps that lock until its sources give
    // up. Unlike StartClose, this returns only once Close has run.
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
    // Callers already hold openLock_, so it must be re-entrant.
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
            // The token is taken out before Closed is sent, so that event no longer carries it.
            ObjectLock state(stateLock_);
            dropped = std::move(requestToken_);
        }
        if (const auto cancel = QueryAs<CancelInterface>(sourceManager_))
            cancel->Cancel();
        // The running graph goes down in two steps: state 6 from the sources to the playback node,
        // then state 0 for the nodes behind the sources. The sources get state 0 last, after the
        // listener has been told.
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
    // Runs even when playback_ was already stopped: a failed or cancelled open can leave sources
    // opened without any playback having started.
    SetNodeStates({sources, bufferNode_.get(), decoder_.get(), extra.get(), playback_.get(), rendering_.get()}, 0);
    if (osd)
        osd->SetWindowParams(nullptr);
    // The references move into locals, so the objects are released after stateLock_ is given up
    // and not inside it.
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
    // With "last" and "reported" both 1, a further lack counts as already known and stays silent
    // until Open resets the flags.
    lastDataLack_ = dataLackReported_ = lastTotalDataLack_ = totalDataLackReported_ = 1;
    Log("CQuellarMobilePlay::Close -");
}

// Gives the nodes a common clock, or takes it away with null. Nodes that do not answer
// MediaClockUserInterface are skipped. The casts give the braced list a single element type.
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

// startState changes only when the bookmark carries a state; otherwise the caller's default
// stands. If the sources refuse the bookmark, the result is still Ok, so a position that cannot be
// restored does not fail the open.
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

// Takes the first source that answers PreloadingSourceInterface and ignores later ones. Without
// one, preloadingSource_ stays empty, as Close left it. sourceManager_ must be set, which Open
// checks.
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

// With buffer levels to fill, the wanted state is kept in resumeState_ and playback enters
// Buffering; CheckBuffering applies the kept state later. A bookmark in Paused thus buffers first
// and then pauses. keepResumeState stops a request for Buffering itself from overwriting the state
// to resume.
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
    // Zero makes the first reading after an open go to the listener, whatever it is.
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
        // Copied, not moved: pendingSet_ stays set until the outcome of the open is known.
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
        // This call can wait on the network. Neither the controller lock nor stateLock_ is held by
        // Open here, so StartClose can get in and cancel it.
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
            // Once opening_ is cleared here, StartClose no longer cancels but waits on openLock_
            // for the rest of the open and then closes it.
            ObjectLock state(stateLock_);
            opening_ = false;
            canceled = cancelled_;
            cancelled_ = false;
            // A cancelled open is over: the controller answers "stopped" from here on.
            if (canceled)
                dropped = std::move(pendingSet_);
        }
        // The cancel is tested before the result, so an open that succeeded just before the cancel
        // arrived is closed as well and no CannotOpen event is sent.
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
                    // The parameters are copied under stateLock_, so the call into the OSD filter
                    // is made without it.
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
            // The state object is switched off only for sources that report themselves as fast;
            // sources without the interface leave it on.
            const auto fast = QueryAs<FastStreamInterface>(sourceManager_);
            stateObject_->SetEnabled(!fast || fast->IsFast() == 0);
            SetNodeStates({extra.get(), decoder_.get(), bufferNode_.get()}, PlayState::Playing);
            StartPreloadingOrPlay(startState, false);
            SetNodeStates({extra.get()}, PlayState::PlaybackOnly);
            // Only kCannotStart fails the open at this point; other results of SetState let it go
            // on. The sources reach Playing in a second step, after this check.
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
            // A lack trigger raised while the nodes were starting is discarded, or the next pass
            // would send the fresh playback straight into buffering.
            stateObject_->TakeDataLackTrigger();
            // An end flag left over from earlier would make IsBufferReady answer "ready" with
            // empty buffers.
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
                // Without a listener nothing is sent, and pendingSet_ is left for Close to clear.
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
        // Reached on every path, so an open without a URL set clears opening_ too. It cannot wipe
        // a newer request, because OpenURLs and OpenNext store theirs under openLock_, which is
        // held here.
        ObjectLock state(stateLock_);
        pending = std::move(pendingSet_);
        bookmark = std::move(startBookmark_);
        selection = std::move(streamSelection_);
        opening_ = false;
        cancelled_ = false;
    }
    Log("CQuellarMobilePlay::Open -");
}

// Compares what the preloading source needs with what it has plus what already waits in the buffer
// stages. Returns 1 when ready. Without a preloading source both values stay 0, which counts as
// ready.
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
        // The spans are averaged over the stages, because the bitrate covers all streams together.
        // Two stages of 2 s each at 800,000 bits per second give 4000 * 800,000 / (2 * 8000) =
        // 200,000 bytes. Without a rate or span the stages' byte count is used as it is.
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
    // After the end no more data will come, so a short buffer counts as ready; otherwise buffering
    // would never finish.
    return stateObject_ && stateObject_->HasEnded() ? 1 : 0;
}

bool QuellarMobilePlay::BufferingCanEnd()
{
    // Playback starts in the pass that finds the buffers filled, not at the next check a second
    // later: a live stream's start would otherwise wait for it half the time.
    ObjectLock guard(lock());
    return GetState() == PlayState::Buffering && IsBufferReady(nullptr, nullptr) == 1;
}

int32_t QuellarMobilePlay::PassPauseMs()
{
    return GetState() == PlayState::Buffering ? kBufferingPassPauseMs : kPassPauseMs;
}

int32_t QuellarMobilePlay::CheckIntervalMs(Ticks duration)
{
    if (duration <= 0)
        return kLongestCheckMs;
    const Ticks q = duration / 25;
    if (q >= kTicksPerSecond)
        return kLongestCheckMs;
    // Multiplying by 429,496 and shifting by 32 divides by just over 10,000, turning ticks into
    // milliseconds. A duration of 10 s gives q = 4,000,000 and 399 ms, one less than the exact
    // 400. The product fits in 64 bits because q is below one second here.
    const int32_t ms = int32_t((uint64_t(q) * 429'496) >> 32);
    return ms < kShortestCheckMs ? kShortestCheckMs : ms;
}

QuellarPtr<QuellarUString> QuellarMobilePlay::NeedNowText()
{
    int32_t need = 0;
    int32_t have = 0;
    IsBufferReady(&need, &have);
    // Two integers of at most 11 characters each, the fixed text and the terminator take 36 bytes.
    char text[64];
    std::snprintf(text, sizeof text, "Need: %i, Now %i\n", need, have);
    std::u16string wide;
    AppendAscii(wide, text);
    QuellarPtr<QuellarUString> out;
    return ToUString(out, wide);
}

// Runs in each worker pass, independent of the check interval, and reports only while playing.
// Each of the two conditions has its own pair of flags, so one can change without the other being
// sent again.
void QuellarMobilePlay::ReportDataLack()
{
    const auto listener = Listener();
    const auto state = QueryAs<MediaStateInterface>(playback_);
    if (!listener || !state || state->GetState() != PlayState::Playing)
        return;
    const auto report = [&](bool total, std::atomic<uint8_t>& last, std::atomic<uint8_t>& reported, const char* label,
                            EventPtr& (MediaEventFactoryInterface::*make)(EventPtr&, uint8_t)) {
        // A negative answer says nothing about the feed, so the last reported value is kept.
        const int32_t fed = playback_->IsFed(total);
        if (fed < 0)
            return;
        const uint8_t lack = fed == 0 ? 1 : 0;
        // Only the first reading and changes are sent. After an open, the readings fed, fed, not
        // fed send "Off", nothing, "On".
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
        // Nothing is left to watch, so the thread is parked until EnsureWorker wakes it.
        result = ThreadClient::kWaitForWake;
    } else if (state == PlayState::Playing || state == PlayState::Buffering) {
        // Sources that have stopped will not fill the buffers any further, so buffering is left at
        // once. The local state keeps its old value for the rest of the pass.
        const auto sources = QueryAs<MediaStateInterface>(sourceManager_);
        if (state == PlayState::Buffering && sources && sources->GetState() == PlayState::Stopped)
            SetState(PlayState::Playing);
        if (PreloadingSource()) {
            if (state == PlayState::Playing && triggered) {
                // Stored before the switch, so the end of buffering returns to Playing and not to
                // the state of an earlier request.
                resumeState_ = PlayState::Playing;
                std::u16string text = u"Buffering Started (Playing->Buffering): ";
                Append(text, NeedNowText().get());
                LogLine(text.c_str());
                SetState(PlayState::Buffering);
                SendToListener(&MediaEventFactoryInterface::BufferingStarted);
            } else if (state == PlayState::Buffering && IsBufferReady(nullptr, nullptr) == 1) {
                // The event is built before preloading_ is cleared because it carries that flag,
                // but it is sent only after the state has changed.
                EventPtr event;
                if (factory_)
                    factory_->BufferingEnded(event, preloading_ ? 1 : 0);
                preloading_ = false;
                std::u16string text = u"Playback Started (Buffering->Playling): ";
                Append(text, NeedNowText().get());
                LogLine(text.c_str());
                SetState(resumeState_);
                // A trigger raised during buffering is out of date now; kept, it would start
                // buffering again in the next pass.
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
    // Relaxed order is enough for the id alone; no other data is published with it.
    workerThread_.store(os::CurrentThreadId(), std::memory_order_relaxed);
    {
        // openLock_ is taken without the controller lock and given up before that lock is taken
        // below. Nesting them here would reverse the lock order and could deadlock with OpenURLs.
        ObjectLock openGuard(openLock_);
        // An open of nothing still has to clear the opening flag, or the controller would
        // answer "opening" for ever.
        if (IsOpenPending())
            Open();
    }
    ReportDataLack();
    const Ticks now = services()->GetTime();
    // Taking the trigger clears it, so it must both force a decision in this pass and be handed to
    // CheckBuffering.
    const bool triggered = stateObject_ && stateObject_->TakeDataLackTrigger() != 0;
    // BufferingCanEnd stands last because it takes the controller lock and asks the buffers; a due
    // check or a trigger makes that needless.
    if (now < nextCheckTime_.load() && !triggered && !BufferingCanEnd()) {
        signal_->Wait(PassPauseMs());
        return ThreadClient::kSleep;
    }
    int32_t result;
    {
        ObjectLock guard(lock());
        result = CheckBuffering(triggered);
    }
    // No pause before parking: with kWaitForWake the thread waits for its wake-up anyway.
    if (result == ThreadClient::kSleep)
        signal_->Wait(PassPauseMs());
    return result;
}

} // namespace quellar
