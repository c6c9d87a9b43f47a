/*
 * Takes one incoming stream from its URL to a splitter: Open finds a handler that accepts the URL,
 * connects it, reads the header into a buffer and hands that buffer to a splitter manager. A
 * worker thread then runs PumpLocked while the state is playing, letting the handler fill the
 * buffer and watching for stalls. The object's lock guards the fields, but the handler's Connect
 * and Step run with it released, so fields must be checked again afterwards.
 * SetState(kStateStopped) takes the whole chain apart, and Open begins with it.
 */
#include "net/streaming/SimpleStreamingManager.h"

#include "kernel/arith/Arithmetic.h"
#include "kernel/services/Create.h"
#include "kernel/services/LoggerInterface.h"
#include "kernel/text/StringFunctions.h"
#include "media/stage/OutputPath.h"
#include "net/common/StatusDocument.h"
#include "net/http/HttpText.h"
#include "net/http/HttpUrl.h"
#include "net/interfaces/HttpSeekStreamInterface.h"
#include "net/streaming/StreamDump.h"
#include "services/url/InetURL.h"
#include "services/xml/XMLInterfaces.h"

#include <algorithm>
#include <new>
#include <string>

namespace quellar {

using namespace http;

namespace {

constexpr std::u16string_view kStatusPath = u"/streamingmanager";
// Turns milliseconds times bits per second into bytes: 8 bits times 1,000 ms. For example, 2,000
// ms at 1,000,000 bits per second are 250,000 bytes.
constexpr int32_t kMsPerRateUnit = 8'000;
// States of the buffering listener that PumpLocked acts on: the first switches the buffer's pacing
// on, the second resets its totals.
constexpr int32_t kListenerHoldsBuffer = 2;
constexpr int32_t kListenerResetsTotals = 4;
// The event type that HandleEvent holds back after a restart was asked for, or replaces once the
// stream has ended.
constexpr int32_t kClosedEvent = 432;

void LogLine(std::u16string_view line)
{
    const QuellarPtr<LoggerInterface> logger = Create<LoggerInterface>();
    if (!logger || logger->IsDisabled() != 0)
        return;
    if (const UStringPtr text = Make(line))
        logger->Log(text.get());
}

// The URL as a log may show it: without the user's password.
std::u16string ForLog(const QuellarUString* url)
{
    UStringPtr shown;
    InetURL::FormatForLog(shown, url);
    return std::u16string(View(shown.get()));
}

std::u16string ClassNameOf(InterfaceView* object)
{
    // An object without class information, or without a name in it, gives an empty string.
    const auto info = QueryAs<ClassInfoInterface>(object);
    return info && info->GetClassName() ? FromWire(info->GetClassName()) : std::u16string();
}

std::u16string Decimal(int64_t value) { return FromWire(std::to_string(value)); }

// A query value of the URL, empty when absent or when the URL does not parse.
std::u16string QueryValue(std::u16string_view url, const char16_t* name)
{
    HttpUrlParts parts;
    // The view need not end in a zero, so a string copy supplies the terminated text the parser
    // takes.
    if (ParseHttpUrl(std::u16string(url).c_str(), parts) < 0)
        return {};
    UStringPtr value;
    parts.url->GetQueryParam(value, Make(name).get());
    return std::u16string(View(value.get()));
}

} // namespace

// Parts created here may come out null. Open refuses to go on without selector_, while clock_ and
// events_ are tested wherever they are used.
SimpleStreamingManager::SimpleStreamingManager()
    : PreloadingSourceInterface(ownRefBlock())
    , MediaStateInterface(ownRefBlock())
    , StreamOriginInterface(ownRefBlock())
    , FastStreamInterface(ownRefBlock())
    , StatusRequestInterface(ownRefBlock())
    , StatusWarningInterface(ownRefBlock())
    , StatusTextInterface(ownRefBlock())
    , MediaPositionInterface(ownRefBlock())
    , DropAdvisorTargetInterface(ownRefBlock())
    , CancelInterface(ownRefBlock())
    , SeekCapabilityInterface(ownRefBlock())
    , EventSinkInterface(ownRefBlock())
    , SourceParametersInterface(ownRefBlock())
    , InputTargetInterface(ownRefBlock())
    , ListenerTargetInterface(ownRefBlock())
    , SourceItemsInterface(ownRefBlock())
    , ClassConstantInterface(ownRefBlock())
    , ClassInfoView(ownRefBlock())
    , signal_(Create<PlatformSignalInterface>())
    , events_(Create<MediaEventFactoryInterface>())
    , clock_(Create<ReferenceClockInterface>())
    , selector_(static_cast<StreamSelectorInterface*>(new (std::nothrow) StreamSelector))
{
}

SimpleStreamingManager::~SimpleStreamingManager()
{
    // The worker calls back into this object; it ends before the fields go.
    QuellarPtr<SimpleThreadOnThread> thread;
    {
        ObjectLock guard(lock());
        stopped_ = true;
        std::swap(thread, thread_);
    }
    // Dropped with the lock released: OnThread takes the lock, so waiting for the worker's round
    // while holding it would block both threads.
    thread = nullptr;
}

InterfaceView* SimpleStreamingManager::QueryInterface(InterfaceId id)
{
    // Each base has its own address inside the object, so the cast decides which pointer the
    // caller gets. The first three ids share one answer.
    switch (id) {
    case kAnyInterfaceId:
    case MediaSourceManagerInterface::kId:
    case PreloadingSourceInterface::kId:
        return static_cast<PreloadingSourceInterface*>(this);
    case MediaStateInterface::kId:
        return static_cast<MediaStateInterface*>(this);
    case StreamOriginInterface::kId:
        return static_cast<StreamOriginInterface*>(this);
    case FastStreamInterface::kId:
        return static_cast<FastStreamInterface*>(this);
    case StatusRequestInterface::kId:
        return static_cast<StatusRequestInterface*>(this);
    case StatusWarningInterface::kId:
        return static_cast<StatusWarningInterface*>(this);
    case StatusTextInterface::kId:
        return static_cast<StatusTextInterface*>(this);
    case MediaPositionInterface::kId:
        return static_cast<MediaPositionInterface*>(this);
    case DropAdvisorTargetInterface::kId:
        return static_cast<DropAdvisorTargetInterface*>(this);
    case CancelInterface::kId:
        return static_cast<CancelInterface*>(this);
    case SeekCapabilityInterface::kId:
        return static_cast<SeekCapabilityInterface*>(this);
    case EventSinkInterface::kId:
        return static_cast<EventSinkInterface*>(this);
    case SourceParametersInterface::kId:
        return static_cast<SourceParametersInterface*>(this);
    case InputTargetInterface::kId:
        return static_cast<InputTargetInterface*>(this);
    case ListenerTargetInterface::kId:
        return static_cast<ListenerTargetInterface*>(this);
    case SourceItemsInterface::kId:
        return static_cast<SourceItemsInterface*>(this);
    case ClassConstantInterface::kId:
        return static_cast<ClassConstantInterface*>(this);
    default:
        return AnswerClassInfo(id);
    }
}

ResultCode SimpleStreamingManager::Connect(InterfaceView* next)
{
    QuellarPtr<SplitterManagerInterface> manager;
    {
        ObjectLock guard(lock());
        // Kept as well as passed on, so that StartSplitterLocked can connect a splitter manager
        // that is made later.
        next_ = QuellarPtr<>(next);
        manager = splitterManager_;
    }
    if (manager)
        manager->Connect(next);
    return 0;
}

QuellarPtr<QuellarSmartArray>& SimpleStreamingManager::GetStreams(QuellarPtr<QuellarSmartArray>& out)
{
    // The result stays null as long as no splitter manager is in place.
    out = nullptr;
    QuellarPtr<SplitterManagerInterface> manager;
    {
        ObjectLock guard(lock());
        manager = splitterManager_;
    }
    if (manager)
        manager->GetOutputs(out);
    return out;
}

ResultCode SimpleStreamingManager::SetEventTarget(InterfaceView* target)
{
    ObjectLock guard(lock());
    // Only the event sink view is kept; while there is none, HandleEvent and PostLocked drop their
    // events.
    eventSink_ = QueryAs<EventSinkInterface>(target);
    return 0;
}

ResultCode SimpleStreamingManager::Open(const QuellarUString* url)
{
    // Comes before the lock is taken: stopping drops the old worker, which needs the lock to
    // finish its round.
    SetState(kStateStopped);
    ObjectLock guard(lock());
    // Cancel leaves this flag set, and both ReadHeaderLocked and OnThread give up while it is
    // true.
    stopped_ = false;
    ended_ = false;
    restartAsked_ = false;
    seekPosition_ = NoMediaTime;
    seekEmptied_ = false;
    waitingForData_ = true;
    // Must be set before the header is read, since ReadHeaderLocked takes kStateStopped as the
    // sign that someone stopped the stream.
    state_ = kStateOpening;
    if (clock_)
        clock_->SetTime(0);
    if (!url || !selector_)
        return -1;
    LogLine(u"StreamingManager - Opening.." + ForLog(url));
    // A filter left from an earlier stream would otherwise be handed to the new splitter manager
    // in StartSplitterLocked.
    selector_->SetStreamFilter(nullptr);
    if (const ResultCode found = FindHandlerLocked(url); found < 0)
        return found;
    LogLine(u"StreamingManager - Found Streaming: " + ClassNameOf(handler_.get()));
    LogLine(u"Connecting to " + ForLog(url));

    if (!buffer_)
        buffer_ = Create<StreamingBufferInterface>();
    if (!buffer_)
        return -1;
    buffer_->SetMeterWindow(5'000);
    buffer_->SetCapacity(kInitialBuffer);
    handler_->SetBuffer(buffer_.get());
    // The tee is in place before the handler connects and steps, so that the header's bytes can
    // reach the dump too.
    OpenDumpLocked(url);

    ResultCode connected;
    {
        // The local reference keeps the handler alive if SetState moves handler_ away during the
        // connect. ReadHeaderLocked's first check then notices the stop.
        const QuellarPtr<StreamingHandlerInterface> handler = handler_;
        ScopedUnlock unlocked(lock());
        connected = handler->Connect();
    }
    if (connected < 0) {
        LogLine(u"StreamingManager - Connect Failed");
        return connected;
    }
    LogLine(u"StreamingManager - Connected");

    LogLine(u"StreamingManager - Reading Header..");
    if (const ResultCode header = ReadHeaderLocked(); header < 0)
        return header;
    LogLine(u"StreamingManager - Header is read");
    LogLine(u"Searching for splitter..");
    const ResultCode started = StartSplitterLocked();
    if (started < 0)
        return started;
    LogLine(u"StreamingManager - Splitter is found");
    state_ = kStateReady;
    // Has to follow StartSplitterLocked, because the bitrate that sets the size comes from the
    // splitter.
    SizeBufferLocked(url);
    // Means that no data time is known yet. The first round of the pump puts its own time here, so
    // the time spent opening does not count as a stall.
    lastData_ = -1;
    return started;
}

void SimpleStreamingManager::OpenDumpLocked(const QuellarUString* url)
{
    // An "@" in the query would be taken for the end of a user name.
    std::u16string text(View(url));
    std::erase(text, u'@');
    const std::u16string value = QueryValue(text, u"dump");
    // Without a dump value in the query nothing is opened and the buffer gets no tee.
    if (value.empty())
        return;
    dump_ = streamdump::Open(value);
    if (dump_)
        buffer_->SetTee(dump_.get());
}

ResultCode SimpleStreamingManager::FindHandlerLocked(const QuellarUString* url)
{
    const std::u16string text(View(url));
    // Walks through the available handler classes by index; the first index that yields no object
    // ends the search with -1.
    for (int32_t index = 0;; ++index) {
        QuellarPtr<StreamingHandlerInterface> handler = Create<StreamingHandlerInterface>(StreamingHandlerInterface::kId, index);
        if (!handler)
            return -1;
        // Listener, client and event sink are set before Open is tried, so the handler can use
        // them from its first call.
        if (const auto target = QueryAs<ListenerTargetInterface>(handler); target && listener_)
            target->SetListener(listener_.get());
        handler->SetClient(selector_.get());
        handler->SetEventSink(static_cast<EventSinkInterface*>(this));
        if (handler->Open(0, text.c_str()) >= 0) {
            handler_ = handler;
            handlerWait_ = QueryAs<ReadableWaitInterface>(handler);
            // Shares the caller's string instead of copying it; the cast is there because the
            // pointer holds the non-const type.
            url_ = QuellarPtr<QuellarUString>(const_cast<QuellarUString*>(url));
            return 0;
        }
        // A handler that refused the URL must not keep pointers to this object or its selector.
        handler->SetClient(nullptr);
        handler->SetEventSink(nullptr);
    }
}

// Steps the handler until the header is complete, the stream ends or a step fails. The lock is
// held on entry and on return, but not during a step or a wait.
ResultCode SimpleStreamingManager::ReadHeaderLocked()
{
    for (;;) {
        // Tested on every turn, because SetState or Cancel can get in whenever the lock is
        // released.
        if (state_ == kStateStopped || stopped_)
            return -1;
        ResultCode result;
        {
            const QuellarPtr<StreamingHandlerInterface> handler = handler_;
            ScopedUnlock unlocked(lock());
            result = handler->Step(StreamingHandlerInterface::kStepHeader);
        }
        // A stop during the step has moved the buffer out, and the cases below would use it.
        if (!buffer_)
            return -1;
        switch (result) {
        case StreamingHandlerInterface::kNoDataYet: {
            const QuellarPtr<ReadableWaitInterface> wait = handlerWait_;
            ScopedUnlock unlocked(lock());
            // Waiting on the socket ends as soon as bytes come; the pause is only the fallback.
            if (!wait || wait->WaitReadable(10) < 0)
                signal_->Sleep(10);
            break;
        }
        case StreamingHandlerInterface::kBufferTooSmall: {
            int32_t capacity = 0;
            buffer_->GetState(&capacity, nullptr, nullptr);
            // The limit is tested against the new capacity, so the buffer never grows past
            // kMostBuffer here. A header that does not fit even then makes the open fail.
            if (capacity + kBufferGrowth > kMostBuffer || buffer_->Resize(capacity + kBufferGrowth) < 0)
                return -1;
            break;
        }
        case StreamingHandlerInterface::kEnded:
        case -2:
            // A stream that ends this early is no failure: with 0 returned, Open still offers the
            // bytes read so far to a splitter, and sets the state to ready if one takes them.
            buffer_->SetEndOfStream();
            state_ = kStateStopped;
            return 0;
        case StreamingHandlerInterface::kHeaderComplete:
            return 0;
        default:
            // Other negative results also leave the verdict to the splitter search. Results that
            // are neither negative nor named above lead to another step.
            if (result < 0)
                return 0;
        }
    }
}

ResultCode SimpleStreamingManager::StartSplitterLocked()
{
    QuellarPtr<> made;
    if (QuellarServices* services = ProcessServices())
        services->CreateInstanceByName(made, SplitterManagerInterface::kId, "MediaSimpleSplitterManager");
    QuellarPtr<SplitterManagerInterface> manager = QueryAs<SplitterManagerInterface>(made);
    if (!manager)
        return -1;
    // The event target, next part, filter, drop advisor and listener are all set before SetSource,
    // so that they are in place when the manager starts on the buffer.
    manager->SetEventTarget(static_cast<EventSinkInterface*>(this));
    if (next_)
        manager->Connect(next_.get());
    QuellarPtr<QuellarSmartArray> filter;
    manager->SetStreamFilter(selector_->GetStreamFilter(filter).get());
    if (dropAdvisor_)
        manager->SetDropAdvisor(dropAdvisor_.get());
    if (bufferingListener_)
        manager->SetBufferingListener(bufferingListener_.get());
    const auto source = QueryAs<StreamSourceInterface>(manager);
    // Stays -1 when the manager offers no StreamSourceInterface.
    ResultCode result = -1;
    {
        const QuellarPtr<StreamingBufferInterface> buffer = buffer_;
        // The manager can send events to HandleEvent, which takes the lock, so the lock is
        // released around the call.
        ScopedUnlock unlocked(lock());
        if (source)
            result = source->SetSource(buffer.get());
    }
    // On failure the handler is let go, and the manager loses its pointer to this object in case
    // something else still holds the manager.
    if (result < 0) {
        handler_->SetClient(nullptr);
        handler_ = nullptr;
        handlerWait_ = nullptr;
        manager->SetEventTarget(nullptr);
        return result;
    }
    // Stored only after SetSource has succeeded, so other methods never find a manager that has no
    // source.
    splitterManager_ = manager;
    if (const auto seeking = SplitterLocked())
        handler_->SetSeeking(seeking.get());
    return result;
}

// The caller holds the lock. The result is null while there is no splitter manager.
QuellarPtr<XSplitterInterface> SimpleStreamingManager::SplitterLocked()
{
    QuellarPtr<XSplitterInterface> splitter;
    if (splitterManager_)
        splitterManager_->GetSplitter(splitter);
    return splitter;
}

// Example without preview or fast, at rate 1,000,000 and handlerMs 10,000, if the limits leave
// these alone: the size is 1,250,000 bytes, rounded up to 1,250,048; low is 250,000, high 500,000
// and pacing 1,000,000.
SimpleStreamingManager::Sizing SimpleStreamingManager::SizeBuffer(int32_t rate, int32_t handlerMs, bool preview, bool fast,
    int32_t stored)
{
    // A rate of zero or less counts as unknown and takes the default; a known one is kept within
    // the limits.
    rate = rate > 0 ? std::clamp(rate, kLowestRate, kHighestRate) : kDefaultRate;
    // A preview gets 3 seconds. Otherwise the handler's own time counts, or 20 seconds if it names
    // none, kept between 8 and 20 seconds.
    const int32_t window = preview ? 3'000 : std::clamp(handlerMs > 0 ? handlerMs : 20'000, 8'000, 20'000);
    // What is already stored is a lower bound, so that shrinking does not cut into it; the cap in
    // the next step has the last word.
    int64_t size = std::max<int64_t>({MulDiv(window, rate, kMsPerRateUnit), stored, kMinimumBuffer});
    size = std::min<int64_t>(size, kMostBuffer);
    Sizing sizing;
    // Rounds up to a multiple of 64: 1,000,001 becomes 1,000,064.
    sizing.size = int32_t((size + 63) & ~int64_t(63));
    // A fast stream gets a size only; its levels and pacing stay at the defaults of Sizing.
    if (fast)
        return sizing;
    // The low mark is 1 second for a preview, 2 seconds when the handler names a buffering time
    // and 3 seconds when it does not.
    sizing.low = int32_t(MulDiv(preview ? 1'000 : handlerMs > 0 ? 2'000 : 3'000, rate, kMsPerRateUnit));
    sizing.high = int32_t(MulDiv(preview ? 1'000 : 4'000, rate, kMsPerRateUnit));
    sizing.pacing = std::max(sizing.low, int32_t(MulDiv(8'000, rate, kMsPerRateUnit)));
    return sizing;
}

void SimpleStreamingManager::SizeBufferLocked(const QuellarUString* url)
{
    const bool preview = QueryValue(View(url), u"preview") == u"on";
    int32_t rate = 0;
    if (const auto bitrate = QueryAs<StreamBitrateInterface>(SplitterLocked()))
        rate = bitrate->GetBitrate();
    const int32_t handlerMs = handler_ ? handler_->GetBufferingTime() : 0;
    const auto fast = QueryAs<FastStreamInterface>(splitterManager_);
    fast_ = fast && fast->IsFast() == 1;
    int32_t stored = 0;
    buffer_->GetState(nullptr, &stored, nullptr);
    // The bytes in the buffer and the minimum from SetSourceParameters both act as the lower
    // bound, whichever is larger.
    const Sizing sizing = SizeBuffer(rate, handlerMs, preview, fast_, std::max(stored, minimumSize_));
    buffer_->Resize(sizing.size);
    lowLevel_ = sizing.low;
    highLevel_ = sizing.high;
    // Pacing is prepared here but left off; PumpLocked switches it on when the buffering
    // listener's state asks for it.
    if (!fast_) {
        const int32_t level = levelParameter_;
        buffer_->SetPacing(sizing.pacing, &level);
        buffer_->SetPacingEnabled(0);
    }
}

QuellarPtr<>& SimpleStreamingManager::GetSplitterManager(QuellarPtr<>& out)
{
    ObjectLock guard(lock());
    out = QuellarPtr<>(splitterManager_.get());
    return out;
}

QuellarPtr<>& SimpleStreamingManager::GetSource(QuellarPtr<>& out)
{
    ObjectLock guard(lock());
    out = QuellarPtr<>(handler_.get());
    return out;
}

QuellarPtr<QuellarSmartArray>& SimpleStreamingManager::GetSources(QuellarPtr<QuellarSmartArray>& out)
{
    out = Create<QuellarSmartArray>();
    ObjectLock guard(lock());
    // The handler comes before the buffer; a part that does not exist is left out, so the array
    // can be empty.
    if (out && handler_)
        out->Add(handler_.get());
    if (out && buffer_)
        out->Add(buffer_.get());
    return out;
}

ResultCode SimpleStreamingManager::Start()
{
    ObjectLock guard(lock());
    // Needs a handler, and so an Open that has found one. The worker started below sleeps through
    // its rounds until the state is kStatePlaying.
    if (!handler_)
        return -1;
    const ResultCode result = handler_->Start();
    if (result >= 0) {
        lastData_ = -1;
        thread_ = nullptr;
        EnsureThreadLocked();
    }
    return result;
}

int32_t SimpleStreamingManager::HasBufferLevels()
{
    ObjectLock guard(lock());
    return lowLevel_ > 0 ? 1 : 0;
}

int32_t SimpleStreamingManager::IsBufferFilled(int32_t* level, int32_t* used, int32_t low)
{
    ObjectLock guard(lock());
    int32_t stored = 0;
    if (buffer_)
        buffer_->GetState(nullptr, &stored, nullptr);
    // A nonzero `low` asks about the low mark, zero about the high one. Without a buffer the
    // stored amount counts as 0.
    const int32_t wanted = low ? lowLevel_ : highLevel_;
    if (level)
        *level = wanted;
    if (used)
        *used = stored;
    return stored >= wanted ? 1 : 0;
}

int32_t SimpleStreamingManager::GetBitrate()
{
    ObjectLock guard(lock());
    const auto bitrate = QueryAs<StreamBitrateInterface>(SplitterLocked());
    // An unknown bitrate, a negative one and a missing splitter all read as 0.
    return bitrate ? std::max(0, bitrate->GetBitrate()) : 0;
}

ResultCode SimpleStreamingManager::SetBufferingListener(InterfaceView* listener)
{
    ObjectLock guard(lock());
    // Kept for a splitter manager made later, and also read by PumpLocked, which steers the
    // buffer's pacing by the listener's state.
    bufferingListener_ = QueryAs<DataLackStateInterface>(listener);
    if (splitterManager_)
        splitterManager_->SetBufferingListener(bufferingListener_.get());
    return 0;
}

void SimpleStreamingManager::EnsureThreadLocked()
{
    // A worker that is still running is kept. One that has finished, for instance because OnThread
    // answered kStop, is replaced by a new one.
    if (thread_ && thread_->IsFinished() == 0)
        return;
    thread_ = Create<SimpleThreadOnThread>();
    if (thread_)
        thread_->Start(this, "MediaSimpleStreamingManager");
}

ResultCode SimpleStreamingManager::SetState(int32_t code)
{
    // Declared ahead of the guard so that they are destroyed after it: the last release of the
    // manager and the handler then happens without the lock.
    QuellarPtr<SplitterManagerInterface> manager;
    QuellarPtr<StreamingHandlerInterface> handler;
    ObjectLock guard(lock());
    switch (code) {
    case kStateStopped: {
        state_ = kStateStopped;
        if (buffer_) {
            const int32_t noRate = 0;
            buffer_->SetPacing(0, &noRate);
            // The splitter manager may keep the buffer a while; the dump file ends here.
            buffer_->SetTee(nullptr);
        }
        // All parts are moved out under one hold of the lock, so other threads see the stream
        // either whole or gone. PumpLocked and ReadHeaderLocked find the null pointers when they
        // have the lock again.
        QuellarPtr<WriteStreamInterface> dump = std::move(dump_);
        manager = std::move(splitterManager_);
        QuellarPtr<SimpleThreadOnThread> thread = std::move(thread_);
        QuellarPtr<StreamingBufferInterface> buffer = std::move(buffer_);
        handler = std::move(handler_);
        QuellarPtr<ReadableWaitInterface> wait = std::move(handlerWait_);
        QuellarPtr<QuellarUString> url = std::move(url_);
        ScopedUnlock unlocked(lock());
        if (const auto state = QueryAs<MediaStateInterface>(manager))
            state->SetState(0);
        // Only the old manager is disconnected; next_ stays set, so the next Open connects its new
        // manager to the same part.
        if (manager)
            manager->Connect(nullptr);
        // Dropping the worker waits for its round; the lock is not held then.
        thread = nullptr;
        return 0;
    }
    case 1:
    case 2:
    case 6:
    case 5: {
        // These states need an opened stream, since they are passed on to its splitter manager.
        if (!splitterManager_)
            return -1;
        manager = splitterManager_;
        // Set before the worker is started, so that its first round already sees the new state.
        // Code 5 starts no worker.
        state_ = code;
        if (code != 5)
            EnsureThreadLocked();
        ScopedUnlock unlocked(lock());
        if (const auto state = QueryAs<MediaStateInterface>(manager))
            state->SetState(code);
        return 0;
    }
    case 12:
    case 13:
        if (splitterManager_ && handler_) {
            // Code 12 holds the stream and 13 lets it go; state_ does not change. While held_ is
            // set the stall checks in PumpLocked are off, and clearing lastData_ on release keeps
            // the held time from counting as a stall.
            held_ = code == 12;
            if (!held_)
                lastData_ = -1;
            if (const auto state = QueryAs<MediaStateInterface>(handler_))
                state->SetState(code);
        }
        return -1;
    default:
        return -1;
    }
}

int32_t SimpleStreamingManager::GetState()
{
    ObjectLock guard(lock());
    return state_;
}

void SimpleStreamingManager::PostLocked(MediaEventFactoryInterface::EventPtr event)
{
    // The sink is called without the lock because it may call back into this object. Callers must
    // expect the fields to have changed when this returns.
    const QuellarPtr<EventSinkInterface> sink = eventSink_;
    if (sink && event) {
        ScopedUnlock unlocked(lock());
        sink->HandleEvent(event.get());
    }
}

int32_t SimpleStreamingManager::OnThread(SimpleThreadOnThread*, int32_t phase)
{
    ObjectLock guard(lock());
    // Only this flag ends the worker here. In any state but playing it just sleeps, ready for the
    // state to change.
    if (stopped_)
        return kStop;
    if (state_ != kStatePlaying || !buffer_ || !handler_ || phase != kPhaseRunning)
        return kSleep;
    return PumpLocked();
}

// Does one round: a handler step, the handling of its result, the stall checks and, if needed, a
// pause. kAgain asks for the next round, kStop ends the worker. The caller holds the lock, which
// is released during the step and the pause.
int32_t SimpleStreamingManager::PumpLocked()
{
    if (bufferingListener_) {
        const int32_t mode = bufferingListener_->GetState();
        buffer_->SetPacingEnabled(mode == kListenerHoldsBuffer ? 1 : 0);
        if (mode == kListenerResetsTotals)
            buffer_->ResetTotals();
    }
    // Remembered from before the step, because SetPosition can set a new target while the lock is
    // released.
    const bool seeking = seekPosition_ != NoMediaTime;
    ResultCode result;
    {
        const QuellarPtr<StreamingHandlerInterface> handler = handler_;
        ScopedUnlock unlocked(lock());
        result = handler->Step(seeking ? StreamingHandlerInterface::kStepSeek : StreamingHandlerInterface::kStepPump);
    }
    // SetState may have taken the stream apart during the step.
    if (!buffer_ || !handler_)
        return kStop;
    // A seek asked for while this step ran emptied the buffer before the step wrote bytes of the
    // old place: behind them the splitter would take the new bytes as the rest of an old record.
    if (!seeking && seekEmptied_ && result == StreamingHandlerInterface::kProgress)
        buffer_->Reset();
    // Tells whether the round ends with a pause; results that brought data clear it.
    bool wait = true;
    switch (result) {
    case -3:
    case -2:
    case -1:
        // Marks the end for HandleEvent, which then replaces the closing event. The buffer's end
        // mark tells its reader that no more bytes follow.
        ended_ = true;
        buffer_->SetEndOfStream();
        state_ = kStateStopped;
        return kStop;
    case 0:
    case StreamingHandlerInterface::kProgress:
        wait = false;
        break;
    case StreamingHandlerInterface::kSeekDone:
        // From here on GetPosition asks the handler again instead of answering with the seek
        // target.
        seekPosition_ = NoMediaTime;
        seekEmptied_ = false;
        wait = false;
        break;
    case StreamingHandlerInterface::kBufferTooSmall:
        // The buffer is full, so its listener is told and the round pauses to give the reader time
        // to make room.
        buffer_->NotifyListener();
        break;
    // The worker ends after the event, but unlike the other endings this one neither marks the end
    // of the stream in the buffer nor sets the state to stopped.
    case 5: {
        MediaEventFactoryInterface::EventPtr event;
        if (events_)
            events_->StreamHandlerEnded(event);
        PostLocked(event);
        return kStop;
    }
    case StreamingHandlerInterface::kEnded:
        // Unlike the negative results, this ending leaves ended_ alone, so a closing event passes
        // through HandleEvent unchanged.
        buffer_->SetEndOfStream();
        state_ = kStateStopped;
        return kStop;
    default:
        break;
    }

    const Ticks now = clock_ ? clock_->GetTime() : 0;
    if (result == StreamingHandlerInterface::kProgress || result == StreamingHandlerInterface::kSeekDone) {
        if (waitingForData_) {
            waitingForData_ = false;
            LogLine(u"StreamingManager - DataStarted");
        }
        lastData_ = now;
        // Even with data flowing, the worker pauses once more than kRoundPause has passed since
        // its last pause, so that a fast source does not keep it running without a break.
        if (lastWait_ >= 0 && now - lastWait_ > kRoundPause)
            wait = true;
    } else if (result == StreamingHandlerInterface::kBufferTooSmall || lastData_ < 0) {
        // A full buffer is no stall, as it is the reader that lags, so the time moves on. The same
        // line starts the watch when no data time is known yet.
        lastData_ = now;
    }
    if (!wait)
        return kAgain;

    // Early in the stream a stall is first offered to the handler as an error. If it answers 0,
    // restartAsked_ makes HandleEvent swallow the closing event, so the sink gets only the
    // CannotOpen event.
    if (now - lastData_ > kStartupStall && now < kStartupWindow && !held_) {
        const auto errors = QueryAs<StreamErrorInterface>(handler_);
        if (errors && errors->ReportError(-23) == 0) {
            restartAsked_ = true;
            buffer_->SetEndOfStream();
            state_ = kStateStopped;
            MediaEventFactoryInterface::EventPtr event;
            if (events_)
                events_->CannotOpen(event, -57);
            PostLocked(event);
            return kStop;
        }
    }
    // Later stalls, and early ones the handler did not take up, end the stream. With ended_ set, a
    // closing event that follows is reported as ClosedAtEnd.
    if (now - lastData_ > kStall && !held_) {
        ended_ = true;
        buffer_->SetEndOfStream();
        return kStop;
    }
    lastWait_ = now;
    const QuellarPtr<ReadableWaitInterface> handlerWait = handlerWait_;
    ScopedUnlock unlocked(lock());
    // The socket is waited on only when the step lacked data. With a full buffer, unread bytes
    // could make that wait return at once and the worker would spin, so it sleeps instead.
    if (result == StreamingHandlerInterface::kNoDataYet && handlerWait && handlerWait->WaitReadable(kWaitMs) >= 0)
        return kAgain;
    signal_->Sleep(kWaitMs);
    return kAgain;
}

QuellarPtr<>& SimpleStreamingManager::GetOrigin(QuellarPtr<>& out)
{
    ObjectLock guard(lock());
    out = QuellarPtr<>(url_.get());
    return out;
}

int32_t SimpleStreamingManager::IsFast()
{
    ObjectLock guard(lock());
    return fast_ ? 1 : 0;
}

QuellarPtr<DataBufferInterface>& SimpleStreamingManager::HandleRequest(QuellarPtr<DataBufferInterface>& out,
    StatusRequest* request)
{
    out = nullptr;
    // No root means that the request is not answered here, and `out` stays null.
    const QuellarPtr<XMLTagInterface> root = StatusDocumentRoot(request, kStatusPath, u"streamingmanager");
    if (!root)
        return out;
    QuellarPtr<> handler;
    QuellarPtr<StreamingBufferInterface> buffer;
    QuellarPtr<XSplitterInterface> splitter;
    {
        // The parts are copied under the lock and questioned after it is released, so that
        // building the document does not hold up the worker.
        ObjectLock guard(lock());
        handler = QuellarPtr<>(handler_.get());
        buffer = buffer_;
        splitter = SplitterLocked();
    }
    // Adds one element with the part's class name and status text. A missing part gives null and
    // adds nothing, which is why the buffer's figures are written only if there is a buffer.
    auto addChild = [&](const char16_t* name, InterfaceView* object) -> QuellarPtr<XMLTagInterface> {
        auto element = Create<XMLTagInterface>();
        if (!object || !element || element->SetName(Make(name).get()) != 0)
            return {};
        element->SetAttribute(u"name", Make(ClassNameOf(object)).get());
        QuellarPtr<QuellarUString> comments;
        if (const auto status = QueryAs<StatusTextInterface>(object))
            status->GetStatusText(comments);
        element->SetAttribute(u"comments", comments ? comments.get() : Make(u"").get());
        root->Add(element.get());
        return element;
    };
    addChild(u"streaming", handler.get());
    if (const auto element = addChild(u"buffer", buffer.get())) {
        int32_t capacity = 0;
        int32_t stored = 0;
        int32_t frames = 0;
        int32_t bytes = 0;
        buffer->GetState(&capacity, &stored, nullptr);
        buffer->GetRates(&frames, &bytes);
        element->SetAttributeInt(u"used", stored);
        element->SetAttributeInt(u"total", capacity);
        element->SetAttributeInt(u"framerate", frames);
        element->SetAttributeInt(u"bitrate", bytes);
    }
    addChild(u"splitter", splitter.get());
    return AnswerXmlDocument(out, root.get(), request);
}

QuellarPtr<QuellarSmartArray>& SimpleStreamingManager::GetRequestPaths(QuellarPtr<QuellarSmartArray>& out)
{
    return StatusPathList(out, kStatusPath);
}

ResultCode SimpleStreamingManager::GetWarning(QuellarPtr<QuellarUString>& out)
{
    out = nullptr;
    QuellarPtr<StreamingBufferInterface> buffer;
    QuellarPtr<XSplitterInterface> splitter;
    {
        ObjectLock guard(lock());
        buffer = buffer_;
        splitter = SplitterLocked();
    }
    int32_t frames = 0;
    int32_t bytes = 0;
    if (buffer)
        buffer->GetRates(&frames, &bytes);
    // Both rates must be low: 300 frames with 8,000 bytes give a warning, 300 frames with 20,000
    // bytes do not. Without a buffer only the splitter is asked.
    if (buffer && frames < 512 && bytes < 10'240) {
        out = Make(u"StreamingManager buffer input is too small: " + Decimal(frames) + u"fps, " + Decimal(bytes));
        return -1;
    }
    if (const auto warning = QueryAs<StatusWarningInterface>(splitter))
        return warning->GetWarning(out);
    return 0;
}

QuellarPtr<QuellarUString>& SimpleStreamingManager::GetStatusText(QuellarPtr<QuellarUString>& out)
{
    out = nullptr;
    QuellarPtr<StreamingBufferInterface> buffer;
    {
        ObjectLock guard(lock());
        buffer = buffer_;
    }
    // Without a buffer the text stays null, which HandleRequest turns into an empty attribute for
    // parts it lists.
    if (buffer)
        buffer->FormatRates(out);
    return out;
}

Ticks SimpleStreamingManager::GetDuration()
{
    QuellarPtr<MediaPositionInterface> position;
    {
        ObjectLock guard(lock());
        position = QueryAs<MediaPositionInterface>(handler_);
    }
    // A handler that offers no positions gives -1, as does a stream that is not open.
    return position ? position->GetDuration() : -1;
}

ResultCode SimpleStreamingManager::SetPosition(Ticks time, int32_t direction)
{
    QuellarPtr<MediaPositionInterface> position;
    {
        ObjectLock guard(lock());
        position = QueryAs<MediaPositionInterface>(handler_);
    }
    if (!position)
        return -1;
    // Called without the lock; a pump step may be running at the same time, which is what
    // seekEmptied_ is for.
    const ResultCode result = position->SetPosition(time, direction);
    if (result < 0)
        return result;
    ObjectLock guard(lock());
    // Set only after the handler has accepted the seek. It makes the next round use the seek step
    // until the handler reports the seek as done.
    seekPosition_ = time;
    // A server seek keeps the bytes: the splitter skips to the next time record instead.
    seekEmptied_ = result != StreamingHandlerInterface::kServerSeek && buffer_;
    if (seekEmptied_)
        buffer_->Reset();
    return 0;
}

Ticks SimpleStreamingManager::GetPosition()
{
    QuellarPtr<MediaPositionInterface> position;
    {
        ObjectLock guard(lock());
        // During a seek the target is reported, so that the position does not show the old place
        // until the new data arrives.
        if (seekPosition_ != NoMediaTime)
            return seekPosition_;
        position = QueryAs<MediaPositionInterface>(handler_);
    }
    return position ? position->GetPosition() : -1;
}

ResultCode SimpleStreamingManager::SetDropAdvisor(FrameDropAdvisorInterface* advisor)
{
    ObjectLock guard(lock());
    // Kept for a later splitter manager and passed at once to one that already exists.
    dropAdvisor_ = QuellarPtr<FrameDropAdvisorInterface>(advisor);
    if (splitterManager_)
        splitterManager_->SetDropAdvisor(advisor);
    return 0;
}

ResultCode SimpleStreamingManager::Cancel()
{
    QuellarPtr<StreamingHandlerInterface> handler;
    QuellarPtr<SplitterManagerInterface> manager;
    {
        ObjectLock guard(lock());
        handler = handler_;
        manager = splitterManager_;
    }
    // The parts are cancelled without the lock, so that a handler busy in Connect or Step on
    // another thread can be interrupted.
    if (const auto cancel = QueryAs<CancelInterface>(handler))
        cancel->Cancel();
    if (const auto cancel = QueryAs<CancelInterface>(manager))
        cancel->Cancel();
    ObjectLock guard(lock());
    // Makes a header loop give up and the worker end at its next round; the parts themselves stay
    // until SetState stops the stream.
    stopped_ = true;
    return 0;
}

int32_t SimpleStreamingManager::CanSeek()
{
    QuellarPtr<SeekCapabilityInterface> seek;
    {
        ObjectLock guard(lock());
        seek = QueryAs<SeekCapabilityInterface>(handler_);
    }
    // Without a handler, or with one that cannot tell, the stream counts as not seekable.
    return seek ? seek->CanSeek() : 0;
}

ResultCode SimpleStreamingManager::HandleEvent(InterfaceView* event)
{
    QuellarPtr<EventSinkInterface> sink;
    bool ended;
    bool restartAsked;
    {
        // Sink and flags are read together under the lock, and the sink is called after it is
        // released, as it may call back.
        ObjectLock guard(lock());
        sink = eventSink_;
        ended = ended_;
        restartAsked = restartAsked_;
    }
    if (!sink || !event)
        return 0;
    MediaEventFactoryInterface::EventPtr replaced;
    const auto media = QueryAs<MediaEventInterface>(event);
    const bool closed = media && media->GetType() == kClosedEvent;
    // The sink has already been told by CannotOpen, so the closing event of the old stream is
    // dropped.
    if (closed && restartAsked)
        return 0;
    // After the stream has ended, the sink gets ClosedAtEnd in place of the plain closing event.
    // If no replacement is made, the original goes through.
    if (ended && closed && events_)
        events_->ClosedAtEnd(replaced);
    sink->HandleEvent(replaced ? static_cast<InterfaceView*>(replaced.get()) : event);
    return 0;
}

ResultCode SimpleStreamingManager::SetSourceParameters(int32_t minimumSize, int32_t, const int32_t* level)
{
    ObjectLock guard(lock());
    minimumSize_ = minimumSize;
    // Levels from 1 up to the smallest allowed are raised to it, while zero and negative values
    // pass unchanged. Both settings are read when SizeBufferLocked next runs, so a stream already
    // sized keeps its buffer.
    if (level)
        levelParameter_ = *level >= 1 && *level < kSmallestLevelParameter ? kSmallestLevelParameter : *level;
    // Answers 1 while a stream is opening or open, and 0 when it is stopped.
    return state_ != kStateStopped ? 1 : 0;
}

int32_t SimpleStreamingManager::Input(int32_t x, int32_t y, int32_t type, int32_t flags)
{
    QuellarPtr<InputTargetInterface> target;
    {
        ObjectLock guard(lock());
        target = QueryAs<InputTargetInterface>(splitterManager_);
    }
    // Input goes to the splitter manager; 0 is the answer when there is none or it takes no input.
    return target ? target->Input(x, y, type, flags) : 0;
}

ResultCode SimpleStreamingManager::SetListener(SourceFailureListenerInterface* listener)
{
    ObjectLock guard(lock());
    // Passed to handlers in FindHandlerLocked, so it has to be set before Open to reach the
    // handler of that stream.
    listener_ = QuellarPtr<SourceFailureListenerInterface>(listener);
    return 0;
}

QuellarPtr<QuellarSmartArray>& SimpleStreamingManager::GetItems(QuellarPtr<QuellarSmartArray>& out)
{
    // This source has no list of items to offer, so the answer is null in every state.
    out = nullptr;
    return out;
}

} // namespace quellar
