#include "media/source/MediaTransSourceURLManager.h"

#include "kernel/services/Create.h"
#include "kernel/string/StringConstructorInterface.h"
#include "kernel/text/StringFunctions.h"
#include "media/events/MediaEventInterfaces.h"
#include "media/buffer/BufferInterfaces.h"
#include "media/stage/StageList.h"
#include "media/stage/StreamingSourceInterfaces.h"
#include "media/stage/XStreamInterfaces.h"
#include "kernel/arith/Arithmetic.h"
#include "services/stream/StreamingBuffer.h"
#include "services/filesettings/FileSettingsInterfaces.h"

#include <algorithm>
#include <new>
#include <string>
#include <utility>

namespace quellar {

namespace {

// A bookmark is only worth keeping this far from either end (10 s in media time).
constexpr Ticks kBookmarkMargin = 100'000'000;
constexpr int32_t kStopped = 0;
// The splitter source manager answers 359 on its source view, whose GetSplitterManager gives
// the inner manager.
constexpr InterfaceId kSplitterSourceId = 359;

bool IsFinalCode(ResultCode code)
{
    return code >= MediaTransSourceURLManager::kFirstFinalCode && code <= MediaTransSourceURLManager::kLastFinalCode;
}

void AppendText(std::u16string& text, const QuellarUString* part)
{
    if (part)
        text.append(part->text(), size_t(part->length()));
}

void AppendAll(QuellarSmartArray* into, QuellarSmartArray* from)
{
    const int32_t count = into && from ? from->Count() : 0;
    for (int32_t i = 0; i < count; ++i) {
        QuellarPtr<> element;
        into->Add(from->GetAt(element, i).get());
    }
}

// Folds the answers of a forwarded call: the first negative one, else the last.
class FirstFailure {
public:
    explicit FirstFailure(ResultCode initial)
        : result_(initial)
    {
    }
    void Add(ResultCode answer)
    {
        if (!failed_)
            result_ = answer;
        failed_ = failed_ || answer < 0;
    }
    ResultCode result() const { return result_; }

private:
    ResultCode result_;
    bool failed_ = false;
};

// Folds the answers of a forwarded call: the first non-negative one, else -1.
class FirstSuccess {
public:
    void Add(ResultCode answer)
    {
        if (result_ < 0 && answer >= 0)
            result_ = answer;
    }
    ResultCode result() const { return result_; }

private:
    ResultCode result_ = Result::Failed;
};

} // namespace

class MediaTransSourceURLManager::EventStamp final
    : public ObjectBase
    , public EventSinkInterface {
public:
    EventStamp()
        : EventSinkInterface(ownRefBlock())
    {
    }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        return id == EventSinkInterface::kId || id == 1 ? static_cast<EventSinkInterface*>(this) : nullptr;
    }

    void SetTarget(InterfaceView* target)
    {
        ScopedLock guard(lock_);
        target_ = QueryAs<EventSinkInterface>(target);
    }
    void SetRequest(InterfaceView* request)
    {
        ScopedLock guard(lock_);
        request_.Assign(request);
    }

    ResultCode HandleEvent(InterfaceView* event) override
    {
        QuellarPtr<EventSinkInterface> target;
        QuellarPtr<> request;
        {
            ScopedLock guard(lock_);
            target = target_;
            request = request_;
        }
        const auto media = QueryAs<MediaEventInterface>(event);
        if (!media || !target)
            return Result::Ok;
        QuellarPtr<MediaEventInterface> clone;
        media->CloneWithParam(clone, request.get());
        if (clone)
            target->HandleEvent(clone.get());
        return Result::Ok;
    }

private:
    // Sources post events from their own threads, which must not wait for an open that holds
    // the node's lock.
    QuellarLock lock_;
    QuellarPtr<EventSinkInterface> target_;
    QuellarPtr<> request_;
};

MediaTransSourceURLManager::MediaTransSourceURLManager()
    : SourceURLManagerInterface(ownRefBlock())
    , MediaSourceManagerInterface(ownRefBlock())
    , MediaStateInterface(ownRefBlock())
    , StreamOriginInterface(ownRefBlock())
    , MediaPositionInterface(ownRefBlock())
    , SeekCapabilityInterface(ownRefBlock())
    , CancelInterface(ownRefBlock())
    , DropAdvisorTargetInterface(ownRefBlock())
    , MediaClockUserInterface(ownRefBlock())
    , FastStreamInterface(ownRefBlock())
    , InputTargetInterface(ownRefBlock())
    , SourceItemsInterface(ownRefBlock())
    , BookmarkSourceInterface(ownRefBlock())
    , SourceParametersInterface(ownRefBlock())
    , EventSinkInterface(ownRefBlock())
    , ClassConstantInterface(ownRefBlock())
    , ClassInfoView(ownRefBlock())
    , eventStamp_(new (std::nothrow) EventStamp)
{
}

MediaTransSourceURLManager::~MediaTransSourceURLManager()
{
    SourceList released;
    ObjectLock guard(lock());
    released = TakeSources();
}

InterfaceView* MediaTransSourceURLManager::QueryInterface(InterfaceId id)
{
    switch (id) {
    case 1:
    case SourceURLManagerInterface::kId:
    case MediaTransConnectInterface::kId:
    case MediaTransConnectInterface::kAltId:
        return static_cast<SourceURLManagerInterface*>(this);
    case MediaSourceManagerInterface::kId:
    case 357:
        return static_cast<MediaSourceManagerInterface*>(this);
    case MediaStateInterface::kId:
        return static_cast<MediaStateInterface*>(this);
    case StreamOriginInterface::kId:
        return static_cast<StreamOriginInterface*>(this);
    case MediaPositionInterface::kId:
        return static_cast<MediaPositionInterface*>(this);
    case SeekCapabilityInterface::kId:
        return static_cast<SeekCapabilityInterface*>(this);
    case CancelInterface::kId:
        return static_cast<CancelInterface*>(this);
    case DropAdvisorTargetInterface::kId:
        return static_cast<DropAdvisorTargetInterface*>(this);
    case MediaClockUserInterface::kId:
        return static_cast<MediaClockUserInterface*>(this);
    case FastStreamInterface::kId:
        return static_cast<FastStreamInterface*>(this);
    case InputTargetInterface::kId:
        return static_cast<InputTargetInterface*>(this);
    case SourceItemsInterface::kId:
        return static_cast<SourceItemsInterface*>(this);
    case BookmarkSourceInterface::kId:
        return static_cast<BookmarkSourceInterface*>(this);
    case SourceParametersInterface::kId:
        return static_cast<SourceParametersInterface*>(this);
    case EventSinkInterface::kId:
        return static_cast<EventSinkInterface*>(this);
    case ClassConstantInterface::kId:
        return static_cast<ClassConstantInterface*>(this);
    default:
        return AnswerClassInfo(id);
    }
}

MediaTransSourceURLManager::SourceList MediaTransSourceURLManager::TakeSources()
{
    for (const SourcePtr& source : sources_) {
        if (const auto state = QueryAs<MediaStateInterface>(source))
            state->SetState(kStopped);
        source->SetEventTarget(nullptr);
        source->Connect(nullptr);
    }
    return std::exchange(sources_, {});
}

MediaTransSourceURLManager::SourceList MediaTransSourceURLManager::CopySources()
{
    ObjectLock guard(lock());
    return sources_;
}

void MediaTransSourceURLManager::RemoveSource(MediaSourceManagerInterface* source)
{
    std::erase_if(sources_, [source](const SourcePtr& kept) { return kept.get() == source; });
}

ResultCode MediaTransSourceURLManager::Connect(InterfaceView* nextNode)
{
    ObjectLock guard(lock());
    nextNode_.Assign(nextNode);
    FirstFailure result(Result::Ok);
    for (const SourcePtr& source : sources_)
        result.Add(source->Connect(nextNode));
    return result.result();
}

QuellarPtr<QuellarSmartArray>& MediaTransSourceURLManager::GetStreams(QuellarPtr<QuellarSmartArray>& out)
{
    out = Create<QuellarSmartArray>();
    ObjectLock guard(lock());
    for (const SourcePtr& source : sources_) {
        QuellarPtr<QuellarSmartArray> streams;
        AppendAll(out.get(), source->GetStreams(streams).get());
    }
    return out;
}

ResultCode MediaTransSourceURLManager::SetEventTarget(InterfaceView* target)
{
    eventStamp_->SetTarget(target);
    return Result::Ok;
}

ResultCode MediaTransSourceURLManager::Open(const QuellarUString* url)
{
    const auto urls = Create<QuellarSmartArray>();
    if (!urls)
        return Result::Failed;
    urls->Add(const_cast<QuellarUString*>(url));
    return OpenURLs(urls.get(), nullptr);
}

QuellarPtr<QuellarSmartArray>& MediaTransSourceURLManager::GetSources(QuellarPtr<QuellarSmartArray>& out)
{
    out = Create<QuellarSmartArray>();
    ObjectLock guard(lock());
    for (const SourcePtr& source : sources_) {
        if (out)
            out->Add(source.get());
    }
    return out;
}

MediaTransSourceURLManager::SourcePtr MediaTransSourceURLManager::PrepareSource(int32_t index)
{
    SourcePtr source;
    CreateInstance(source, MediaSourceManagerInterface::kId, index);
    if (!source)
        return source;
    ObjectLock guard(lock());
    // Checked under the lock that Cancel takes: a source added here is one Cancel reaches.
    if (cancelled_)
        return {};
    if (const auto parameters = QueryAs<SourceParametersInterface>(source)) {
        const int32_t level = levelParameter_;
        parameters->SetSourceParameters(minimumSize_, parameterB_, &level);
    }
    if (failureListener_) {
        if (const auto target = QueryAs<ListenerTargetInterface>(source))
            target->SetListener(failureListener_.get());
    }
    source->SetEventTarget(eventStamp_.get());
    source->Connect(nextNode_.get());
    if (const auto target = QueryAs<DropAdvisorTargetInterface>(source))
        target->SetDropAdvisor(dropAdvisor_.get());
    sources_.push_back(source);
    return source;
}

ResultCode MediaTransSourceURLManager::OpenOne(const QuellarUString* url)
{
    // The class table counts the implementations; one whose class is missing fails like a
    // source that cannot play the URL.
    const int32_t implementations = ProcessServices() ? ProcessServices()->GetImplementationCount(MediaSourceManagerInterface::kId) : 0;
    ResultCode code = Result::Failed;
    for (int32_t index = 0; index < implementations; ++index) {
        const SourcePtr source = PrepareSource(index);
        // Unlocked: a blocking open must stay cancellable.
        code = source && url ? source->Open(url) : Result::Failed;
        if (code >= 0)
            return code;
        ObjectLock guard(lock());
        if (source)
            RemoveSource(source.get());
        if (IsFinalCode(code))
            break;
        if (cancelled_) {
            code = Result::Failed;
            break;
        }
        code = Result::Failed;
    }
    QuellarPtr<SourceFailureListenerInterface> listener;
    {
        ObjectLock guard(lock());
        if (!cancelled_)
            listener = failureListener_;
    }
    if (listener)
        listener->OnSourceFailed(url, nullptr);
    return code;
}

ResultCode MediaTransSourceURLManager::OpenURLs(QuellarSmartArray* urls, InterfaceView* request)
{
    SourceList released;
    {
        ObjectLock guard(lock());
        released = TakeSources();
        eventStamp_->SetRequest(request);
    }
    released.clear();
    if (!urls)
        return Result::Ok;
    ResultCode result = Result::Ok;
    bool openedAny = false;
    const int32_t count = urls->Count();
    for (int32_t i = 0; i < count; ++i) {
        QuellarPtr<> element;
        urls->GetAt(element, i);
        const ResultCode outcome = OpenOne(QueryAs<QuellarUString>(element).get());
        if (outcome >= 0)
            openedAny = true;
        else
            result = IsFinalCode(outcome) ? outcome : Result::Failed;
    }
    return openedAny && result < 0 ? kPartlyOpened : result;
}

ResultCode MediaTransSourceURLManager::SetFailureListener(SourceFailureListenerInterface* listener)
{
    ObjectLock guard(lock());
    failureListener_.Assign(listener);
    return Result::Ok;
}

QuellarPtr<>& MediaTransSourceURLManager::GetSplitterManager(QuellarPtr<>& out)
{
    out = nullptr;
    return out;
}

QuellarPtr<>& MediaTransSourceURLManager::GetSource(QuellarPtr<>& out)
{
    out = nullptr;
    return out;
}

ResultCode MediaTransSourceURLManager::SetState(int32_t state)
{
    SourceList released;
    ObjectLock guard(lock());
    if (state == kStopped) {
        released = TakeSources();
        cancelled_ = false;
        return Result::Ok;
    }
    if (sources_.empty())
        return Result::Failed;
    FirstFailure result(Result::Failed);
    for (const SourcePtr& source : sources_) {
        const auto view = QueryAs<MediaStateInterface>(source);
        result.Add(view ? view->SetState(state) : Result::Failed);
    }
    return result.result();
}

int32_t MediaTransSourceURLManager::GetState()
{
    ObjectLock guard(lock());
    const auto view = sources_.empty() ? nullptr : QueryAs<MediaStateInterface>(sources_.front());
    return view ? view->GetState() : kStopped;
}

QuellarPtr<>& MediaTransSourceURLManager::GetOrigin(QuellarPtr<>& out)
{
    out = nullptr;
    ObjectLock guard(lock());
    if (const auto view = sources_.empty() ? nullptr : QueryAs<StreamOriginInterface>(sources_.front()))
        view->GetOrigin(out);
    return out;
}

Ticks MediaTransSourceURLManager::GetDuration()
{
    ObjectLock guard(lock());
    Ticks longest = -1;
    for (const SourcePtr& source : sources_) {
        if (const auto view = QueryAs<MediaPositionInterface>(source))
            longest = std::max(longest, view->GetDuration());
    }
    return longest;
}

ResultCode MediaTransSourceURLManager::SetPosition(Ticks time, int32_t direction)
{
    // Unlocked: a seek that blocks must leave Cancel and the queries free.
    FirstSuccess result;
    for (const SourcePtr& source : CopySources()) {
        const auto view = QueryAs<MediaPositionInterface>(source);
        result.Add(view ? view->SetPosition(time, direction) : Result::Failed);
    }
    return result.result();
}

Ticks MediaTransSourceURLManager::GetPosition()
{
    ObjectLock guard(lock());
    Ticks earliest = -1;
    for (const SourcePtr& source : sources_) {
        const auto view = QueryAs<MediaPositionInterface>(source);
        const Ticks position = view ? view->GetPosition() : -1;
        if (position >= 0 && (earliest < 0 || position < earliest))
            earliest = position;
    }
    return earliest;
}

int32_t MediaTransSourceURLManager::CanSeek()
{
    const SourceList sources = CopySources();
    if (sources.empty())
        return 0;
    // A source that does not answer counts as 2, above every answer that says something.
    int32_t smallest = 2;
    for (const SourcePtr& source : sources) {
        if (const auto view = QueryAs<SeekCapabilityInterface>(source))
            smallest = std::min(smallest, view->CanSeek());
    }
    return smallest;
}

ResultCode MediaTransSourceURLManager::Cancel()
{
    SourceList sources;
    {
        ObjectLock guard(lock());
        cancelled_ = true;
        sources = sources_;
    }
    for (const SourcePtr& source : sources) {
        if (const auto view = QueryAs<CancelInterface>(source))
            view->Cancel();
    }
    return Result::Ok;
}

ResultCode MediaTransSourceURLManager::SetDropAdvisor(FrameDropAdvisorInterface* advisor)
{
    ObjectLock guard(lock());
    dropAdvisor_.Assign(advisor);
    for (const SourcePtr& source : sources_) {
        if (const auto view = QueryAs<DropAdvisorTargetInterface>(source))
            view->SetDropAdvisor(advisor);
    }
    return Result::Ok;
}

ResultCode MediaTransSourceURLManager::SetClock(MediaClockInterface* clock)
{
    ObjectLock guard(lock());
    FirstSuccess result;
    for (const SourcePtr& source : sources_) {
        if (const auto view = QueryAs<MediaClockUserInterface>(source))
            result.Add(view->SetClock(clock));
    }
    return result.result();
}

int32_t MediaTransSourceURLManager::IsFast()
{
    ObjectLock guard(lock());
    if (sources_.empty())
        return 0;
    for (const SourcePtr& source : sources_) {
        const auto view = QueryAs<FastStreamInterface>(source);
        if (!view || view->IsFast() == 0)
            return 0;
    }
    return 1;
}

ResultCode MediaTransSourceURLManager::Input(int32_t x, int32_t y, int32_t type, int32_t flags)
{
    ObjectLock guard(lock());
    for (const SourcePtr& source : sources_) {
        const auto view = QueryAs<InputTargetInterface>(source);
        if (const ResultCode answer = view ? view->Input(x, y, type, flags) : 0)
            return answer;
    }
    return 0;
}

QuellarPtr<QuellarSmartArray>& MediaTransSourceURLManager::GetItems(QuellarPtr<QuellarSmartArray>& out)
{
    out = Create<QuellarSmartArray>();
    for (const SourcePtr& source : CopySources()) {
        const auto view = QueryAs<SourceItemsInterface>(source);
        QuellarPtr<QuellarSmartArray> items;
        if (view)
            AppendAll(out.get(), view->GetItems(items).get());
    }
    return out;
}

QuellarPtr<FileBookmarkInterface>& MediaTransSourceURLManager::GetBookmark(QuellarPtr<FileBookmarkInterface>& out,
    int32_t force)
{
    out = nullptr;
    for (const SourcePtr& source : CopySources()) {
        if (const auto view = QueryAs<BookmarkSourceInterface>(source)) {
            if (view->GetBookmark(out, force))
                return out;
        }
    }
    const Ticks duration = GetDuration();
    const Ticks position = GetPosition();
    if (duration <= 0)
        return out;
    if (!force && (position <= kBookmarkMargin || position >= duration - kBookmarkMargin))
        return out;
    CreateInstance(out);
    if (out) {
        out->SetStart(position);
        out->SetTotal(duration);
    }
    return out;
}

ResultCode MediaTransSourceURLManager::ApplyBookmark(InterfaceView* bookmark)
{
    FirstSuccess result;
    for (const SourcePtr& source : CopySources()) {
        if (const auto view = QueryAs<BookmarkSourceInterface>(source))
            result.Add(view->ApplyBookmark(bookmark));
    }
    return result.result();
}

ResultCode MediaTransSourceURLManager::SetSourceParameters(int32_t minimumSize, int32_t parameterB, const int32_t* level)
{
    ObjectLock guard(lock());
    minimumSize_ = minimumSize;
    parameterB_ = parameterB;
    if (level)
        levelParameter_ = *level;
    return Result::Ok;
}

ResultCode MediaTransSourceURLManager::HandleEvent(InterfaceView* event)
{
    return eventStamp_->HandleEvent(event);
}

void MediaTransSourceURLManager::AppendStreamingText(std::u16string& text, StringConstructorInterface& strings,
    MediaSourceManagerInterface& source, InterfaceView* bufferNode, QuellarPtr<>& current)
{
    auto indent = [&](int32_t level) {
        UStringPtr part;
        AppendText(text, strings.Indent(part, level).get());
    };
    auto describe = [&](InterfaceView* object) {
        UStringPtr part;
        AppendText(text, strings.DescribeObject(part, object, 1).get());
    };
    // The streaming manager's handler, its buffer (among its sources) and its splitter.
    QuellarPtr<> handler;
    source.GetSource(handler);
    QuellarPtr<StreamingBufferInterface> buffer;
    QuellarPtr<QuellarSmartArray> parts;
    source.GetSources(parts);
    for (int32_t i = 0; parts && i < parts->Count() && !buffer; ++i) {
        QuellarPtr<> part;
        buffer = QueryAs<StreamingBufferInterface>(parts->GetAt(part, i));
    }
    QuellarPtr<> inner;
    QuellarPtr<XSplitterInterface> splitter;
    if (const auto manager = QueryAs<SplitterManagerInterface>(source.GetSplitterManager(inner)))
        manager->GetSplitter(splitter);
    if (handler) {
        current = handler;
        indent(3);
        text += u"Streaming: ";
        describe(handler.get());
        text += u"\r\n";
    }
    int32_t capacity = 0;
    int32_t used = 0;
    int32_t locked = 0;
    if (buffer && buffer->GetState(&capacity, &used, &locked) >= 0) {
        indent(3);
        text += u"Buffer: size: ";
        AppendDecimal(text, capacity / 1024);
        text += u" KB, used: ";
        AppendDecimal(text, used / 1024);
        text += u" KB, locked: ";
        AppendDecimal(text, locked);
        text += u" B, ";
        UStringPtr rates;
        AppendText(text, buffer->FormatRates(rates).get());
        text += u"\r\n";
    }
    if (!splitter)
        return;
    indent(3);
    text += u"Splitter: ";
    describe(splitter.get());
    if (const auto bitrate = QueryAs<StreamBitrateInterface>(splitter)) {
        if (const int32_t rate = bitrate->GetBitrate(); rate != 0) {
            text += u" bitrate: ";
            AppendDecimal(text, rate / 1024);
            text += u" kbps";
        }
        if (const int32_t padding = bitrate->Prepare(); padding != 0) {
            text += u" padding: ";
            AppendDecimal(text, padding);
        }
    }
    text += u"\r\n";
    int32_t frames = 0;
    int32_t input = 0;
    if (const auto node = QueryAs<BufferNodeInterface>(bufferNode); node && buffer
        && buffer->GetRates(&frames, &input) >= 0 && input > 0) {
        QuellarPtr<QuellarSmartArray> stages;
        node->GetStreams(stages);
        int32_t taken = 0;
        for (int32_t i = 0; stages && i < stages->Count(); ++i) {
            QuellarPtr<> element;
            int32_t stageFrames = 0;
            int32_t stageRate = 0;
            const auto stage = QueryAs<BufferStageInterface>(stages->GetAt(element, i));
            if (stage && stage->GetRates(&stageFrames, &stageRate) >= 0)
                taken += stageRate;
        }
        indent(4);
        text += u"Overhead: ";
        AppendDecimal(text, (input - taken) / 1024);
        text += u" kbps\r\n";
    }
    int64_t stats[ReceptionStatsInterface::kValues] = {};
    const auto reception = QueryAs<ReceptionStatsInterface>(splitter);
    if (reception && reception->GetReceptionStats(stats) == 0 && int32_t(stats[1]) > 0) {
        indent(4);
        text += u"Quality: ";
        AppendDecimal(text, int32_t(MulDivRound(int32_t(stats[4]), 100, int32_t(stats[1]))));
        text += u"\r\n";
    }
}

void MediaTransSourceURLManager::AppendSourceText(std::u16string& text, MediaSourceManagerInterface* source,
    InterfaceView* bufferNode, int32_t index)
{
    const auto strings = Create<StringConstructorInterface>();
    if (!strings)
        return;
    auto indent = [&](int32_t level) {
        UStringPtr part;
        AppendText(text, strings->Indent(part, level).get());
    };
    auto describe = [&](InterfaceView* object) {
        UStringPtr part;
        AppendText(text, strings->DescribeObject(part, object, 1).get());
    };
    QuellarPtr<> current(source);
    indent(1);
    AppendDecimal(text, index);
    text += u".";
    describe(source);
    text += u"\r\n";
    indent(2);
    text += u"pURL: ";
    QuellarPtr<> origin;
    if (const auto view = QueryAs<StreamOriginInterface>(source))
        view->GetOrigin(origin);
    AppendText(text, QueryAs<QuellarUString>(origin).get());
    text += u"\r\n";
    if (source->QueryInterface(kSplitterSourceId)) {
        QuellarPtr<> inner;
        source->GetSplitterManager(inner);
        if (inner) {
            current = inner;
            indent(2);
            describe(inner.get());
            text += u"\r\n";
            QuellarPtr<XSplitterInterface> splitter;
            if (const auto manager = QueryAs<SplitterManagerInterface>(inner))
                manager->GetSplitter(splitter);
            if (splitter) {
                current = splitter;
                indent(3);
                describe(splitter.get());
                text += u"\r\n";
            }
        }
    }
    if (source->QueryInterface(PreloadingSourceInterface::kId))
        AppendStreamingText(text, *strings, *source, bufferNode, current);
    UStringPtr progress;
    AppendText(text, strings->ProgressText(progress, current, 2).get());
    QuellarPtr<QuellarSmartArray> streams;
    source->GetStreams(streams);
    const int32_t count = streams ? streams->Count() : 0;
    if (count > 0) {
        indent(3);
        text += u"Streams:\r\n";
    }
    for (int32_t j = 0; j < count; ++j) {
        QuellarPtr<> stream;
        streams->GetAt(stream, j);
        indent(4);
        AppendDecimal(text, j);
        text += u".";
        QuellarPtr<QuellarUString> status;
        if (const auto view = QueryAs<StatusTextInterface>(stream))
            view->GetStatusText(status);
        if (status)
            AppendText(text, status.get());
        else
            text += u"Unknown Stream";
        text += u"\r\n";
        UStringPtr described;
        AppendText(text, strings->ProgressText(described, stream, 5).get());
    }
}

QuellarPtr<QuellarUString>& MediaTransSourceURLManager::GetStatusText(QuellarPtr<QuellarUString>& out,
    InterfaceView* /*decoderNode*/, InterfaceView* bufferNode)
{
    std::u16string text = u"Sources:\r\n";
    const SourceList sources = CopySources();
    for (size_t i = 0; i < sources.size(); ++i)
        AppendSourceText(text, sources[i].get(), bufferNode, int32_t(i));
    UString::FromText(out, text.data(), int32_t(text.size()));
    return out;
}

} // namespace quellar
