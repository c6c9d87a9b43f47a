/*
 * Reads media records from a byte source on a worker thread and delivers them through one output
 * per accepted stream. Callers leave their wishes under the object lock (run state, pending node,
 * commands, flush flag), and the worker acts on them in a fixed order each round: connect, flush,
 * read, end the stream if needed, take one command, wait for data. SetSource opens a splitter and
 * makes the outputs, so it comes before a start; Connect merely records the node, and a later
 * round connects it. Calls that may block or call back are mostly made with the lock open, and
 * events are posted last.
 */
#include "net/xstream/MediaSimpleSplitterManager.h"

#include "kernel/services/Create.h"
#include "kernel/value/BoxedValues.h"
#include "media/events/MediaEventInterfaces.h"
#include "net/xstream/QuellarXSplitter.h"
#include "net/xstream/XSplitterStream.h"
#include "net/xstream/XStreamFormat.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <new>
#include <utility>

namespace quellar {

namespace {

constexpr int32_t kThreadPriority = 4;
constexpr InterfaceId kStreamRemovalEvent = 433;
// The one AddStream failure that is stored in lastConnectError_ and so reaches the caller of
// ConnectNow; other failures are just counted.
constexpr ResultCode kConnectRefused = -31;
constexpr ResultCode kSplitterReset = -29;
constexpr ResultCode kSplitterCode13 = 13;
constexpr ResultCode kMappedCode13 = -51;
// ConnectNow looks at syncConnect_ again after at most this many milliseconds.
constexpr int32_t kPollMs = 10;

// Gives null when no factory can be created. Callers queue the result unchecked, because OnThread
// skips null events.
QuellarPtr<MediaEventInterface> ClosedEvent()
{
    QuellarPtr<MediaEventInterface> event;
    if (auto factory = Create<MediaEventFactoryInterface>())
        factory->Closed(event);
    return event;
}

} // namespace

// Sets the manager's data signal whenever the StreamingBuffer stores bytes or closes. A separate
// object, so that the buffer the manager reads from holds no reference to the manager.
class MediaSimpleSplitterManager::DataSignalListener final
    : public ObjectBase
    , public StreamingBufferListener {
public:
    // Holds its own reference to the signal, so a notification that arrives while the manager is
    // going away still has a signal to set.
    explicit DataSignalListener(QuellarPtr<PlatformSignalInterface> signal)
        : StreamingBufferListener(ownRefBlock())
        , signal_(std::move(signal))
    {
    }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        return id == kAnyInterfaceId ? static_cast<StreamingBufferListener*>(this) : nullptr;
    }

    ResultCode OnListenerOperation2() override { return NotImplementedStub(); }
    ResultCode OnListenerOperation3() override { return NotImplementedStub(); }
    ResultCode OnData(int32_t, int32_t) override
    {
        // The two numbers are not needed: the worker finds out what has arrived by reading again.
        // Nothing but the signal is touched, so the writer never has to wait for the manager's
        // lock here.
        signal_->Set();
        return Result::Ok;
    }

private:
    const QuellarPtr<PlatformSignalInterface> signal_;
};

// Ends one output on a worker of its own; destruction waits until that end has been played out.
// An output the worker could not end is ended on the destroying thread.
class MediaSimpleSplitterManager::OutputEnd final : private ThreadClient {
public:
    explicit OutputEnd(QuellarPtr<MediaOutputConnectInterface> output)
        : output_(std::move(output))
        , thread_(Create<SimpleThreadOnThread>())
    {
        // Started in the body, when ended_ has been initialised as well; it is declared after
        // thread_, so a worker started in the initialiser list could have its result overwritten.
        if (thread_)
            thread_->Start(this, "SplitterEnd");
    }

    ~OutputEnd()
    {
        if (thread_)
            thread_->Join();
        // Waits for the worker's final call, which still uses this client.
        thread_ = nullptr;
        // Still false when no worker could be created or it never came to its first phase. Reading
        // it after the join makes sure that the output is ended once and not twice.
        if (!ended_)
            SplitterOutput::From(output_)->EndOfStream();
    }

    OutputEnd(const OutputEnd&) = delete;
    OutputEnd& operator=(const OutputEnd&) = delete;

private:
    int32_t OnThread(SimpleThreadOnThread*, int32_t phase) override
    {
        // The end is played out in the first phase only; the worker then stops and is not called
        // for further rounds of work.
        if (phase == kPhaseFirst) {
            SplitterOutput::From(output_)->EndOfStream();
            ended_ = true;
        }
        return kStop;
    }

    const QuellarPtr<MediaOutputConnectInterface> output_;
    QuellarPtr<SimpleThreadOnThread> thread_;
    std::atomic<bool> ended_ = false;
};

MediaSimpleSplitterManager::MediaSimpleSplitterManager()
    : SplitterManagerInterface(ownRefBlock())
    , MediaStateInterface(ownRefBlock())
    , StreamSourceInterface(ownRefBlock())
    , StreamOriginSetterInterface(ownRefBlock())
    , StatusTextInterface(ownRefBlock())
    , FastStreamInterface(ownRefBlock())
    , MediaPositionInterface(ownRefBlock())
    , DropAdvisorTargetInterface(ownRefBlock())
    , StreamOriginInterface(ownRefBlock())
    , ClassConstantInterface(ownRefBlock())
    , EventSinkInterface(ownRefBlock())
    , ClassInfoView(ownRefBlock())
    , seekable_(*this, ownRefBlock())
    , ops_(Create<MediaOpsInterface>())
    , dataSignal_(Create<PlatformSignalInterface>())
    , sleepSignal_(Create<PlatformSignalInterface>())
{
    // The listener sets its signal without a check, so it is made only when there is one.
    // Otherwise bufferListener_ stays null and SetSource hands null to the buffer.
    if (dataSignal_)
        bufferListener_ = QuellarPtr<DataSignalListener>(new (std::nothrow) DataSignalListener(dataSignal_));
}

// The order matters: stop, wake the worker, wait for it by releasing the thread, and only then
// undo what it used. The members it touches in its last round must not be taken down earlier.
MediaSimpleSplitterManager::~MediaSimpleSplitterManager()
{
    {
        ObjectLock guard(lock());
        runState_ = Stopped;
        // The worker's last round disconnects the outputs and connects none.
        connectPending_ = false;
        pendingNext_ = nullptr;
    }
    // A round may be waiting for data without a time-out. Without this wake-up the release of the
    // thread below could wait forever.
    if (dataSignal_)
        dataSignal_->Set();
    // The worker holds no reference to the manager: releasing it here waits for its last round,
    // which still finds every member alive.
    thread_ = nullptr;
    // The source may outlive the manager, so the buffer must not go on notifying this listener.
    if (buffer_)
        buffer_->SetListener(nullptr);
    // Takes back the +1 of a dry spell that was still open, so the listener's count is balanced.
    if (buffering_ && listener_)
        listener_->AddLack1(-1);
}

InterfaceView* MediaSimpleSplitterManager::QueryInterface(InterfaceId id)
{
    switch (id) {
    case SplitterManagerInterface::kId:
    case 361:
    case 357:
    case MediaTransConnectInterface::kId:
    case MediaTransConnectInterface::kAltId:
    // The same base is returned each time, which lets two pointers to one object be compared.
    // TakeCommandLocked relies on this rule for streams and outputs.
    case kAnyInterfaceId:
        return static_cast<SplitterManagerInterface*>(this);
    case MediaStateInterface::kId:
        return static_cast<MediaStateInterface*>(this);
    case StreamSourceInterface::kId:
        return static_cast<StreamSourceInterface*>(this);
    case StreamOriginSetterInterface::kId:
        return static_cast<StreamOriginSetterInterface*>(this);
    case StatusTextInterface::kId:
        return static_cast<StatusTextInterface*>(this);
    case FastStreamInterface::kId:
        return static_cast<FastStreamInterface*>(this);
    case MediaPositionInterface::kId:
        return static_cast<MediaPositionInterface*>(this);
    case SeekableStreamInterface::kId:
        return &seekable_;
    case DropAdvisorTargetInterface::kId:
        return static_cast<DropAdvisorTargetInterface*>(this);
    case StreamOriginInterface::kId:
        return static_cast<StreamOriginInterface*>(this);
    case ClassConstantInterface::kId:
        return static_cast<ClassConstantInterface*>(this);
    case EventSinkInterface::kId:
        return static_cast<EventSinkInterface*>(this);
    default:
        return AnswerClassInfo(id);
    }
}

// Records the node without touching the outputs. The worker connects it in ConnectOutputsLocked
// once the state is Running or ConnectNow asks for it. A second call before that replaces the
// first, and a null node leads to a plain disconnect.
ResultCode MediaSimpleSplitterManager::Connect(InterfaceView* nextNode)
{
    auto node = QueryAs<MediaTransNodeInterface>(nextNode);
    ObjectLock guard(lock());
    std::swap(pendingNext_, node);
    connectPending_ = true;
    // The replaced node is released with the lock open, since its destruction may run foreign
    // code. The lock is taken again before the guard gives it up, as locals are destroyed in
    // reverse order.
    ScopedUnlock unlocked(lock());
    node = nullptr;
    return Result::Ok;
}

// The array is a snapshot: later changes of outputs_ do not show in it. It is null when the array
// cannot be created.
QuellarPtr<QuellarSmartArray>& MediaSimpleSplitterManager::GetOutputs(QuellarPtr<QuellarSmartArray>& out)
{
    out = Create<QuellarSmartArray>();
    ObjectLock guard(lock());
    for (const auto& output : outputs_)
        if (out)
            out->Add(output.get());
    return out;
}

ResultCode MediaSimpleSplitterManager::SetEventTarget(EventSinkInterface* target)
{
    return Keep(eventTarget_, target);
}

QuellarPtr<XSplitterInterface>& MediaSimpleSplitterManager::GetSplitter(QuellarPtr<XSplitterInterface>& out)
{
    out = nullptr;
    ObjectLock guard(lock());
    out = splitter_;
    return out;
}

ResultCode MediaSimpleSplitterManager::SetBufferingListener(DataLackStateInterface* listener)
{
    return Keep(listener_, listener);
}

ResultCode MediaSimpleSplitterManager::SetStreamFilter(QuellarSmartArray* list)
{
    // Looked at when SetSource makes the outputs, so a new list does not change outputs that
    // already exist.
    return Keep(streamFilter_, list);
}

ResultCode MediaSimpleSplitterManager::SetSplitter(XSplitterInterface* splitter)
{
    // Good for one opening: OpenSplitterLocked moves it out of the member, whether the splitter
    // then accepts the source or not.
    return Keep(presetSplitter_, splitter);
}

ResultCode MediaSimpleSplitterManager::SetDropAdvisor(FrameDropAdvisorInterface* advisor)
{
    return Keep(dropAdvisor_, advisor);
}

// Needs the lock. The new worker's first round blocks on that lock until the caller lets it go, so
// the caller can finish its changes. After a failed creation thread_ stays null and the next call
// tries again.
void MediaSimpleSplitterManager::EnsureThreadLocked()
{
    if (thread_)
        return;
    thread_ = Create<SimpleThreadOnThread>();
    if (!thread_)
        return;
    thread_->Start(this, "MediaSimpleSplitterManager");
    thread_->SetPriority(kThreadPriority);
}

void MediaSimpleSplitterManager::JoinUnlocked()
{
    // The local reference keeps the thread object alive while the lock is open. The lock must be
    // open because the round needs it to finish; joining with it held would deadlock.
    QuellarPtr<SimpleThreadOnThread> thread = thread_;
    ScopedUnlock unlocked(lock());
    if (thread)
        thread->Join();
}

ResultCode MediaSimpleSplitterManager::SetState(int32_t code)
{
    // Declared before the guard, so the old outputs are released after the lock.
    OutputList dropped;
    ObjectLock guard(lock());
    switch (code) {
    case Stopped:
        // The state is set before the signal, so a round woken from its wait finds Stopped the
        // next time and goes to sleep instead of reading on.
        runState_ = Stopped;
        dataSignal_->Set();
        JoinUnlocked();
        // Taken only after the join, when no round uses the outputs any more. They are gone for
        // good: a later start has outputs again only after another SetSource.
        dropped.swap(outputs_);
        {
            ScopedUnlock unlocked(lock());
            for (const auto& output : dropped)
                SplitterOutput::From(output)->Disconnect();
        }
        return Result::Ok;
    case Paused:
        // The join makes sure that no read is under way when the call returns. A pending connect
        // stays pending, as a paused round does not carry it out unless ConnectNow asks.
        runState_ = Paused;
        dataSignal_->Set();
        EnsureThreadLocked();
        JoinUnlocked();
        return Result::Ok;
    case Running:
    case RunningSilent:
        runState_ = code;
        dataSignal_->Set();
        EnsureThreadLocked();
        return Result::Ok;
    case ConnectNow:
        EnsureThreadLocked();
        dataSignal_->Set();
        // Cleared first, so the result tells of refusals in this connect alone. With nothing
        // pending or no worker the call returns at once, as no round would ever answer it.
        lastConnectError_ = Result::Ok;
        if (!connectPending_ || !thread_)
            return lastConnectError_;
        while (syncConnect_) {
            ScopedUnlock unlocked(lock());
            sleepSignal_->Wait(kPollMs);
        }
        syncConnect_ = true;
        // ConnectOutputsLocked clears the flag when the round has connected. The lock is opened
        // for each wait, otherwise the worker could not get in to do so.
        while (syncConnect_) {
            // A round may have started waiting for data after the flag was set.
            dataSignal_->Set();
            ScopedUnlock unlocked(lock());
            sleepSignal_->Wait(kPollMs);
        }
        return lastConnectError_;
    // Connects the video outputs on the calling thread, without the worker, and so is refused
    // unless stopped. connectPending_ is left as it is: a connect still pending covers all
    // outputs, these included, when the worker runs.
    case ConnectVideo: {
        if (runState_ != Stopped)
            return Result::Failed;
        QuellarPtr<MediaTransNodeInterface> node = pendingNext_;
        for (const auto& output : outputs_) {
            if (!SplitterOutput::From(output)->IsVideo())
                continue;
            SplitterOutput::From(output)->SetNextNode(node.get());
            if (node)
                node->AddStream(output.get());
        }
        // The former node ends up in the local and is released below with the lock open.
        std::swap(next_, node);
        QuellarPtr<XSplitterInterface> splitter = splitter_;
        ScopedUnlock unlocked(lock());
        node = nullptr;
        if (splitter)
            splitter->ReadNext(nullptr);
        return 1;
    }
    default:
        return Result::Failed;
    }
}

int32_t MediaSimpleSplitterManager::GetState()
{
    ObjectLock guard(lock());
    return runState_;
}

// Tries the preset splitter first, if there is one, and then the registered classes by index until
// one opens the source. The result of the last failed Open is returned, or Failed when there was
// nothing to try.
ResultCode MediaSimpleSplitterManager::OpenSplitterLocked(InterfaceView* source, QuellarPtr<XSplitterInterface>& splitter)
{
    const auto seekable = QueryAs<SeekableStreamInterface>(source);
    ResultCode last = Result::Failed;
    QuellarPtr<XSplitterInterface> candidate = std::move(presetSplitter_);
    for (int32_t index = 0;; ++index) {
        if (!candidate && !CreateInstance(candidate, XSplitterInterface::kId, index))
            return last;
        // An attempt may read from the source. The position is noted here and restored after a
        // failure, so that the next splitter sees the same first bytes; -1 means there is nothing
        // to restore.
        const int64_t position = seekable ? seekable->GetPosition() : -1;
        last = candidate->Open(source);
        if (last >= 0) {
            splitter = std::move(candidate);
            return last;
        }
        // Takes the source away from the failed candidate before the position is put back for the
        // next one.
        candidate->Open(nullptr);
        if (seekable && position >= 0)
            seekable->Seek(position);
        candidate = nullptr;
    }
}

// Without a filter, or for a stream that has no number view, the answer is yes. With the list {1,
// 3}, stream 3 matches at the second item and passes, while stream 2 runs through the list and is
// rejected. An empty list rejects every numbered stream.
bool MediaSimpleSplitterManager::PassesFilterLocked(InterfaceView* stream) const
{
    const auto numbered = QueryAs<StreamNumberInterface>(stream);
    if (!streamFilter_ || !numbered)
        return true;
    QuellarPtr<> value;
    const auto number = QueryAs<QuellarInt>(numbered->GetStreamNumber(value));
    // A number that is not a QuellarInt keeps the loop from running, so such a stream is rejected.
    for (int32_t i = 0; number && i < streamFilter_->Count(); ++i) {
        QuellarPtr<> item;
        streamFilter_->GetAt(item, i);
        if (const auto wanted = QueryAs<QuellarInt>(item); wanted && wanted->Get() == number->Get())
            return true;
    }
    return false;
}

void MediaSimpleSplitterManager::MakeOutputsLocked()
{
    QuellarPtr<QuellarSmartArray> streams;
    splitter_->GetStreams(streams);
    // A node still waiting to be connected wins over the current one, because the next connect
    // will make it the current one.
    const QuellarPtr<MediaTransNodeInterface>& node = connectPending_ ? pendingNext_ : next_;
    for (int32_t i = 0; streams && i < streams->Count(); ++i) {
        QuellarPtr<> item;
        streams->GetAt(item, i);
        auto stream = QueryAs<XSplitterStreamInterface>(item);
        if (!stream || !PassesFilterLocked(stream.get()))
            continue;
        QuellarPtr<MediaFormatInterface> type;
        stream->GetOutputType(type);
        // Class 0 stands in when the type or the classifying service is absent; the output is made
        // all the same.
        const int32_t typeClass = ops_ && type ? ops_->ClassifyType(type.get()) : 0;
        QuellarPtr<MediaOutputConnectInterface> output(new (std::nothrow) SplitterOutput(std::move(stream), typeClass, fast_));
        if (!output)
            continue;
        // Names the node only. The node learns of the output through AddStream, in
        // ConnectOutputsLocked or ConnectVideo.
        SplitterOutput::From(output)->SetNextNode(node.get());
        outputs_.push_back(std::move(output));
    }
}

// Replaces source, splitter and outputs together. The stop comes first so that no round is reading
// from the old splitter while it is exchanged. The old objects move into locals declared before
// the guard and so outlive the lock.
ResultCode MediaSimpleSplitterManager::SetSource(InterfaceView* source)
{
    SetState(Stopped);
    QuellarPtr<> kept(source);
    QuellarPtr<StreamingBufferInterface> buffer = QueryAs<StreamingBufferInterface>(source);
    QuellarPtr<XSplitterInterface> splitter;
    OutputList dropped;
    QuellarPtr<MediaTransNodeInterface> node;
    ObjectLock guard(lock());
    // The old buffer loses the listener before the exchange, so that it cannot wake the worker for
    // a source that is no longer read.
    if (buffer_)
        buffer_->SetListener(nullptr);
    std::swap(source_, kept);
    std::swap(buffer_, buffer);
    if (buffer_)
        buffer_->SetListener(bufferListener_.get());
    dropped.swap(outputs_);
    std::swap(splitter_, splitter);
    // A null source closes: everything old is let go and no splitter is opened.
    if (!source_) {
        ScopedUnlock unlocked(lock());
        dropped.clear();
        return Result::Ok;
    }
    const ResultCode result = OpenSplitterLocked(source_.get(), splitter_);
    // After a failure the new source stays set, but splitter_ is null and there are no outputs, so
    // a running round has nothing to read.
    if (result < 0)
        return result;
    const auto fast = QueryAs<FastStreamInterface>(splitter_);
    // Must be known before the outputs are made, as each one is given the value when it is
    // constructed.
    fast_ = fast && fast->IsFast() != 0;
    MakeOutputsLocked();
    node = connectPending_ ? pendingNext_ : next_;
    ScopedUnlock unlocked(lock());
    dropped.clear();
    splitter = nullptr;
    // Asks for the same node again. The new outputs are unknown to it, and without a pending
    // connect no round would add them. Connect takes the lock itself, so it is open here.
    return Connect(node.get());
}

// Makes the pending node the current one. All outputs are disconnected before any is added, even
// when the node is the same as before, so a reconnect starts afresh. A null node leaves them
// disconnected.
void MediaSimpleSplitterManager::ConnectOutputsLocked(Round& round)
{
    round.dropped.Add(std::move(next_));
    next_ = std::move(pendingNext_);
    for (const auto& output : outputs_)
        SplitterOutput::From(output)->Disconnect();
    if (next_) {
        size_t failed = 0;
        for (const auto& output : outputs_) {
            SplitterOutput::From(output)->SetNextNode(next_.get());
            const ResultCode result = next_->AddStream(output.get());
            if (result == kConnectRefused)
                lastConnectError_ = result;
            if (result < 0)
                ++failed;
        }
        // Posts "closed" only if no output found a taker: with two outputs, two failures post it
        // and one does not. An empty output list counts as well, since 0 equals 0.
        if (splitter_ && failed == outputs_.size() && eventTarget_)
            round.posts.push_back(ClosedEvent());
    }
    connectPending_ = false;
    syncConnect_ = false;
    // The next reading round flushes the node and the outputs before the first record goes to
    // them.
    flush_ = true;
}

// Doubles the capacity: 65536 becomes 131072 if the limit allows it, and 0 is treated as 1 and
// becomes 2. The product is formed in 64 bits so that it cannot overflow before it is cut to the
// limit. A failure is negative and makes the round end the stream.
ResultCode MediaSimpleSplitterManager::GrowBufferLocked()
{
    int32_t capacity = 0;
    if (buffer_->GetState(&capacity, nullptr, nullptr) < 0 || capacity >= XStreamLayout::DefaultRecordLimit)
        return Result::Failed;
    const int32_t grown = int32_t(std::min<int64_t>(int64_t(std::max(capacity, 1)) * 2, XStreamLayout::DefaultRecordLimit));
    return buffer_->Resize(grown) < 0 ? Result::Failed : Result::Ok;
}

void MediaSimpleSplitterManager::EndStreamLocked(Round& round)
{
    // Set before the lock is opened below. If it is no longer Stopped afterwards, somebody has
    // started the manager again during the play-out.
    runState_ = Stopped;
    if (listener_)
        listener_->SetEnded(1);
    // A copy, because outputs_ may be exchanged while the lock is open.
    OutputList ending = outputs_;
    {
        ScopedUnlock unlocked(lock());
        std::vector<std::unique_ptr<OutputEnd>> others;
        // The first output is ended on this thread and the others on workers of their own, so
        // three outputs need two workers and a single one needs none. Leaving the block destroys
        // the workers' owners, which waits for them, and only then takes the lock again.
        for (size_t i = 1; i < ending.size(); ++i) {
            std::unique_ptr<OutputEnd> end(new (std::nothrow) OutputEnd(ending[i]));
            if (end)
                others.push_back(std::move(end));
            else
                SplitterOutput::From(ending[i])->EndOfStream();
        }
        if (!ending.empty())
            SplitterOutput::From(ending.front())->EndOfStream();
    }
    for (auto& output : ending)
        round.dropped.Add(std::move(output));
    if (runState_ == Stopped) {
        if (eventTarget_)
            round.posts.push_back(ClosedEvent());
        // No restart came, so the outputs are finished. A start after this point needs a new
        // SetSource to have any.
        for (auto& output : outputs_)
            round.dropped.Add(std::move(output));
        outputs_.clear();
    } else {
        // Restarted meanwhile: connect again.
        connectPending_ = true;
        pendingNext_ = next_;
    }
}

// Takes the oldest event from the queue, one a round. Only a stream removal has an effect; any
// other event is dropped.
void MediaSimpleSplitterManager::TakeCommandLocked(Round& round)
{
    if (commands_.empty())
        return;
    QuellarPtr<> command = std::move(commands_.front());
    commands_.erase(commands_.begin());
    InterfaceView* removal = command->QueryInterface(kStreamRemovalEvent);
    QuellarPtr<> named;
    if (removal)
        static_cast<MediaObjectEventInterface*>(removal)->GetPayload(named);
    round.dropped.Add(std::move(command));
    QuellarPtr<MediaOutputConnectInterface> removed;
    // Objects are compared through their any-interface pointer, since views of one object can have
    // different addresses. The payload may name either the splitter's stream or the output made
    // for it.
    InterfaceView* identity = named ? named->QueryInterface(kAnyInterfaceId) : nullptr;
    for (auto it = outputs_.begin(); identity && it != outputs_.end(); ++it) {
        if (SplitterOutput::From(*it)->stream()->QueryInterface(kAnyInterfaceId) == identity
            || it->get()->QueryInterface(kAnyInterfaceId) == identity) {
            removed = std::move(*it);
            outputs_.erase(it);
            break;
        }
    }
    if (!removed)
        return;
    // Removing the last output ends the playing for the owner, so it is told as at the end of the
    // stream.
    if (outputs_.empty() && eventTarget_)
        round.posts.push_back(ClosedEvent());
    {
        ScopedUnlock unlocked(lock());
        SplitterOutput::From(removed)->Disconnect();
    }
    round.dropped.Add(std::move(removed));
    round.dropped.Add(std::move(named));
}

// The caller passes a reference of its own, because splitter_ may be replaced while the lock is
// open for the read.
ResultCode MediaSimpleSplitterManager::ReadOnce(const QuellarPtr<XSplitterInterface>& splitter)
{
    ResultCode result;
    {
        ScopedUnlock unlocked(lock());
        result = splitter->ReadNext(nullptr);
    }
    switch (result) {
    case QuellarXSplitter::kEndRecord:
        return Result::EndOfData;
    // Negative as it comes, it would end the stream; as Ok it lets the next round read on.
    case kSplitterReset:
        return Result::Ok;
    // Positive as it comes, it would count as no failure; the negative code makes the round end
    // the stream.
    case kSplitterCode13:
        return kMappedCode13;
    default:
        return result;
    }
}

int32_t MediaSimpleSplitterManager::RunRound(int32_t phase, Round& round)
{
    ObjectLock guard(lock());
    // In the final phase this runs without a request. The destructor has cleared the pending node
    // by then, so the outputs are only disconnected. Otherwise a connect waits for Running, or for
    // a caller of ConnectNow.
    if (phase == kPhaseFinal || (connectPending_ && (runState_ == Running || syncConnect_)))
        ConnectOutputsLocked(round);

    // Stays 1 when nothing is read, which sends the worker to sleep at the end.
    ResultCode result = 1;
    bool waitForData = false;
    if (runState_ == Running && splitter_) {
        // Done before the read, so that samples from before a seek or reconnect do not mix with
        // the new ones.
        if (flush_) {
            flush_ = false;
            if (next_)
                next_->Flush();
            for (const auto& output : outputs_)
                SplitterOutput::From(output)->Flush();
        }
        const QuellarPtr<XSplitterInterface> splitter = splitter_;
        result = ReadOnce(splitter);
        // A full ring that still lacks bytes of the record: it is larger than the ring. A ring
        // grown is no change of the data flow, so the buffering state stays; the next round reads
        // at once.
        const bool full = result == QuellarXSplitter::kNotYet && buffer_ && buffer_->GetFreeSpace() == 0;
        if (full)
            result = GrowBufferLocked();
        if (result == QuellarXSplitter::kNotYet) {
            // A paced writer must not hold back the bytes the reader starves for.
            if (buffer_)
                buffer_->AllowOneWrite();
            // Reported once for each dry spell: three rounds in a row without enough data give a
            // single +1, and the first round that gets on gives the -1.
            if (!buffering_) {
                buffering_ = true;
                if (listener_)
                    listener_->AddLack1(1);
            }
            waitForData = true;
            result = 1;
        } else if (!full || result < 0) {
            if (buffering_) {
                buffering_ = false;
                if (listener_)
                    listener_->AddLack1(-1);
            }
            if (result < 0)
                EndStreamLocked(round);
        }
    }
    // Comes before the wait, so a command already at the head of the queue need not wait for data
    // to arrive.
    TakeCommandLocked(round);

    // The state is checked again, since the end of the stream or a command may have opened the
    // lock. Without a StreamingBuffer nothing would set the signal on new data, so the worker
    // sleeps instead.
    if (waitForData && runState_ == Running && buffer_) {
        ScopedUnlock unlocked(lock());
        // Has no time-out. Stopping, pausing, starting, ConnectNow and the destructor set the
        // signal too, to get the worker out.
        dataSignal_->Wait(-1);
        return kAgain;
    }
    return result == 0 ? kAgain : kSleep;
}

// Runs one round and posts its events with the lock open. The target is fetched under the lock and
// held by a reference of its own, and after the events only locals are used, as the manager may be
// gone.
int32_t MediaSimpleSplitterManager::OnThread(SimpleThreadOnThread*, int32_t phase)
{
    Round round;
    const int32_t next = RunRound(phase, round);
    QuellarPtr<EventSinkInterface> target;
    if (!round.posts.empty()) {
        ObjectLock guard(lock());
        target = eventTarget_;
    }
    // Last: an owner may let the manager go while it handles the event.
    for (const auto& event : round.posts)
        if (target && event)
            target->HandleEvent(event.get());
    return next;
}

QuellarPtr<QuellarUString>& MediaSimpleSplitterManager::GetStatusText(QuellarPtr<QuellarUString>& out)
{
    out = nullptr;
    if (const auto status = SplitterView<StatusTextInterface>())
        status->GetStatusText(out);
    return out;
}

int32_t MediaSimpleSplitterManager::IsFast()
{
    ObjectLock guard(lock());
    return fast_ ? 1 : 0;
}

// Takes a reference under the lock and asks for the view with the lock open. A long call on the
// view does not hold up the worker, and the splitter stays alive even if SetSource replaces it
// meanwhile.
template<class View>
QuellarPtr<View> MediaSimpleSplitterManager::SplitterView()
{
    QuellarPtr<XSplitterInterface> splitter;
    {
        ObjectLock guard(lock());
        splitter = splitter_;
    }
    return QueryAs<View>(splitter);
}

Ticks MediaSimpleSplitterManager::GetDuration()
{
    const auto position = SplitterView<MediaPositionInterface>();
    return position ? position->GetDuration() : -1;
}

ResultCode MediaSimpleSplitterManager::SetPosition(Ticks time, int32_t direction)
{
    const auto position = SplitterView<MediaPositionInterface>();
    if (!position)
        return Result::Failed;
    const ResultCode result = position->SetPosition(time, direction);
    // Flushes only after an accepted seek; a refused one leaves the samples under way untouched.
    if (result >= 0) {
        ObjectLock guard(lock());
        flush_ = true;
    }
    return result;
}

Ticks MediaSimpleSplitterManager::GetPosition()
{
    const auto position = SplitterView<MediaPositionInterface>();
    return position ? position->GetPosition() : -1;
}

int64_t MediaSimpleSplitterManager::StreamSize()
{
    const auto seekable = SplitterView<SeekableStreamInterface>();
    return seekable ? seekable->GetSize() : -1;
}

ResultCode MediaSimpleSplitterManager::StreamSeek(int64_t position)
{
    const auto seekable = SplitterView<SeekableStreamInterface>();
    if (!seekable)
        return Result::Failed;
    {
        ObjectLock guard(lock());
        flush_ = true;
    }
    return seekable->Seek(position);
}

int64_t MediaSimpleSplitterManager::StreamPosition()
{
    const auto seekable = SplitterView<SeekableStreamInterface>();
    return seekable ? seekable->GetPosition() : -1;
}

QuellarPtr<>& MediaSimpleSplitterManager::GetOrigin(QuellarPtr<>& out)
{
    out = nullptr;
    if (const auto origin = SplitterView<StreamOriginInterface>())
        origin->GetOrigin(out);
    return out;
}

// A null event is ignored but still answered with Ok, which is why TakeCommandLocked can use a
// queued command without a check.
ResultCode MediaSimpleSplitterManager::HandleEvent(InterfaceView* event)
{
    QuellarPtr<> command(event);
    ObjectLock guard(lock());
    if (command)
        commands_.push_back(std::move(command));
    return Result::Ok;
}

} // namespace quellar
