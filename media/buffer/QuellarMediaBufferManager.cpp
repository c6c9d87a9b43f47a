/*
 * Moves one stream's samples from the producer's thread to a worker thread through a bounded
 * queue, or straight on when no queue exists. Receive meters a sample and pushes it into queue_;
 * OnThread takes the oldest one through DeliverFirst and hands it to downstream_ with the lock let
 * go. Connect has to come before Open, and Open has to store the stream before ConnectOutput can
 * accept a receiver and decide on a queue. The object lock guards the shared members, and since
 * waits and deliveries let go of it, queue_ may be gone or replaced afterwards, so waiting loops
 * read it afresh.
 */
#include "media/buffer/QuellarMediaBufferManager.h"

#include "kernel/services/Create.h"
#include "kernel/text/StringFunctions.h"
#include "media/stage/DeferredReleases.h"
#include "media/stage/OutputPath.h"
#include "media/stage/StageList.h"
#include "services/platform/PlayerSettingsInterface.h"

#include <string>

namespace quellar {

namespace {

constexpr int32_t kAudioPriority = 4;
constexpr int32_t kOtherPriority = 3;
// These three limits apply together when the player settings offer no tuning. In the units
// GetStatusText prints, they come to 512 K of memory and 500 ms of time, as 5,000,000 ticks /
// 10,000 = 500.
constexpr int32_t kDefaultQueueBytes = 524'288;
constexpr int32_t kDefaultQueueCount = 4000;
constexpr Ticks kDefaultQueueSpan = 5'000'000;
// Worker pass results beside the ThreadClient codes: a pass that delivered runs again at once.
constexpr int32_t kPassIdle = ThreadClient::kSleep;
constexpr int32_t kPassDelivered = ThreadClient::kAgain;

} // namespace

// Every view shares the one reference block, so a reference taken through any of them keeps the
// whole object alive. The three created helpers may come back null, and later methods use them
// unchecked, so IsComplete must hold before the stage is put to use.
QuellarMediaBufferManager::QuellarMediaBufferManager()
    : BufferStageInterface(ownRefBlock())
    , MediaOutputConnectInterface(ownRefBlock())
    , MediaOutputTypeInterface(ownRefBlock())
    , MediaTransConnectInterface(ownRefBlock())
    , MediaStateInterface(ownRefBlock())
    , MediaReceiverExInterface(ownRefBlock())
    , FilterSourceInterface(ownRefBlock())
    , StatusTextInterface(ownRefBlock())
    , ClassInfoView(ownRefBlock())
    , mediaOps_(Create<MediaOpsInterface>())
    , spaceSignal_(Create<PlatformSignalInterface>())
    , dataSignal_(Create<PlatformSignalInterface>())
{
}

QuellarMediaBufferManager::~QuellarMediaBufferManager()
{
    {
        ObjectLock guard(lock());
        // A state other than kDeliverState keeps further passes from delivering, and the signals
        // end a worker's or producer's open-ended wait. Without the wake, releasing the thread
        // below would wait for a pass that never ends.
        state_ = 0;
        if (dataSignal_)
            dataSignal_->Set();
        if (spaceSignal_)
            spaceSignal_->Set();
    }
    // Takes back the stage's own outstanding report, so the shared counter does not go on counting
    // a stage that no longer exists.
    if (dryReported_) {
        dryReported_ = 0;
        AddLack(-1);
    }
    // The worker holds no reference to the stage, so this never runs on it: releasing the thread
    // waits for its current pass, which still finds every member alive.
    thread_ = nullptr;
}

// Several ids share a view: the stage and filter ids lead to the buffer stage view, the receiver
// and node ids to the extended receiver view. kAnyInterfaceId gives the same view each time, and
// ids not listed fall through to the class info.
InterfaceView* QuellarMediaBufferManager::QueryInterface(InterfaceId id)
{
    switch (id) {
    case kAnyInterfaceId:
    case BufferStageInterface::kId:
    case MediaStageInterface::kId:
    case MediaFilterInterface::kId:
        return static_cast<BufferStageInterface*>(this);
    case MediaOutputConnectInterface::kId:
    case MediaOutputConnectInterface::kAltId:
        return static_cast<MediaOutputConnectInterface*>(this);
    case MediaOutputTypeInterface::kId:
        return static_cast<MediaOutputTypeInterface*>(this);
    case MediaTransConnectInterface::kId:
        return static_cast<MediaTransConnectInterface*>(this);
    case MediaStateInterface::kId:
        return static_cast<MediaStateInterface*>(this);
    case MediaReceiverInterface::kId:
    case MediaNodeInterface::kId:
    case MediaReceiverExInterface::kId:
        return static_cast<MediaReceiverExInterface*>(this);
    case FilterSourceInterface::kId:
        return static_cast<FilterSourceInterface*>(this);
    case StatusTextInterface::kId:
        return static_cast<StatusTextInterface*>(this);
    default:
        return AnswerClassInfo(id);
    }
}

// Callers pair each +1 with a later -1 by means of dryReported_. Without a counter the call does
// nothing, though the flag still changes.
void QuellarMediaBufferManager::AddLack(int32_t value)
{
    if (dataLackCounter_)
        dataLackCounter_->AddLack2(value);
}

ResultCode QuellarMediaBufferManager::Open(MediaOutputConnectInterface* stream)
{
    ObjectLock guard(lock());
    if (!nextNode_ || !stream)
        return Result::Failed;
    // Stream and direct_ are settled before AddStream because ConnectOutput refuses a receiver
    // without a stream and reads direct_ to choose between a queue and passing through.
    stream_ = QuellarPtr<MediaOutputConnectInterface>(stream);
    const auto advice = QueryAs<BufferingAdviceInterface>(stream_);
    // Only advice of exactly 0 selects direct mode; a stream that does not offer the advice
    // interface is buffered.
    direct_ = advice && advice->GetBufferingAdvice() == 0;

    ResultCode result = nextNode_->AddStream(this);
    if (result >= 0)
        result = stream->ConnectOutput(static_cast<MediaReceiverExInterface*>(this));
    DeferredReleases dropped;
    if (result < 0) {
        dropped.Add(std::move(downstream_));
        dropped.Add(std::move(queue_));
    }
    if (!direct_) {
        StartWorker();
    } else if (!dryReported_) {
        // A direct stage never holds data: it counts as lacking it for as long as it exists.
        dryReported_ = 1;
        AddLack(1);
    }
    ScopedUnlock unlocked(lock());
    return result;
}

// A second call keeps the running worker. The stream counts as audio only if its output type can
// be fetched and converted and its major type is audio; if any of these steps fails, isAudio_
// stays 0 and the stage never asks for an audio hold.
void QuellarMediaBufferManager::StartWorker()
{
    if (thread_)
        return;
    thread_ = Create<SimpleThreadOnThread>();
    if (!thread_)
        return;
    QuellarPtr<MediaFormatInterface> type;
    if (const auto output = QueryAs<MediaOutputTypeInterface>(stream_))
        output->GetOutputType(type);
    QuellarPtr<MediaTypeInterface> mediaType;
    if (const auto dsTypes = Create<DSTypeConstructorInterface>(); dsTypes && type)
        dsTypes->ToMediaType(mediaType, type.get());
    isAudio_ = mediaType && mediaType->GetRecord()->majortype == MediaGuids::MajorAudio;
    thread_->SetPriority(isAudio_ ? kAudioPriority : kOtherPriority);
    thread_->Start(this, "MediaBufferManager");
}

ResultCode QuellarMediaBufferManager::ConnectOutput(MediaReceiverInterface* downstream)
{
    // Declared ahead of the guard, so it is destroyed after it: the replaced receiver and queue
    // are released once the lock is free, and their destructors cannot run under it.
    DeferredReleases dropped;
    ObjectLock guard(lock());
    // A null receiver, or a call before Open has stored a stream, takes the present connection
    // down and reports Failed.
    if (!downstream || !stream_) {
        dropped.Add(std::move(downstream_));
        dropped.Add(std::move(queue_));
        return Result::Failed;
    }
    QuellarPtr<MediaReceiverInterface> kept(downstream);
    std::swap(kept, downstream_);
    dropped.Add(std::move(kept));
    if (direct_) {
        dropped.Add(std::move(queue_));
        return Result::Ok;
    }
    return CreateQueue();
}

// Configures the new queue fully before it replaces queue_, so the worker and the producer never
// see one without its limits. If the queue or its byte limit view cannot be had, the former queue
// stays in place.
ResultCode QuellarMediaBufferManager::CreateQueue()
{
    int32_t bytes = kDefaultQueueBytes;
    int32_t count = kDefaultQueueCount;
    Ticks span = kDefaultQueueSpan;
    const auto settings = Create<PlayerSettingsInterface>();
    if (const PlayerTuning* tuning = settings ? settings->GetTuning() : nullptr) {
        bytes = tuning->sampleQueueBytes;
        count = tuning->sampleQueueCount;
        span = tuning->sampleQueueSpan;
    }
    auto queue = Create<SampleQueueInterface>(485);
    const auto limit = QueryAs<ByteLimitInterface>(queue);
    if (!queue || !limit)
        return Result::Failed;
    limit->SetMaxBytes(bytes);
    queue->SetLimits(count, span);
    // Samples without a time stay without one.
    queue->SetNoInterpolation(1);
    // After the swap the local pointer holds the former queue, which is then released with the
    // lock let go.
    std::swap(queue, queue_);
    ScopedUnlock unlocked(lock());
    queue = nullptr;
    return Result::Ok;
}

ResultCode QuellarMediaBufferManager::Receive(const uint8_t* data, int32_t size, Ticks start, uint32_t flags)
{
    ObjectLock guard(lock());
    // Counts each sample on arrival, including one that is then refused because neither a queue
    // nor a receiver exists.
    meter_.Add(size, false, NoMediaTime);
    ResultCode result = Result::NotConfigured;
    if (!queue_) {
        if (downstream_)
            result = ReceiveUnlocked(lock(), downstream_, data, size, start, flags);
    } else {
        // The end sample is handed on from the producer's thread, past the queue, so everything
        // queued before it has to be through first.
        if (flags & SampleFlags::EndOfStream) {
            WaitUntilDrained();
            if (downstream_)
                ReceiveUnlocked(lock(), downstream_, data, size, start, flags);
        }
        result = Push(data, size, start, flags);
    }
    dataSignal_->Set();
    return result;
}

void QuellarMediaBufferManager::WaitUntilDrained()
{
    // The sample the worker is handing on counts too: the end must not overtake it.
    const auto pending = [this] {
        // Evaluated with the lock held, before the first wait and again after each wake. The
        // signal set on popping a sample may wake the producer while delivering_ is still true;
        // the one OnThread sets at the end of the pass then ends the wait.
        int32_t count = 0;
        return delivering_ || (queue_ && queue_->GetLevel(nullptr, &count, nullptr) >= 0 && count > 0);
    };
    while (pending()) {
        // The worker may be waiting for data after a failed delivery: wake it before waiting.
        dataSignal_->Set();
        ScopedUnlock unlocked(lock());
        spaceSignal_->Wait(-1);
    }
}

// Blocks the producer's thread for as long as the queue answers QueueFull, and offers the same
// sample again after each wake. If Disconnect removes the queue meanwhile, the sample is dropped
// and the result is Ok, so the producer is not left hanging.
ResultCode QuellarMediaBufferManager::Push(const uint8_t* data, int32_t size, Ticks start, uint32_t flags)
{
    for (;;) {
        if (!queue_)
            return Result::Ok;
        // New data ends the dry spell. Clearing the flag first makes this one -1 per reported +1,
        // however often the loop runs.
        if (dryReported_) {
            dryReported_ = 0;
            AddLack(-1);
        }
        const ResultCode result = queue_->Receive(data, size, start, flags);
        if (result != MediaResult::QueueFull)
            return result;
        // After a failed delivery the worker waits for data, and taking one sample need not make
        // room: wake it, or the producer and the worker would wait for each other.
        dataSignal_->Set();
        ScopedUnlock unlocked(lock());
        spaceSignal_->Wait(-1);
    }
}

// Without a queue the type goes straight downstream. With one, the queue takes the type, and it is
// also passed on at once only if nothing was waiting; otherwise samples of the old type would
// reach a receiver already switched to the new one. DeliverFirst makes the switch in that case.
ResultCode QuellarMediaBufferManager::SetInputType(MediaFormatInterface* type)
{
    DeferredReleases dropped;
    ObjectLock guard(lock());
    ResultCode result = Result::NotConfigured;
    if (downstream_ && !queue_) {
        result = downstream_->SetInputType(type);
        if (result >= 0) {
            QuellarPtr<MediaFormatInterface> kept(type);
            std::swap(kept, currentType_);
            dropped.Add(std::move(kept));
        }
    } else if (downstream_) {
        int32_t count = 0;
        // Read before the queue is given the new type, so the answer describes the samples of the
        // old one.
        const bool wasEmpty = queue_->GetLevel(nullptr, &count, nullptr) >= 0 && count == 0;
        result = queue_->SetInputType(type);
        if (result >= 0 && wasEmpty && mediaOps_->CompareFormats(type, currentType_.get()) != 0) {
            result = downstream_->SetInputType(type);
            // currentType_ changes only when the receiver accepts, so after a refusal DeliverFirst
            // still sees a different type and offers it again with the sample.
            if (result >= 0) {
                QuellarPtr<MediaFormatInterface> kept(type);
                std::swap(kept, currentType_);
                dropped.Add(std::move(kept));
            }
        }
    }
    dataSignal_->Set();
    return result;
}

// Empties the queue, restarts the metering and passes the flush on. The result is the receiver's
// own, or Failed without one. A sample the worker has already popped is no longer in the queue, so
// clearing does not recall it.
ResultCode QuellarMediaBufferManager::Flush()
{
    ObjectLock guard(lock());
    ResultCode result = Result::Failed;
    meter_.Reset();
    if (queue_)
        queue_->Clear();
    if (downstream_)
        result = downstream_->Flush();
    dataSignal_->Set();
    // A producer waiting for room need not wait for the worker, which may be busy downstream.
    spaceSignal_->Set();
    return result;
}

ResultCode QuellarMediaBufferManager::Disconnect()
{
    DeferredReleases dropped;
    ObjectLock guard(lock());
    dropped.Add(std::move(stream_));
    if (downstream_) {
        downstream_->Disconnect();
        if (nextNode_) {
            // The next node knows its stage by the stage's output view.
            if (const auto stage = QueryAs<MediaOutputConnectInterface>(downstream_))
                nextNode_->RemoveStream(stage.get());
        }
        // Lifts a hold this stage asked for; with the queue gone no later pass would reach
        // ReportAudioHold to do so.
        if (audioHeldReported_ && playbackNode_) {
            playbackNode_->HoldAudio(false);
            audioHeldReported_ = 0;
        }
    }
    // With queue_ null, a producer in Push or WaitUntilDrained finds its reason to wait gone once
    // the signals below wake it, and the worker's passes turn idle.
    dropped.Add(std::move(queue_));
    dataSignal_->Set();
    spaceSignal_->Set();
    return Result::Ok;
}

// Narrower than Flush: the receiver is not flushed and the rate figures carry on.
ResultCode QuellarMediaBufferManager::ClearQueue()
{
    ObjectLock guard(lock());
    if (queue_)
        queue_->Clear();
    return Result::Ok;
}

ResultCode QuellarMediaBufferManager::GetLevel(int32_t* count, int32_t* bytes, Ticks* span)
{
    ObjectLock guard(lock());
    // The queue takes bytes before count, the reverse of this method's own parameters, so the
    // arguments are crossed on purpose.
    return queue_ ? queue_->GetLevel(bytes, count, span) : Result::Failed;
}

// Gives 0 without a queue, so a direct stage is never reported as empty here, although it counts
// as lacking data.
int32_t QuellarMediaBufferManager::IsEmpty()
{
    ObjectLock guard(lock());
    int32_t count = 0;
    return queue_ && queue_->GetLevel(nullptr, &count, nullptr) >= 0 && count == 0 ? 1 : 0;
}

// An object without the playback node interface clears the stored node, and the result is still
// Ok.
ResultCode QuellarMediaBufferManager::SetPlaybackNode(InterfaceView* node)
{
    ReplaceLocked(lock(), playbackNode_, QueryAs<PlaybackNodeInterface>(node));
    return Result::Ok;
}

// Belongs before Open: a direct stage reports its lack once, there, and a counter set later would
// miss that +1.
ResultCode QuellarMediaBufferManager::SetDataLackCounter(InterfaceView* counter)
{
    ReplaceLocked(lock(), dataLackCounter_, QueryAs<DataLackStateInterface>(counter));
    return Result::Ok;
}

ResultCode QuellarMediaBufferManager::GetRates(int32_t* framesPerSecond256, int32_t* bitsPerSecond)
{
    ObjectLock guard(lock());
    meter_.GetRates(framesPerSecond256, bitsPerSecond, nullptr, true, nullptr);
    return Result::Ok;
}

QuellarPtr<MediaReceiverExInterface> QuellarMediaBufferManager::DownstreamEx()
{
    return QueryAs<MediaReceiverExInterface>(downstream_);
}

// Takes the buffer from whoever receives the next sample: the queue if there is one, otherwise the
// downstream. NotConfigured means neither exists; a downstream without the extended receiver
// interface gives the stub's result.
ResultCode QuellarMediaBufferManager::Request4(QuellarPtr<>& outBuffer, int32_t size, Ticks* start, uint32_t* flags)
{
    ObjectLock guard(lock());
    if (queue_)
        return queue_->Request4(outBuffer, size, start, flags);
    if (!downstream_)
        return Result::NotConfigured;
    const auto lender = DownstreamEx();
    return lender ? lender->Request4(outBuffer, size, start, flags) : NotImplementedStub();
}

ResultCode QuellarMediaBufferManager::Request2(int32_t* first, int32_t* second)
{
    ObjectLock guard(lock());
    if (queue_)
        return queue_->Request2(first, second);
    if (!downstream_)
        return Result::NotConfigured;
    const auto lender = DownstreamEx();
    return lender ? lender->Request2(first, second) : NotImplementedStub();
}

// Buffering leaves the format alone, so the type calls are answered by the upstream stream. Out is
// null when there is no stream or it has no type interface.
QuellarPtr<MediaFormatInterface>& QuellarMediaBufferManager::GetOutputType(QuellarPtr<MediaFormatInterface>& out)
{
    out = nullptr;
    ObjectLock guard(lock());
    if (const auto output = QueryAs<MediaOutputTypeInterface>(stream_))
        output->GetOutputType(out);
    return out;
}

ResultCode QuellarMediaBufferManager::SetOutputType(MediaFormatInterface* type)
{
    ObjectLock guard(lock());
    const auto output = QueryAs<MediaOutputTypeInterface>(stream_);
    return output ? output->SetOutputType(type) : Result::Failed;
}

QuellarPtr<QuellarSmartArray>& QuellarMediaBufferManager::GetOutputTypes(QuellarPtr<QuellarSmartArray>& out)
{
    out = nullptr;
    ObjectLock guard(lock());
    if (const auto output = QueryAs<MediaOutputTypeInterface>(stream_))
        output->GetOutputTypes(out);
    return out;
}

// Open fails until a node has been set here, and a node without the needed interface counts as
// none.
ResultCode QuellarMediaBufferManager::Connect(InterfaceView* nextNode)
{
    ReplaceLocked(lock(), nextNode_, QueryAs<MediaTransNodeInterface>(nextNode));
    return Result::Ok;
}

ResultCode QuellarMediaBufferManager::SetState(int32_t state)
{
    QuellarPtr<SimpleThreadOnThread> thread;
    uint64_t begun = 0;
    {
        // State, signals and pass count share one hold of the lock, so any pass numbered above
        // `begun` has read the new state. Joining happens outside it, since the pass being waited
        // for needs the lock to finish.
        ObjectLock guard(lock());
        state_ = state;
        dataSignal_->Set();
        spaceSignal_->Set();
        thread = thread_;
        begun = passesBegun_;
    }
    if (!thread || state != kPauseState)
        return Result::Ok;
    // A join ends with the pass under way, and that pass may have read the state before it
    // changed. When no pass has begun since, the next one to end is the first to see the pause.
    thread->Join();
    bool seen = false;
    {
        ObjectLock guard(lock());
        seen = passesBegun_ != begun;
    }
    if (!seen)
        thread->Join();
    return Result::Ok;
}

int32_t QuellarMediaBufferManager::GetState()
{
    ObjectLock guard(lock());
    return state_;
}

// Passes the question to the receiver. Without one that offers a filter, the result is Ok with a
// null out, so callers have to check the pointer.
ResultCode QuellarMediaBufferManager::GetFilter(QuellarPtr<>& out, uint8_t* front)
{
    out = nullptr;
    ObjectLock guard(lock());
    if (const auto source = QueryAs<FilterSourceInterface>(downstream_))
        return source->GetFilter(out, front);
    return Result::Ok;
}

// With 12 samples, 524,288 bytes and 5,000,000 ticks queued, the text starts "samples: 12, memory:
// 512 K, time: 500 ms, " and the metered rates follow. Divisions round down, so 1,500 bytes show
// as 1 K. Without a receiver the text is empty.
QuellarPtr<QuellarUString>& QuellarMediaBufferManager::GetStatusText(QuellarPtr<QuellarUString>& out)
{
    out = nullptr;
    std::u16string text;
    ObjectLock guard(lock());
    if (downstream_) {
        int32_t count = 0;
        int32_t bytes = 0;
        Ticks span = 0;
        if (!queue_) {
            text += u"Direct mode, ";
        } else if (queue_->GetLevel(&bytes, &count, &span) >= 0) {
            text += u"samples: ";
            AppendDecimal(text, count);
            text += u", memory: ";
            AppendDecimal(text, bytes / 1024);
            text += u" K, time: ";
            AppendDecimal(text, span / 10'000);
            text += u" ms, ";
        }
        QuellarPtr<QuellarUString> rates;
        meter_.ToUString(rates);
        if (rates)
            text.append(rates->text(), rates->length());
    }
    UString::FromText(out, text.data(), static_cast<int32_t>(text.size()));
    return out;
}

void QuellarMediaBufferManager::ReportAudioHold(uint8_t dry)
{
    // Passes on changes only, not every pass. Without a playback node the flag is left alone, so a
    // node set later still hears of a dry queue on the next pass.
    if (!isAudio_ || !playbackNode_ || audioHeldReported_ == dry)
        return;
    audioHeldReported_ = dry;
    playbackNode_->HoldAudio(dry != 0);
}

// Needs the lock held and both queue_ and downstream_ set. The sample leaves the queue before it
// is delivered, so one the receiver rejects is not tried again; `delivered` is written only when
// the method returns true.
bool QuellarMediaBufferManager::DeliverFirst(ResultCode& delivered)
{
    QuellarPtr<MediaSampleInterface> sample;
    QuellarPtr<MediaFormatInterface> tag;
    Ticks start = NoMediaTime;
    uint32_t flags = 0;
    if (queue_->GetSampleAt(0, &sample, &tag, &start, &flags) < 0 || !sample)
        return false;
    queue_->PopFront();
    spaceSignal_->Set();
    // Types are compared by object, not by content, so an equal type in a different object is sent
    // again.
    if (tag && tag.get() != currentType_.get()) {
        // The new type reaches the downstream with its first sample, not when it was queued.
        downstream_->SetInputType(tag.get());
        std::swap(tag, currentType_);
    }
    // The local reference to the sample keeps this data valid while the lock is let go during
    // delivery, even if the queue is cleared or replaced meanwhile.
    const uint8_t* data = sample->GetData();
    const int32_t size = sample->GetLength();
    delivering_ = true;
    delivered = ReceiveUnlocked(lock(), downstream_, data, size, start, flags);
    delivering_ = false;
    // Releases the sample and the former type, which the swap left in `tag`, without the lock.
    ScopedUnlock unlocked(lock());
    sample = nullptr;
    tag = nullptr;
    return true;
}

int32_t QuellarMediaBufferManager::OnThread(SimpleThreadOnThread*, int32_t phase)
{
    if (phase == kPhaseFinal)
        return kStop;
    int32_t pass = kPassIdle;
    // Tells a pass that looked for a sample in vain, or failed to deliver one, from a pass that
    // had nothing to do; only the former waits for data below.
    bool tried = false;
    {
        ObjectLock guard(lock());
        ++passesBegun_;
        if (queue_ && downstream_) {
            if (state_ == kDeliverState) {
                tried = true;
                ResultCode delivered = Result::Failed;
                const uint8_t dry = DeliverFirst(delivered) ? 0 : 1;
                // The first dry pass of a spell reports the lack, later ones find the flag set,
                // and Push takes the report back.
                if (dry && !dryReported_) {
                    dryReported_ = 1;
                    AddLack(1);
                }
                if (!dry && delivered >= 0)
                    pass = kPassDelivered;
                ReportAudioHold(dry);
            } else {
                // Nothing buffered survives a state other than delivering.
                queue_->Clear();
            }
        }
    }
    // Runs after every pass, as a pass may have made room, cleared the queue or finished the
    // delivery WaitUntilDrained is waiting for.
    spaceSignal_->Set();
    if (tried && pass == kPassIdle) {
        // Waits after the lock's scope has closed, or the producer could not queue anything. Data
        // arriving just before the wait is not missed, because the signal stays set until a wait
        // consumes it.
        dataSignal_->Wait(-1);
        return kAgain;
    }
    return pass;
}

} // namespace quellar
