/*
 * Opens a document by its URL and hands the playing to an inner splitter manager. Open builds a
 * short chain of sources, the file stream and perhaps a block cache over it, and offers the last
 * one to the registered splitter managers until one accepts it. Most other calls fetch that inner
 * manager under the lock and forward to it with the lock open; without one they answer with a
 * fallback such as null, -1 or Failed. The node, event target and drop advisor are kept here too,
 * so that a manager created later receives them.
 */
#include "net/xstream/MediaSplitterManager.h"

#include "kernel/fs/FileSystemInterface.h"
#include "net/common/StatusDocument.h"
#include "net/xstream/QuellarXSplitter.h"
#include "kernel/services/Create.h"
#include "kernel/text/StringFunctions.h"
#include "services/platform/PlayerSettingsInterface.h"
#include "services/stream/QuellarSourceDocumentCache.h"
#include "services/xml/XMLInterfaces.h"

#include <string_view>
#include <utility>

namespace quellar {

namespace {

// Cut off before the file is opened: "remote::a.bin" opens "a.bin", while url_ keeps the full
// text.
constexpr std::u16string_view kRemotePrefix = u"remote::";
constexpr std::u16string_view kStatusPath = u"/splittermanager";
constexpr uint32_t kCodePageUtf8 = 65001;
constexpr int32_t kDefaultCacheBytes = 0x40000;
constexpr int32_t kDefaultBlockShift = 12;
constexpr int32_t kStoredKind = 2;
constexpr int32_t kStoredKindAlt = 3;
// A stream tells its read unit through interface 635, which no class of this system answers.
constexpr int32_t kReadUnit = 1;
constexpr int32_t kCacheAlignment = 1;
// How long an open waits for a stream's header to arrive: the seek stream's own read time-out.
constexpr Ticks kHeaderWait = 10 * kTicksPerSecond;
// Pause between two looks at the source; at most about a thousand fit into kHeaderWait.
constexpr int32_t kHeaderPollMs = 10;

// Borrows the characters, so the view is valid only as long as the string lives. Null gives an
// empty view.
std::u16string_view View(const QuellarUString* text)
{
    return text ? std::u16string_view(text->text(), size_t(text->length())) : std::u16string_view();
}

UStringPtr Literal(const char16_t* text)
{
    UStringPtr out;
    UString::FromLiteral(out, text);
    return out;
}

// A stream that tells its kind is judged by that alone: kind 2 or 3 gets a cache, kind 1 does not,
// even if it can be read at random. The random-read view decides only for streams without that
// information.
bool NeedsCache(InterfaceView* stream)
{
    if (const auto info = QueryAs<StreamInfoInterface>(stream)) {
        const int32_t kind = info->GetKind();
        return kind == kStoredKind || kind == kStoredKindAlt;
    }
    return bool(QueryAs<RandomReadStreamInterface>(stream));
}

} // namespace

MediaSplitterManager::MediaSplitterManager()
    : MediaSourceManagerInterface(ownRefBlock())
    , MediaTransConnectInterface(ownRefBlock())
    , MediaStateInterface(ownRefBlock())
    , StreamOriginInterface(ownRefBlock())
    , StatusTextInterface(ownRefBlock())
    , MediaPositionInterface(ownRefBlock())
    , SamplePositionInterface(ownRefBlock())
    , DropAdvisorTargetInterface(ownRefBlock())
    , StatusRequestInterface(ownRefBlock())
    , ClassConstantInterface(ownRefBlock())
    , CancelInterface(ownRefBlock())
    , ClassInfoView(ownRefBlock())
    , seekable_(*this, ownRefBlock())
{
}

MediaSplitterManager::~MediaSplitterManager()
{
    // Filled under the lock and released after it. The inner manager is declared last and so goes
    // first, before the sources it reads from.
    SourceList sources;
    QuellarPtr<SplitterManagerInterface> inner;
    {
        ObjectLock guard(lock());
        CloseLocked(sources, inner);
    }
}

InterfaceView* MediaSplitterManager::QueryInterface(InterfaceId id)
{
    switch (id) {
    case MediaSourceManagerInterface::kId:
    case 357:
    case 359:
    case kAnyInterfaceId:
        return static_cast<MediaSourceManagerInterface*>(this);
    case MediaTransConnectInterface::kId:
    case MediaTransConnectInterface::kAltId:
        return static_cast<MediaTransConnectInterface*>(this);
    case MediaStateInterface::kId:
        return static_cast<MediaStateInterface*>(this);
    case StreamOriginInterface::kId:
        return static_cast<StreamOriginInterface*>(this);
    case StatusTextInterface::kId:
        return static_cast<StatusTextInterface*>(this);
    case MediaPositionInterface::kId:
        return static_cast<MediaPositionInterface*>(this);
    case SeekableStreamInterface::kId:
        return &seekable_;
    case SamplePositionInterface::kId:
        return static_cast<SamplePositionInterface*>(this);
    case DropAdvisorTargetInterface::kId:
        return static_cast<DropAdvisorTargetInterface*>(this);
    case StatusRequestInterface::kId:
        return static_cast<StatusRequestInterface*>(this);
    case ClassConstantInterface::kId:
        return static_cast<ClassConstantInterface*>(this);
    case CancelInterface::kId:
        return static_cast<CancelInterface*>(this);
    default:
        return AnswerClassInfo(id);
    }
}

// Moves the sources and the inner manager out to the caller, who releases them after the lock, and
// stops the manager before that. The node, event target and drop advisor are left in place for the
// next Open.
void MediaSplitterManager::CloseLocked(SourceList& sources, QuellarPtr<SplitterManagerInterface>& dropped)
{
    sources.swap(sources_);
    dropped = std::move(inner_);
    url_ = nullptr;
    origin_ = nullptr;
    if (const auto state = QueryAs<MediaStateInterface>(dropped))
        state->SetState(0);
}

// Fills sources_ in reading order: the file stream at the front and, if one is used, the cache at
// the back. StartInnerLocked reads from the back and GetSource answers the front.
ResultCode MediaSplitterManager::OpenSourcesLocked()
{
    const auto settings = Create<PlayerSettingsInterface>();
    const PlayerTuning* tuning = settings ? settings->GetTuning() : nullptr;
    const auto fileSystem = Create<FileSystemInterface>();
    QuellarPtr<ReadStreamInterface> stream;
    if (fileSystem)
        fileSystem->Open(stream, origin_.get(), tuning && tuning->documentOpenMode ? 2 : 0);
    if (!stream)
        return Result::Failed;
    sources_.emplace_back(stream);
    if (!NeedsCache(stream.get()))
        return Result::Ok;
    auto cache = Create<SourceDocumentCacheInterface>();
    // The cache is an aid and not a condition: without one the stream is read directly.
    if (!cache)
        return Result::Ok;
    const int32_t shift = tuning ? tuning->documentBlockShift : kDefaultBlockShift;
    const int32_t cacheBytes = tuning ? tuning->documentCacheBytes : kDefaultCacheBytes;
    // Checked before the shift is used. 30 is the largest shift whose block size still fits into
    // 32 signed bits, and a negative shift would be undefined.
    if (shift < 0 || shift > 30)
        return Result::Failed;
    // Rounds the block up to whole read units. With the defaults, shift 12 gives 4096 bytes, which
    // a unit of 1 leaves as it is, and 0x40000 cache bytes make 64 blocks.
    const int32_t blockSize = int32_t(((int64_t(1) << shift) + kReadUnit - 1) / kReadUnit * kReadUnit);
    // Configured first: the parameters apply at the cache's next reset, which SetSource makes.
    cache->SetParameters(cacheBytes / blockSize, blockSize, tuning ? tuning->documentCacheFlag : 0, kCacheAlignment);
    cache->SetSource(stream.get());
    sources_.emplace_back(std::move(cache));
    return Result::Ok;
}

// Offers the source to one splitter manager class after another. The first that accepts it becomes
// inner_; if none does, the result of the last attempt is returned. Needs at least one entry in
// sources_, which a successful OpenSourcesLocked provides.
ResultCode MediaSplitterManager::StartInnerLocked(SourceList& dropped)
{
    InterfaceView* reading = sources_.back()->QueryInterface(ReadStreamInterface::kId);
    if (!reading)
        return Result::Failed;
    const auto seekable = QueryAs<SeekableStreamInterface>(reading);
    ResultCode last = Result::Failed;
    for (int32_t index = 0;; ++index) {
        QuellarPtr<SplitterManagerInterface> candidate;
        if (!CreateInstance(candidate, SplitterManagerInterface::kId, index))
            return last;
        // Set before the source, so that the manager already knows whom to notify when it starts
        // to work.
        candidate->SetEventTarget(eventTarget_.get());
        candidate->SetDropAdvisor(dropAdvisor_.get());
        // A failed attempt may have read some bytes. The position is noted and put back, so that
        // the next class starts on the same byte.
        const int64_t position = seekable ? seekable->GetPosition() : -1;
        const auto source = QueryAs<StreamSourceInterface>(candidate);
        last = source ? source->SetSource(reading) : Result::Failed;
        if (last >= 0) {
            inner_ = std::move(candidate);
            inner_->Connect(next_.get());
            return last;
        }
        if (seekable && position >= 0)
            seekable->Seek(position);
        // Handed to the caller, so that the failed manager is not destroyed while the lock is
        // held.
        dropped.emplace_back(std::move(candidate));
    }
}

ResultCode MediaSplitterManager::StartWhenHeaderArrivesLocked(SourceList& dropped)
{
    // A file read over the network (the seek stream of "httpu", "httpt", "httpo") has sent its
    // answer but not yet the bytes of its header when the splitters first look at it.
    const Ticks deadline = services()->GetTime() + kHeaderWait;
    // Tries at least once and repeats only while the answer is that bytes are lacking; success or
    // any other failure returns at once. When the time is up the caller gets that last answer, and
    // after a Cancel it gets Failed.
    for (;;) {
        const ResultCode result = StartInnerLocked(dropped);
        if (result != QuellarXSplitter::kNotYet || services()->GetTime() >= deadline)
            return result;
        if (cancelled_.load(std::memory_order_acquire))
            return Result::Failed;
        services()->Sleep(kHeaderPollMs);
    }
}

ResultCode MediaSplitterManager::Open(const QuellarUString* url)
{
    // Both locals come before the guard, so whatever the call replaces or gives up is released
    // after the lock.
    SourceList dropped;
    QuellarPtr<SplitterManagerInterface> inner;
    ObjectLock guard(lock());
    // The old document is closed in any case, also when the URL is null or the new one then fails
    // to open.
    CloseLocked(dropped, inner);
    if (!url)
        return Result::Failed;
    const std::u16string_view text = View(url);
    UString::FromText(url_, url->text(), url->length());
    if (text.starts_with(kRemotePrefix)) {
        const std::u16string_view rest = text.substr(kRemotePrefix.size());
        UString::FromText(origin_, rest.data(), int32_t(rest.size()));
    } else {
        origin_ = url_;
    }
    ResultCode result = origin_ ? OpenSourcesLocked() : Result::Failed;
    if (result >= 0)
        result = StartWhenHeaderArrivesLocked(dropped);
    // A failed open leaves nothing half built: sources, URL and origin are cleared again, and the
    // objects join the list that is released after the lock.
    if (result < 0) {
        SourceList sources;
        QuellarPtr<SplitterManagerInterface> failed;
        CloseLocked(sources, failed);
        for (auto& source : sources)
            dropped.emplace_back(std::move(source));
        dropped.emplace_back(std::move(failed));
    }
    return result;
}

// The node is kept for managers that a later Open creates and passed on to the present one, if
// any. Passing it on happens outside the lock, so the inner manager's own lock is not taken under
// this one.
ResultCode MediaSplitterManager::Connect(InterfaceView* nextNode)
{
    QuellarPtr<> node(nextNode);
    QuellarPtr<SplitterManagerInterface> inner;
    {
        ObjectLock guard(lock());
        std::swap(next_, node);
        inner = inner_;
    }
    return inner ? inner->Connect(nextNode) : Result::Ok;
}

QuellarPtr<QuellarSmartArray>& MediaSplitterManager::GetStreams(QuellarPtr<QuellarSmartArray>& out)
{
    out = nullptr;
    if (const auto inner = InnerView<SplitterManagerInterface>())
        inner->GetOutputs(out);
    return out;
}

ResultCode MediaSplitterManager::SetEventTarget(InterfaceView* target)
{
    auto sink = QueryAs<EventSinkInterface>(target);
    QuellarPtr<SplitterManagerInterface> inner;
    {
        ObjectLock guard(lock());
        std::swap(eventTarget_, sink);
        inner = inner_;
    }
    // Asks the target for its sink again, because after the exchange the local holds the previous
    // one.
    return inner ? inner->SetEventTarget(QueryAs<EventSinkInterface>(target).get()) : Result::Ok;
}

QuellarPtr<>& MediaSplitterManager::GetSplitterManager(QuellarPtr<>& out)
{
    out = InnerView<SplitterManagerInterface>();
    return out;
}

// Answers the file stream itself even when reading goes through a cache; null when nothing is
// open.
QuellarPtr<>& MediaSplitterManager::GetSource(QuellarPtr<>& out)
{
    out = nullptr;
    ObjectLock guard(lock());
    if (!sources_.empty())
        out = sources_.front();
    return out;
}

QuellarPtr<QuellarSmartArray>& MediaSplitterManager::GetSources(QuellarPtr<QuellarSmartArray>& out)
{
    out = Create<QuellarSmartArray>();
    ObjectLock guard(lock());
    for (const auto& source : sources_)
        if (out)
            out->Add(source.get());
    return out;
}

// The reference taken under the lock keeps the inner manager alive while the caller uses the view,
// even if another thread opens a new document. Null when there is no manager or it lacks the view.
template<class View>
QuellarPtr<View> MediaSplitterManager::InnerView()
{
    QuellarPtr<SplitterManagerInterface> inner;
    {
        ObjectLock guard(lock());
        inner = inner_;
    }
    return QueryAs<View>(inner);
}

// Works without the lock, because Open holds it during the whole wait for the header and Cancel
// would otherwise be stuck until that wait is over. The flag is looked at between two attempts, so
// a running attempt is finished first.
ResultCode MediaSplitterManager::Cancel()
{
    cancelled_.store(true, std::memory_order_release);
    return Result::Ok;
}

ResultCode MediaSplitterManager::SetState(int32_t state)
{
    const auto inner = InnerView<MediaStateInterface>();
    return inner ? inner->SetState(state) : Result::Failed;
}

// Without an inner manager the answer is 0, the same as for a stopped one.
int32_t MediaSplitterManager::GetState()
{
    const auto inner = InnerView<MediaStateInterface>();
    return inner ? inner->GetState() : 0;
}

// The text that was really opened, without the remote prefix; null after a failed open.
QuellarPtr<>& MediaSplitterManager::GetOrigin(QuellarPtr<>& out)
{
    out = nullptr;
    ObjectLock guard(lock());
    out = origin_;
    return out;
}

QuellarPtr<QuellarUString>& MediaSplitterManager::GetStatusText(QuellarPtr<QuellarUString>& out)
{
    out = nullptr;
    if (const auto inner = InnerView<StatusTextInterface>())
        inner->GetStatusText(out);
    return out;
}

// -1 stands for unknown, so it can be told from a real duration of 0. The position and size calls
// below use it in the same way.
Ticks MediaSplitterManager::GetDuration()
{
    const auto inner = InnerView<MediaPositionInterface>();
    return inner ? inner->GetDuration() : -1;
}

ResultCode MediaSplitterManager::SetPosition(Ticks time, int32_t direction)
{
    const auto inner = InnerView<MediaPositionInterface>();
    return inner ? inner->SetPosition(time, direction) : Result::Failed;
}

Ticks MediaSplitterManager::GetPosition()
{
    const auto inner = InnerView<MediaPositionInterface>();
    return inner ? inner->GetPosition() : -1;
}

int64_t MediaSplitterManager::StreamSize()
{
    const auto inner = InnerView<SeekableStreamInterface>();
    return inner ? inner->GetSize() : -1;
}

ResultCode MediaSplitterManager::StreamSeek(int64_t position)
{
    const auto inner = InnerView<SeekableStreamInterface>();
    return inner ? inner->Seek(position) : Result::Failed;
}

int64_t MediaSplitterManager::StreamPosition()
{
    const auto inner = InnerView<SeekableStreamInterface>();
    return inner ? inner->GetPosition() : -1;
}

int64_t MediaSplitterManager::GetSampleCount()
{
    const auto inner = InnerView<SamplePositionInterface>();
    return inner ? inner->GetSampleCount() : -1;
}

ResultCode MediaSplitterManager::SetSamplePosition(int64_t sample)
{
    const auto inner = InnerView<SamplePositionInterface>();
    return inner ? inner->SetSamplePosition(sample) : Result::Failed;
}

int64_t MediaSplitterManager::GetSamplePosition()
{
    const auto inner = InnerView<SamplePositionInterface>();
    return inner ? inner->GetSamplePosition() : -1;
}

// Kept for later managers as well. The former advisor ends up in the local and is released after
// the lock.
ResultCode MediaSplitterManager::SetDropAdvisor(FrameDropAdvisorInterface* advisor)
{
    QuellarPtr<FrameDropAdvisorInterface> kept(advisor);
    QuellarPtr<SplitterManagerInterface> inner;
    {
        ObjectLock guard(lock());
        std::swap(dropAdvisor_, kept);
        inner = inner_;
    }
    if (inner)
        inner->SetDropAdvisor(advisor);
    return Result::Ok;
}

// Builds a small XML answer from the root tag. Without a root the result stays null; without an
// inner manager the document has just the root.
QuellarPtr<DataBufferInterface>& MediaSplitterManager::HandleRequest(QuellarPtr<DataBufferInterface>& out,
    StatusRequest* request)
{
    out = nullptr;
    const QuellarPtr<XMLTagInterface> root = StatusDocumentRoot(request, kStatusPath, u"splittermanager");
    if (!root)
        return out;
    if (const auto inner = InnerView<SplitterManagerInterface>()) {
        root->SetAttribute(u"splitter", Literal(u"SimpleStreamingManager").get());
        QuellarPtr<XSplitterInterface> splitter;
        inner->GetSplitter(splitter);
        const auto info = QueryAs<ClassInfoInterface>(splitter);
        auto element = Create<XMLTagInterface>();
        // The child tag needs a splitter that can tell its class name. Before a splitter has been
        // opened there is none, and the tag is left out.
        if (info && element && element->SetName(Literal(u"splitter").get()) == 0) {
            UStringPtr name;
            UString::FromMultiByteText(name, kCodePageUtf8, info->GetClassName());
            element->SetAttribute(u"name", name.get());
            root->Add(element.get());
        }
    }
    return AnswerXmlDocument(out, root.get(), request);
}

// Uses the same constant as HandleRequest, so the path that is announced is the one that is
// answered.
QuellarPtr<QuellarSmartArray>& MediaSplitterManager::GetRequestPaths(QuellarPtr<QuellarSmartArray>& out)
{
    return StatusPathList(out, kStatusPath);
}

} // namespace quellar
