/*
 * Runs the samples of one stream through a chain of filters and on to a downstream receiver.
 * BuildChain makes the chain from the filter list and the input type, at once from Open and
 * SetInputType or later through BuildIfNeeded, and ChooseEntry then picks the object that samples
 * enter by. Connect has to supply the next node before Open, which fails without one. State that
 * changes is guarded by the object lock, and references replaced under it are collected so that
 * they can be let go after it. Questions about volume, playback state and rendered time go to the
 * downstream receiver, not to the filters.
 */
#include "media/filter/QuellarMediaFilterManager.h"

#include "kernel/services/Create.h"
#include "kernel/text/StringFunctions.h"
#include "media/stage/LogScope.h"
#include "media/stage/OutputPath.h"

#include <cstring>

namespace quellar {

namespace {

QuellarPtr<QuellarSmartArray> NewArray()
{
    return Create<QuellarSmartArray>();
}

// A null array gives a null element, so callers can pass the result straight to QueryAs and test
// just the final view.
QuellarPtr<> ElementAt(QuellarSmartArray* array, int32_t index)
{
    QuellarPtr<> element;
    if (array)
        array->GetAt(element, index);
    return element;
}

// Null counts as empty, which lets loops over chain_ run zero times when no chain is built. The
// cast picks the counting view of the array by name.
int32_t CountOf(QuellarSmartArray* array)
{
    return array ? static_cast<SmartCountInterface*>(array)->Count() : 0;
}

} // namespace

// Create can come back empty and a constructor has no result to return, so the owner has to ask
// IsComplete before using the stage. mediaOps_ in particular is used later without a null check.
QuellarMediaFilterManager::QuellarMediaFilterManager()
    : FilterStageInterface(ownRefBlock())
    , MediaOutputConnectInterface(ownRefBlock())
    , MediaOutputTypeInterface(ownRefBlock())
    , MediaTransConnectInterface(ownRefBlock())
    , InputTargetInterface(ownRefBlock())
    , PointMappingInterface(ownRefBlock())
    , StreamFlagsInterface(ownRefBlock())
    , FilterReadyInterface(ownRefBlock())
    , MediaReceiverExInterface(ownRefBlock())
    , PreferredMediaTypeInterface(ownRefBlock())
    , RendererPositionInterface(ownRefBlock())
    , VolumeInterface(ownRefBlock())
    , MediaStateInterface(ownRefBlock())
    , SoftFlushInterface(ownRefBlock())
    , RendererInfoInterface(ownRefBlock())
    , StatusTextInterface(ownRefBlock())
    , ClassInfoView(ownRefBlock())
    , filters_(NewArray())
    , mediaOps_(Create<MediaOpsInterface>())
    , typeConstructor_(Create<MediaTypeConstructorInterface>())
    , interManager_(Create<MediaInterManagerInterface>())
{
}

QuellarMediaFilterManager::~QuellarMediaFilterManager()
{
    // The filters forget this stage's downstream; they may outlive the stage in another chain.
    DiscardChain();
}

// The class has many interface bases, so each id is cast to one named base; a bare conversion of
// this would not say which view is meant. The pointer is returned as it is, with no reference
// taken here.
InterfaceView* QuellarMediaFilterManager::QueryInterface(InterfaceId id)
{
    switch (id) {
    case kAnyInterfaceId:
    case MediaFilterInterface::kId:
    case MediaStageInterface::kId:
    case FilterStageInterface::kId:
        return static_cast<FilterStageInterface*>(this);
    case MediaOutputConnectInterface::kId:
    case MediaOutputConnectInterface::kAltId:
        return static_cast<MediaOutputConnectInterface*>(this);
    case MediaOutputTypeInterface::kId:
        return static_cast<MediaOutputTypeInterface*>(this);
    case MediaTransConnectInterface::kId:
        return static_cast<MediaTransConnectInterface*>(this);
    case InputTargetInterface::kId:
        return static_cast<InputTargetInterface*>(this);
    case PointMappingInterface::kId:
        return static_cast<PointMappingInterface*>(this);
    case StreamFlagsInterface::kId:
        return static_cast<StreamFlagsInterface*>(this);
    case FilterReadyInterface::kId:
        return static_cast<FilterReadyInterface*>(this);
    case MediaReceiverInterface::kId:
    case MediaNodeInterface::kId:
    case MediaReceiverExInterface::kId:
        // The plain receiver and node ids are answered through the extended receiver view, the
        // same view that Open hands to the stream as its output.
        return static_cast<MediaReceiverExInterface*>(this);
    case PreferredMediaTypeInterface::kId:
        return static_cast<PreferredMediaTypeInterface*>(this);
    case RendererPositionInterface::kId:
        return static_cast<RendererPositionInterface*>(this);
    case VolumeInterface::kId:
        return static_cast<VolumeInterface*>(this);
    case MediaStateInterface::kId:
        return static_cast<MediaStateInterface*>(this);
    case SoftFlushInterface::kId:
        return static_cast<SoftFlushInterface*>(this);
    case RendererInfoInterface::kId:
        return static_cast<RendererInfoInterface*>(this);
    case StatusTextInterface::kId:
        return static_cast<StatusTextInterface*>(this);
    default:
        return AnswerClassInfo(id);
    }
}

// Depends on inputType_ alone, so it has to run after each change of that field and before
// BuildChain reads bypass_. With no input type the flag stays 0.
void QuellarMediaFilterManager::ComputeBypass()
{
    bypass_ = 0;
    if (!inputType_ || !typeConstructor_)
        return;
    QuellarPtr<VideoFormatInterface> video;
    QuellarPtr<AudioFormatInterface> audio;
    // Audio is asked for only when there is no video description. A type with video gives 0
    // without the second call, one with audio alone gives 0 after it, and one with neither gives
    // 1.
    typeConstructor_->GetVideoFormat(video, inputType_.get());
    if (!video)
        typeConstructor_->GetAudioFormat(audio, inputType_.get());
    bypass_ = !video && !audio ? 1 : 0;
}

// With three filters in the chain this is the element at index 2. In bypass, or before a build, it
// is null, and callers then fall back to the input type or do nothing.
QuellarPtr<> QuellarMediaFilterManager::LastFilter() const
{
    const int32_t count = CountOf(chain_.get());
    return count > 0 ? ElementAt(chain_.get(), count - 1) : QuellarPtr<>();
}

// Leaves chain_ null, which is what makes BuildIfNeeded build again. entry_ is not touched here;
// the next ChooseEntry replaces it.
void QuellarMediaFilterManager::DiscardChain()
{
    if (!chain_)
        return;
    const int32_t count = CountOf(chain_.get());
    for (int32_t i = 0; i < count; ++i) {
        // Each filter is cut from the one after it, because the same filter objects may be
        // connected in a different order, or to a different downstream, by the next build.
        if (auto output = QueryAs<MediaOutputConnectInterface>(ElementAt(chain_.get(), i)))
            output->ConnectOutput(nullptr);
    }
    // Moved to retired_ instead of being released here, since callers hold the lock; they pass
    // retired_ on to a list that outlives it.
    retired_.Add(std::move(chain_));
}

// Samples enter at the first filter, or go straight to the downstream receiver when the chain is
// empty or absent. It has to run again whenever the chain is rebuilt or, with no filters, when the
// downstream changes.
void QuellarMediaFilterManager::ChooseEntry()
{
    QuellarPtr<MediaReceiverInterface> entry;
    if (CountOf(chain_.get()) > 0)
        entry = QueryAs<MediaReceiverInterface>(ElementAt(chain_.get(), 0));
    else
        entry = downstream_;
    QuellarPtr<MediaReceiverExInterface> entryEx = QueryAs<MediaReceiverExInterface>(entry);
    // After the swaps the locals hold the former entry and its extended view, and these go to
    // retired_. Both fields change together, so entryEx_ is the view of the current entry_ or null
    // if that object has none.
    std::swap(entry, entry_);
    std::swap(entryEx, entryEx_);
    retired_.Add(std::move(entry));
    retired_.Add(std::move(entryEx));
}

// An empty array counts as built. In bypass chain_ holds no filters but is not null, so a stream
// without filters does not rebuild for each sample.
ResultCode QuellarMediaFilterManager::BuildIfNeeded()
{
    return chain_ ? Result::Ok : BuildChain();
}

// Works in order: connect the filters to each other, join the last one to the downstream, settle
// the type with the downstream, then choose the entry and tell the two managers. The caller holds
// the lock and has already discarded the old chain.
ResultCode QuellarMediaFilterManager::BuildChain()
{
    ResultCode result = Result::Failed;
    if (inputType_) {
        chain_ = NewArray();
        result = chain_ ? Result::Ok : Result::Failed;
    }
    // In bypass the filter list is skipped and chain_ stays empty, so the downstream gets the
    // input type unchanged.
    if (result >= 0 && !bypass_) {
        QuellarPtr<> previous;
        const int32_t count = CountOf(filters_.get());
        for (int32_t i = 0; i < count && result >= 0; ++i) {
            QuellarPtr<> filter = ElementAt(filters_.get(), i);
            auto receiver = QueryAs<MediaReceiverInterface>(filter);
            if (!receiver) {
                result = Result::Failed;
                break;
            }
            // The first filter takes the stream's type directly; later ones are connected to the
            // output of the one before. With two filters that means SetInputType on the first,
            // then ConnectStages from first to second.
            if (!previous)
                result = receiver->SetInputType(inputType_.get());
            else
                result = mediaOps_->ConnectStages(QueryAs<MediaOutputConnectInterface>(previous).get(),
                    receiver.get(), 0, 1, nullptr, 1);
            // A filter joins the chain only once it has accepted its input. If the second of three
            // fails, chain_ holds the first alone, and DiscardChain can still clear the output of
            // that one.
            if (result >= 0) {
                chain_->Add(filter.get());
                previous = filter;
            }
        }
    }
    // Without a downstream this part is skipped, so a chain can be built before the next node has
    // connected one.
    if (result >= 0 && downstream_) {
        const QuellarPtr<> last = LastFilter();
        if (last) {
            if (auto output = QueryAs<MediaOutputConnectInterface>(last))
                result = output->ConnectOutput(downstream_.get());
        }
        if (result >= 0) {
            // Starts from the input type, which stands when there is no last filter to report
            // another.
            QuellarPtr<MediaFormatInterface> chainType = inputType_;
            if (auto lastTypes = QueryAs<MediaOutputTypeInterface>(last))
                lastTypes->GetOutputType(chainType);
            // CompareFormats gives 0 for a match. If the type agreed earlier is still what the
            // chain puts out, the downstream needs no new agreement; otherwise the stage itself,
            // not its last filter, is connected to it.
            if (!requestedType_ || mediaOps_->CompareFormats(requestedType_.get(), chainType.get()) != 0)
                result = mediaOps_->ConnectStages(this, downstream_.get(), 0, 1, nullptr, 1);
        }
    }
    if (result >= 0 && CountOf(chain_.get()) > 0) {
        if (auto first = QueryAs<MediaReceiverInterface>(ElementAt(chain_.get(), 0)))
            first->Flush();
    }
    // Runs after a failed build too, so that entry_ no longer names a filter of the chain
    // discarded before.
    ChooseEntry();
    chainFresh_ = 1;
    if (chain_ && interManager_) {
        QuellarPtr<EnumeratorInterface> objects;
        static_cast<SmartEnumerateInterface*>(chain_.get())->GetEnumerator(objects, 1);
        interManager_->SetObjects(objects.get());
    }
    if (chain_ && qualityManager_) {
        // Only filters that offer the quality view are listed. In bypass the list is empty, and it
        // is still sent, so the manager does not keep the filters of the former chain.
        QuellarPtr<QuellarSmartArray> resources = NewArray();
        const int32_t count = CountOf(chain_.get());
        for (int32_t i = 0; resources && i < count; ++i) {
            if (auto resource = QueryAs<QualityResourceInterface>(ElementAt(chain_.get(), i)))
                resources->Add(resource.get());
        }
        qualityManager_->SetResources(resources.get());
    }
    return result;
}

ResultCode QuellarMediaFilterManager::SetInputType(MediaFormatInterface* type)
{
    // Locals are destroyed in reverse order, so with dropped declared before guard the lock is
    // released first and the collected references after it. Swapping the two would run the release
    // of filters and types, and possibly their destructors, under the lock.
    DeferredReleases dropped;
    ObjectLock guard(lock());
    DiscardChain();
    QuellarPtr<MediaFormatInterface> kept(type);
    std::swap(kept, inputType_);
    dropped.Add(std::move(kept));
    ComputeBypass();
    const ResultCode result = BuildChain();
    // A refused type is not kept, so a later build cannot start from it.
    if (result < 0)
        retired_.Add(std::move(inputType_));
    retired_.MoveTo(dropped);
    return result;
}

// Delivers one sample, building the chain first if SetFilters or Disconnect has dropped it.
ResultCode QuellarMediaFilterManager::Receive(const uint8_t* data, int32_t size, Ticks start, uint32_t flags)
{
    DeferredReleases dropped;
    ObjectLock guard(lock());
    ResultCode result = BuildIfNeeded();
    if (result >= 0) {
        if (!entry_) {
            result = Result::Failed;
        } else {
            // The lock is free during the delivery, so other calls on the stage, even SetFilters,
            // can get in before this one returns.
            result = ReceiveUnlocked(lock(), entry_, data, size, start, flags);
            // One delivery, whatever its result, ends the fresh state, and IsReady then begins to
            // ask the filters.
            chainFresh_ = 0;
        }
    }
    retired_.MoveTo(dropped);
    return result;
}

ResultCode QuellarMediaFilterManager::Flush()
{
    DeferredReleases dropped;
    ObjectLock guard(lock());
    ResultCode result = BuildIfNeeded();
    if (result >= 0)
        result = entry_ ? entry_->Flush() : Result::Failed;
    retired_.MoveTo(dropped);
    return result;
}

ResultCode QuellarMediaFilterManager::Disconnect()
{
    DeferredReleases dropped;
    ObjectLock guard(lock());
    // Comes before DiscardChain, while the filters are still connected, so a filter that passes
    // the call on can reach the next one.
    if (entry_)
        entry_->Disconnect();
    DiscardChain();
    // Moving the pointer out clears downstream_ before the receiver is called, and the local
    // reference keeps the receiver alive until it is handed to dropped.
    if (QuellarPtr<MediaReceiverInterface> downstream = std::move(downstream_)) {
        downstream->Disconnect();
        // The next node knows its stage by the stage's output view.
        const auto stage = QueryAs<MediaOutputConnectInterface>(downstream);
        if (nextNode_ && stage)
            nextNode_->RemoveStream(stage.get());
        dropped.Add(std::move(downstream));
    }
    retired_.MoveTo(dropped);
    return Result::Ok;
}

// Takes the stream's output type, builds the chain, registers with the next node and last connects
// the stream to this stage. Each step runs only if the one before succeeded, so no stream is
// connected to a stage the node refused.
ResultCode QuellarMediaFilterManager::Open(MediaOutputConnectInterface* stream)
{
    int32_t result = Result::Failed;
    LogScope scope;
    LogScopeBegin(&scope, "[Playback] Filtering..", "[Playback] Filtered:", &result);
    {
        // The inner block ends before LogScopeEnd, so the lock is free and the old references are
        // gone by then. result lives outside the block because the log scope was given its
        // address.
        DeferredReleases dropped;
        ObjectLock guard(lock());
        // Own reference to the node: the lock is let go below, and Connect could replace nextNode_
        // in that time.
        QuellarPtr<MediaTransNodeInterface> nextNode = nextNode_;
        if (nextNode && stream) {
            QuellarPtr<MediaFormatInterface> type;
            if (auto streamTypes = QueryAs<MediaOutputTypeInterface>(stream))
                streamTypes->GetOutputType(type);
            std::swap(type, inputType_);
            dropped.Add(std::move(type));
            ComputeBypass();
            // RecheckBypass takes the lock that is already held here, so the lock must allow the
            // same thread to enter twice.
            RecheckBypass();
            DiscardChain();
            result = BuildChain();
            if (result >= 0) {
                // The node is called without the lock, so it can call back into the stage, for
                // example ConnectOutput, from another thread without a deadlock.
                ScopedUnlock unlocked(lock());
                result = nextNode->AddStream(this);
            }
            if (result >= 0) {
                ScopedUnlock unlocked(lock());
                result = stream->ConnectOutput(static_cast<MediaReceiverExInterface*>(this));
            }
            // downstream_ may have been set while the lock was free, and ConnectOutput does not
            // update entry_. In bypass the entry is the downstream itself, so it has to be chosen
            // again.
            if (result >= 0)
                ChooseEntry();
            if (result < 0)
                retired_.Add(std::move(downstream_));
        }
        retired_.MoveTo(dropped);
    }
    LogScopeEnd(&scope);
    return result;
}

// Drops the chain without building a new one; the next Receive, Flush, SetOutputType, request or
// preferred type query does that. A null list becomes an empty array, which means no filters.
ResultCode QuellarMediaFilterManager::SetFilters(QuellarSmartArray* filters)
{
    DeferredReleases dropped;
    QuellarPtr<QuellarSmartArray> kept(filters);
    if (!kept)
        kept = NewArray();
    ObjectLock guard(lock());
    std::swap(kept, filters_);
    dropped.Add(std::move(kept));
    DiscardChain();
    retired_.MoveTo(dropped);
    return Result::Ok;
}

// Fills a new array, so the caller can walk it without the lock and change it without touching
// chain_. It does not build, so after SetFilters the result is empty until something else does.
QuellarPtr<QuellarSmartArray>& QuellarMediaFilterManager::GetChain(QuellarPtr<QuellarSmartArray>& out)
{
    out = NewArray();
    ObjectLock guard(lock());
    const int32_t count = CountOf(chain_.get());
    for (int32_t i = 0; out && i < count; ++i)
        out->Add(ElementAt(chain_.get(), i).get());
    return out;
}

ResultCode QuellarMediaFilterManager::SetSmartResizer(InterfaceView* resizer)
{
    QuellarPtr<SmartResizerInterface> kept = QueryAs<SmartResizerInterface>(resizer);
    ObjectLock guard(lock());
    std::swap(kept, smartResizer_);
    return Result::Ok;
}

// The new manager gets its resources at the next build, not here. kept is declared before the
// guard, so the former manager is released after the lock.
ResultCode QuellarMediaFilterManager::SetQualityManager(InterfaceView* manager)
{
    QuellarPtr<QualityManagerInterface> kept = QueryAs<QualityManagerInterface>(manager);
    ObjectLock guard(lock());
    std::swap(kept, qualityManager_);
    return Result::Ok;
}

ResultCode QuellarMediaFilterManager::RecheckBypass()
{
    ObjectLock guard(lock());
    if (smartResizer_ && bypass_)
        smartResizer_->ResendWindowParams();
    return Result::Ok;
}

// With filters, the last one is connected straight to the receiver, and its output does not come
// back through this stage. With none, the receiver is just stored for ChooseEntry.
ResultCode QuellarMediaFilterManager::ConnectOutput(MediaReceiverInterface* receiver)
{
    DeferredReleases dropped;
    ObjectLock guard(lock());
    QuellarPtr<MediaReceiverInterface> kept(receiver);
    std::swap(kept, downstream_);
    dropped.Add(std::move(kept));
    if (auto output = QueryAs<MediaOutputConnectInterface>(LastFilter()))
        return output->ConnectOutput(receiver);
    return Result::Ok;
}

QuellarPtr<MediaFormatInterface>& QuellarMediaFilterManager::GetOutputType(QuellarPtr<MediaFormatInterface>& out)
{
    // Cleared before the lock is taken, so whatever the caller's pointer held is released outside
    // it.
    out = nullptr;
    ObjectLock guard(lock());
    if (auto lastTypes = QueryAs<MediaOutputTypeInterface>(LastFilter()))
        return lastTypes->GetOutputType(out);
    out = inputType_;
    return out;
}

// The last filter decides whether it can produce the type. Without filters nothing can convert, so
// only a type equal to the input type is accepted.
ResultCode QuellarMediaFilterManager::SetOutputType(MediaFormatInterface* type)
{
    DeferredReleases dropped;
    ObjectLock guard(lock());
    ResultCode result = BuildIfNeeded();
    if (result >= 0) {
        if (auto lastTypes = QueryAs<MediaOutputTypeInterface>(LastFilter()))
            result = lastTypes->SetOutputType(type);
        else
            result = mediaOps_->CompareFormats(type, inputType_.get()) == 0 ? Result::Ok : Result::Failed;
    }
    // Only an accepted type is remembered; BuildChain compares it with the new chain's output to
    // see whether the downstream needs a new agreement.
    if (result >= 0) {
        QuellarPtr<MediaFormatInterface> kept(type);
        std::swap(kept, requestedType_);
        dropped.Add(std::move(kept));
    }
    retired_.MoveTo(dropped);
    return result;
}

QuellarPtr<QuellarSmartArray>& QuellarMediaFilterManager::GetOutputTypes(QuellarPtr<QuellarSmartArray>& out)
{
    out = nullptr;
    ObjectLock guard(lock());
    if (auto lastTypes = QueryAs<MediaOutputTypeInterface>(LastFilter()))
        return lastTypes->GetOutputTypes(out);
    // Without filters the choice is the input type alone, or an empty list if there is none.
    out = NewArray();
    if (out && inputType_)
        out->Add(inputType_.get());
    return out;
}

// An object without the node view is stored as null, and Open then fails.
ResultCode QuellarMediaFilterManager::Connect(InterfaceView* nextNode)
{
    QuellarPtr<MediaTransNodeInterface> kept = QueryAs<MediaTransNodeInterface>(nextNode);
    ObjectLock guard(lock());
    std::swap(kept, nextNode_);
    return Result::Ok;
}

ResultCode QuellarMediaFilterManager::Input(int32_t x, int32_t y, int32_t type, int32_t flags)
{
    // interManager_ is set in the constructor and not changed afterwards, so it is read here
    // without the lock.
    auto input = QueryAs<InputTargetInterface>(interManager_);
    return input ? input->Input(x, y, type, flags) : Result::Ok;
}

ResultCode QuellarMediaFilterManager::MapToVideo(Point* out, const Point* in)
{
    return interManager_ ? interManager_->MapToVideo(out, in) : NotImplementedStub();
}

// The returned pointer holds its own reference, so the object stays alive through the caller's
// call even if Disconnect or ConnectOutput replaces downstream_ meanwhile.
template<class T>
QuellarPtr<T> QuellarMediaFilterManager::DownstreamAs()
{
    ObjectLock guard(lock());
    return QueryAs<T>(downstream_);
}

int32_t QuellarMediaFilterManager::GetStreamFlags()
{
    const auto flags = DownstreamAs<StreamFlagsInterface>();
    return flags ? flags->GetStreamFlags() : 0;
}

int32_t QuellarMediaFilterManager::IsReady()
{
    ObjectLock guard(lock());
    // After a build the answer is 0 until a sample has been delivered, even in bypass. From then
    // on one filter answering 0 is enough for 0, and filters without the readiness view are passed
    // over.
    if (chainFresh_)
        return 0;
    const int32_t count = CountOf(chain_.get());
    for (int32_t i = 0; i < count; ++i) {
        auto ready = QueryAs<FilterReadyInterface>(ElementAt(chain_.get(), i));
        if (ready && ready->IsReady() == 0)
            return 0;
    }
    return 1;
}

ResultCode QuellarMediaFilterManager::Request4(QuellarPtr<>& outBuffer, int32_t size, Ticks* start, uint32_t* flags)
{
    DeferredReleases dropped;
    ObjectLock guard(lock());
    const ResultCode built = BuildIfNeeded();
    // Done before the early return, so references retired by a failed build are handed over as
    // well.
    retired_.MoveTo(dropped);
    if (built < 0)
        return built;
    return entryEx_ ? entryEx_->Request4(outBuffer, size, start, flags) : NotImplementedStub();
}

ResultCode QuellarMediaFilterManager::Request2(int32_t* first, int32_t* second)
{
    DeferredReleases dropped;
    ObjectLock guard(lock());
    const ResultCode built = BuildIfNeeded();
    retired_.MoveTo(dropped);
    if (built < 0)
        return built;
    return entryEx_ ? entryEx_->Request2(first, second) : NotImplementedStub();
}

QuellarPtr<MediaFormatInterface>& QuellarMediaFilterManager::GetPreferredType(QuellarPtr<MediaFormatInterface>& out,
    MediaFormatInterface* offered)
{
    out = nullptr;
    DeferredReleases dropped;
    ObjectLock guard(lock());
    // The result is not needed: ChooseEntry runs in a failed build too, and out stays null if the
    // entry has no preference to give.
    BuildIfNeeded();
    retired_.MoveTo(dropped);
    if (auto preferring = QueryAs<PreferredMediaTypeInterface>(entry_))
        preferring->GetPreferredType(out, offered);
    return out;
}

Ticks QuellarMediaFilterManager::GetRenderedTime()
{
    const auto position = DownstreamAs<RendererPositionInterface>();
    // -1 stands for no answer, since 0 is a possible time.
    return position ? position->GetRenderedTime() : -1;
}

ResultCode QuellarMediaFilterManager::SetVolume(int32_t volume)
{
    const auto target = DownstreamAs<VolumeInterface>();
    return target ? target->SetVolume(volume) : NotImplementedStub();
}

int32_t QuellarMediaFilterManager::GetVolume()
{
    const auto target = DownstreamAs<VolumeInterface>();
    return target ? target->GetVolume() : -1;
}

ResultCode QuellarMediaFilterManager::SetState(int32_t state)
{
    const auto target = DownstreamAs<MediaStateInterface>();
    return target ? target->SetState(state) : NotImplementedStub();
}

int32_t QuellarMediaFilterManager::GetState()
{
    const auto target = DownstreamAs<MediaStateInterface>();
    return target ? target->GetState() : 0;
}

int32_t QuellarMediaFilterManager::GetSoftFlush()
{
    const auto target = DownstreamAs<SoftFlushInterface>();
    return target ? target->GetSoftFlush() : 0;
}

ResultCode QuellarMediaFilterManager::SetSoftFlush(int32_t value)
{
    const auto target = DownstreamAs<SoftFlushInterface>();
    return target ? target->SetSoftFlush(value) : Result::Failed;
}

ResultCode QuellarMediaFilterManager::GetRendererInfo(uint8_t* out8)
{
    if (const auto target = DownstreamAs<RendererInfoInterface>())
        return target->GetRendererInfo(out8);
    // Without a renderer view the caller gets eight zero bytes and Ok, so the buffer must hold at
    // least eight.
    if (out8)
        std::memset(out8, 0, 8);
    return Result::Ok;
}

QuellarPtr<QuellarUString>& QuellarMediaFilterManager::GetStatusText(QuellarPtr<QuellarUString>& out)
{
    out = nullptr;
    ObjectLock guard(lock());
    if (downstream_)
        UString::FromLiteral(out, u"Filters user: None");
    return out;
}

} // namespace quellar
