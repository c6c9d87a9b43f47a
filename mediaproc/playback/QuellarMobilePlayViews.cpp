/*
 * Forwards a player's view calls to the nodes it holds and builds its status and statistics texts.
 * A call typically takes the object lock, asks one node for an interface view with QueryAs and
 * passes the arguments on; where the view is null, the method returns its own fallback value. Some
 * methods call others here with the lock already held, as Input does with SetVolume and
 * GetStatusText with the section texts, so the lock must be re-enterable on one thread.
 * SetWindowParams stores the window parameters that EnableSecondVideo later hands out.
 */
#include "mediaproc/playback/QuellarMobilePlay.h"
#include "mediaproc/playback/MobilePlaySupport.h"

namespace quellar {

using namespace mobile_play;

// ---- Other views ----

Ticks QuellarMobilePlay::GetDuration()
{
    ObjectLock guard(lock());
    if (IsOpenPending())
        return -1;
    const auto position = QueryAs<MediaPositionInterface>(sourceManager_);
    return position ? position->GetDuration() : -1;
}

// Takes no lock itself, unlike its neighbours: the whole seek is left to RunSeekAction. When Input
// calls it, the object lock is already held by that thread.
ResultCode QuellarMobilePlay::SetPosition(Ticks time, int32_t flags)
{
    QuellarPtr<SeekAction> action(
        new (std::nothrow) SeekAction(QueryAs<MediaPositionInterface>(sourceManager_).get(), time, flags));
    return RunSeekAction(action.get());
}

// The position comes from playback_, whereas the duration and the seek target go through
// sourceManager_. An open in progress isn't checked here.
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

// Offers the event to up to three takers in turn and returns the answer of the last one asked. The
// two nodes signal "not taken" differently: the router's early press answers 0, the OSD filter
// answers 1.
int32_t QuellarMobilePlay::Input(int32_t x, int32_t y, int32_t type, int32_t flags)
{
    ObjectLock guard(lock());
    const auto router = QueryAs<InputTargetInterface>(inputRouter_);
    int32_t result = 1;
    bool routed = false;
    // Only a press gets this early try at the router, marked with kRouterPressFlag. If it answers
    // 0, the OSD filter is asked next, and the router may then see the same press a second time
    // with the plain flags.
    if (type == kInputPress && router) {
        result = router->Input(x, y, kInputPress, flags | kRouterPressFlag);
        routed = result != 0;
    }
    if (!routed && osdFilter_) {
        result = osdFilter_->MapInput(x, y, type, flags);
        routed = result != 1;
    }
    // Reached when nobody has taken the event yet. Without a router the result becomes 0,
    // replacing the 1 left by an OSD filter that declined.
    if (!routed)
        result = router ? router->Input(x, y, type, flags) : 0;
    if (result == kFlushRequest)
        FlushPlayback();
    // The panel is polled after the event has been routed, so a request raised by this very event
    // is carried out in the same call. A negative value means no request; 0 is valid for both, a
    // seek to the start or silence.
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

// Null parameters are still passed on to the resizer or window and to the video handler, but they
// never replace the stored copy in windowParams_.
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
    // With a resizer, the window becomes its target and the parameters go to the resizer alone, so
    // result stays Ok even if there is no window. The target is set before the parameters, and the
    // filter node rechecks its bypass only after both.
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
    // The copy is replaced only after success, so a failed call leaves the previous parameters for
    // EnableSecondVideo. stateLock_ is taken inside the object lock and covers just the
    // assignment; code that needs both must keep that order.
    if (params && result >= 0) {
        {
            ObjectLock state(stateLock_);
            windowParams_ = *params;
        }
        const auto playback = QueryAs<MediaStateInterface>(playback_);
        // The OSD filter gets the address of the member, not the caller's pointer, so what it is
        // given doesn't depend on the lifetime of the caller's structure. When playback is stopped
        // or absent, only the stored copy changes.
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
    // The unsigned cast checks both ends at once: -1 turns into 4294967295 and is refused just
    // like 101, while 0 to 100 pass.
    if (uint32_t(volume) > 100)
        return Result::Failed;
    ObjectLock guard(lock());
    const auto view = QueryAs<VolumeInterface>(playback_);
    const ResultCode result = view ? view->SetVolume(volume) : Result::Failed;
    // The panel is told even if playback has no volume view, so it shows the requested value while
    // the caller receives Failed.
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

// Works in the order rendering, playback, filter node. Each step runs only if the one before gave
// a non-negative result, and the first failure is what the caller gets.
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

// Fills record from the first source whose statistics call returns 0. The caller must provide room
// for ReceptionStatsInterface::kValues entries, since all of them are zeroed when no source
// delivers.
ResultCode QuellarMobilePlay::GetSourceRecord(int64_t* record)
{
    if (!record)
        return Result::Failed;
    QuellarPtr<QuellarSmartArray> sources;
    GetSources(sources);
    // Stays 1 if no source offers statistics. That isn't negative, so GetStatisticsLine accepts it
    // and AppendDataPart then drops out on the zero total.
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

// While an open is pending, or without an items view, the caller gets an empty array instead of
// null and can loop over it unchecked.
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

// The capture pair acts on the decoder node; without a decoder that offers the capture view, both
// calls return Failed and change nothing.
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
    // An event without the media event view counts as type 0 and ends in the default branch. Ok is
    // returned only for the ids passed to the listener; the others, 429 included, return Failed.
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
        // The new item arrives in its own pointer because currentItem_ is still an input of the
        // call. restartItem_ is set last, once currentItem_ already refers to the replacement.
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
    // The state value is the index, so the order must follow the PlayState numbers. Values outside
    // Paused to Buffering give an empty text and never reach the array.
    static constexpr const char16_t* kNames[] = {u"", u"Paused", u"Playing", u"Holded", u"Buffering"};
    const bool named = state >= PlayState::Paused && state <= PlayState::Buffering;
    return UString::FromLiteral(out, named ? kNames[state] : u"");
}

namespace {

// The number must bring its own trailing space. The space added at the end separates this part
// from the next one, as in "125 kbps 30.0 fps ".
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
    // Adding 512 rounds to the nearest 1024 bytes: 1535 gives 1 and 1536 gives 2.
    std::snprintf(part, sizeof part, "%d ", (bytesPerSecond + 512) / 1024);
    AppendTranslatedUnit(line, part, "kbps");
}

void QuellarMobilePlay::AppendFrameRatePart(std::u16string& line, int32_t rate256)
{
    // The rate is in 1/256 frames. Adding 12, just under half a tenth (12.8), rounds the single
    // decimal: 7672 (29.97) becomes 7684, whose whole part is 30 and whose tenths are 300 - 300 =
    // 0, printed as "30.0".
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
    // Half the total is added to round the percentage: 200 of 300 gives (20000 + 150) / 300 = 67.
    // The check above also keeps the divisor from being zero.
    std::snprintf(part, sizeof part, "%" PRId64 "%% data ", (record[9] * 100 + total / 2) / total);
    AppendAscii(line, part);
}

// Each flag bit adds one part, in the fixed order 8, 4, 2, 1 whatever the combination. A part
// whose node is missing is left out without an error.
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
            // Stages that fail or offer no throughput are skipped, so the sum covers only those
            // that answered.
            if (stage && stage->GetThroughput(nullptr, &bytesPerSecond) >= 0)
                sum += bytesPerSecond;
        }
        AppendRatePart(line, sum);
    }
    if ((flags & 4) && rendering_) {
        const QuellarPtr<QuellarSmartArray> renderers = RendererObjects(true);
        // Only the first renderer counts here. If it has no rate view, the part still appears, as
        // "0.0"; with no renderers at all it is omitted.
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

// Each renderer with a rate view overwrites the value, so with several the last one's remains.
// Having no renderers isn't an error: the result is Ok with 0.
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

// Joins the section texts while holding the lock throughout, so the player's nodes can't be
// swapped between sections by code that takes the same lock. The single part pointer is reused,
// which works because Append copies each text into the line before the next call.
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
    // The casts give the braced list a single element type, which the range loop needs to deduce
    // it.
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
        // The lock covers only the pointer copy. The local reference keeps the stage alive while
        // its text is fetched, which happens outside this lock unless the caller, such as
        // GetStatusText, holds it already.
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
    // A stopped player yields just the heading with its state; the description and the handler
    // list need a running state and the string builder.
    if (state != PlayState::Stopped && strings) {
        Append(text, strings->DescribeObject(part, static_cast<QuellarMobilePlayInterface*>(this), 1).get());
        QuellarPtr<QuellarSmartArray> handlers;
        playback_->GetStreamHandlers(handlers);
        for (int32_t i = 0; i < CountOf(handlers.get()); ++i) {
            const QuellarPtr<> handler = ElementAt(handlers.get(), i);
            Append(text, strings->Indent(part, 1).get());
            AppendAscii(text, std::to_string(i).c_str());
            // A handler counts as video if it offers the video handler view, and anything else is
            // labelled audio. The first line may read "0.Video:[...]".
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
    // Without the string builder the loop never starts and only the heading is returned.
    for (int32_t i = 0; strings && i < CountOf(stages.get()); ++i) {
        const auto stage = QueryAs<FilterStageInterface>(ElementAt(stages.get(), i));
        QuellarPtr<QuellarSmartArray> chain;
        if (stage)
            stage->GetChain(chain);
        for (int32_t j = 0; j < CountOf(chain.get()); ++j) {
            const QuellarPtr<> filter = ElementAt(chain.get(), j);
            UStringPtr part;
            Append(text, strings->Indent(part, 1).get());
            // Stream index, then position in its chain, both from zero: the first filter of the
            // second stream is "1.0:".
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
            // The query is inverted: IsUnused giving 0 means the filter is in use. A filter
            // without this view gets neither mark.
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
        // A manager that yields no inner renderer still gets a line, so the output keeps one line
        // per manager.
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
    // The state is that of the player itself. When stopped or without an OSD filter, the heading
    // and line break remain, so the section is never empty.
    if (osdFilter_ && GetState() != PlayState::Stopped)
        Append(text, StatusTextOf(osdFilter_.get()).get());
    text += u"\r\n";
    return ToUString(out, text);
}

} // namespace quellar
