/*
 * Sorts incoming media streams by major type, gives each audio or video stream a stage, and keeps
 * the filter lists those stages run. AddStream creates and opens a stage, or passes a side stream
 * to AddSideStream, which takes a filter from it and leaves a FilterReleaseToken connected to the
 * stream. Changes to the regular or side filters end in RebuildFilterLists, which hands lists to
 * the audio stage and the main video stage. The node's lock guards the stage fields and lists, but
 * stages are opened and side streams connected outside it. Setters swap the old object into a
 * local declared before the guard, so it is released after unlocking.
 */
#include "media/filter/MediaTransFilter.h"

#include "kernel/services/Create.h"
#include "media/types/MediaGuid.h"
#include "media/types/MediaOpsInterface.h"

#include <new>

namespace quellar {

namespace {

constexpr ResultCode kStreamRefused = -30;

// A null array counts as empty, so loops over extraFilters_, which is null until SetExtraFilters
// supplies a list, simply do nothing.
int32_t CountOf(QuellarSmartArray* array)
{
    return array ? static_cast<SmartCountInterface*>(array)->Count() : 0;
}

QuellarPtr<> ElementAt(QuellarSmartArray* array, int32_t index)
{
    QuellarPtr<> element;
    if (array)
        array->GetAt(element, index);
    return element;
}

void AppendAll(QuellarSmartArray* to, QuellarSmartArray* from)
{
    const int32_t count = CountOf(from);
    for (int32_t i = 0; i < count; ++i)
        to->Add(ElementAt(from, i).get());
}

// Whether two views belong to one receiver.
bool SameReceiver(InterfaceView* a, InterfaceView* b)
{
    // Compares the MediaReceiverInterface view of both sides, because one object seen through
    // different base classes has different addresses. A null argument, or one without that view,
    // matches nothing, not even another null.
    InterfaceView* left = a ? a->QueryInterface(MediaReceiverInterface::kId) : nullptr;
    return left && left == (b ? b->QueryInterface(MediaReceiverInterface::kId) : nullptr);
}

} // namespace

MediaTransFilter::MediaTransFilter()
    : FilterNodeInterface(ownRefBlock())
    , MediaTransConnectInterface(ownRefBlock())
    , InputTargetInterface(ownRefBlock())
    , PointMappingInterface(ownRefBlock())
    , ClassInfoView(ownRefBlock())
    , allStages_(Create<QuellarSmartArray>())
    , videoFilters_(Create<QuellarSmartArray>())
    , audioFilters_(Create<QuellarSmartArray>())
    , frontSideFilters_(Create<QuellarSmartArray>())
    , backSideFilters_(Create<QuellarSmartArray>())
{
}

// extraFilters_ is left out because null is a valid state for it. The five lists checked here are
// used without a null test elsewhere, so an object that answers false must not be put to use.
bool MediaTransFilter::IsComplete() const
{
    return allStages_ && videoFilters_ && audioFilters_ && frontSideFilters_ && backSideFilters_;
}

InterfaceView* MediaTransFilter::QueryInterface(InterfaceId id)
{
    switch (id) {
    case kAnyInterfaceId:
    case MediaTransNodeInterface::kId:
    case MediaTransNodeInterface::kAltId:
    case FilterNodeInterface::kId:
        return static_cast<FilterNodeInterface*>(this);
    case MediaTransConnectInterface::kId:
    case MediaTransConnectInterface::kAltId:
        return static_cast<MediaTransConnectInterface*>(this);
    case InputTargetInterface::kId:
        return static_cast<InputTargetInterface*>(this);
    case PointMappingInterface::kId:
        return static_cast<PointMappingInterface*>(this);
    default:
        return AnswerClassInfo(id);
    }
}

// Asks the stream for its output format, converts that into a media type and compares the major
// type. A failure at any step leaves the record null and yields Other, which AddStream refuses
// with -30.
MediaTransFilter::StreamKind MediaTransFilter::Classify(MediaOutputConnectInterface* stream)
{
    QuellarPtr<MediaFormatInterface> output;
    if (auto streamTypes = QueryAs<MediaOutputTypeInterface>(stream))
        streamTypes->GetOutputType(output);
    QuellarPtr<MediaTypeInterface> type;
    if (auto types = Create<DSTypeConstructorInterface>(); types && output)
        types->ToMediaType(type, output.get());
    const MediaTypeRecord* record = type ? type->GetRecord() : nullptr;
    if (!record)
        return StreamKind::Other;
    if (record->majortype == MediaGuids::MajorAudio)
        return StreamKind::Audio;
    if (record->majortype == MediaGuids::MajorVideo)
        return StreamKind::Video;
    if (record->majortype == MediaGuids::SideStreamMajorType)
        return StreamKind::Side;
    return StreamKind::Other;
}

// Returns a separate list, so SetFilters can clear videoFilters_ and audioFilters_ and refill them
// from it. Passing the result back to SetFilters leaves the regular filters as they were and
// serves to rebuild the stage lists after a side filter came or went.
QuellarPtr<QuellarSmartArray> MediaTransFilter::RegularFilters()
{
    QuellarPtr<QuellarSmartArray> list = Create<QuellarSmartArray>();
    if (!list)
        return list;
    ObjectLock guard(lock());
    AppendAll(list.get(), videoFilters_.get());
    AppendAll(list.get(), audioFilters_.get());
    return list;
}

ResultCode MediaTransFilter::AddSideStream(MediaOutputConnectInterface* stream)
{
    auto source = QueryAs<FilterSourceInterface>(stream);
    QuellarPtr<> filter;
    uint8_t front = 0;
    if (source)
        source->GetFilter(filter, &front);
    if (!filter)
        return kStreamRefused;
    {
        // The filter is listed before its token exists. If the token were connected first, an
        // early disconnect would find nothing to remove and the filter would then stay in the
        // chain.
        ObjectLock guard(lock());
        (front ? frontSideFilters_ : backSideFilters_)->Add(filter.get());
    }
    // No token means nothing would ever take the filter out again, so the listing above is undone
    // by hand.
    auto* token = new (std::nothrow) FilterReleaseToken(this, filter.get());
    if (!token) {
        ReleaseSideFilter(filter.get());
        return Result::Failed;
    }
    // Holds the token through the connection attempt. If connecting fails and nobody else kept the
    // token, releasing this pointer runs its destructor, which removes the filter from the side
    // list.
    const QuellarPtr<MediaReceiverInterface> receiver(token);
    auto ops = Create<MediaOpsInterface>();
    ResultCode result = ops ? ops->ConnectStages(stream, receiver.get(), 0, 1, nullptr, 1) : Result::Failed;
    if (result >= 0)
        result = SetFilters(RegularFilters().get());
    return result;
}

ResultCode MediaTransFilter::AddStream(MediaOutputConnectInterface* stream)
{
    if (!stream)
        return Result::Failed;
    const StreamKind kind = Classify(stream);
    if (kind == StreamKind::Side)
        return AddSideStream(stream);
    if (kind == StreamKind::Other)
        return kStreamRefused;

    QuellarPtr<FilterStageInterface> stage;
    {
        ObjectLock guard(lock());
        // One audio stream is accepted, and one video stream, or two when allowSecondVideo_ is
        // set. With the flag at 0 a second video stream gets -30; with it at 1 it becomes the
        // second stage and a third is refused. Once the main stage is gone, the next video stream
        // fills the main place, even if a second stage exists.
        const bool accepted = kind == StreamKind::Audio ? !audioStage_
                                                        : !mainVideoStage_ || (!secondVideoStage_ && allowSecondVideo_);
        if (!accepted)
            return kStreamRefused;
        stage = Create<FilterStageInterface>();
        if (!stage)
            return Result::Failed;
        if (kind == StreamKind::Video) {
            stage->SetQualityManager(qualityManager_.get());
            stage->SetSmartResizer(smartResizer_.get());
        }
        // Links the new stage to the node after this one. Stages that already exist when that node
        // changes are updated by Connect.
        if (auto connect = QueryAs<MediaTransConnectInterface>(stage))
            connect->Connect(nextNode_.get());
        allStages_->Add(stage.get());
        if (kind == StreamKind::Audio)
            audioStage_ = stage;
        else if (!mainVideoStage_)
            mainVideoStage_ = stage;
        else
            secondVideoStage_ = stage;
        // Runs before Open, so the stage already has its filters when the stream is opened. It
        // must follow the field assignment, since the rebuild recognises a stage by the field that
        // holds it.
        RebuildFilterLists();
    }
    // The local reference keeps the stage alive here, as another thread may remove it from the
    // list while the lock is free.
    const ResultCode result = stage->Open(stream);
    if (result < 0) {
        // Only the field that holds the failed stage is cleared; the stage stays listed.
        ObjectLock guard(lock());
        // The fields are compared again instead of relying on the stream kind, because they may
        // have changed while the lock was free. A field that now holds a different stage is left
        // alone.
        for (QuellarPtr<FilterStageInterface>* field : {&mainVideoStage_, &secondVideoStage_, &audioStage_}) {
            if (*field == stage)
                *field = nullptr;
        }
    }
    return result;
}

ResultCode MediaTransFilter::RemoveStream(MediaOutputConnectInterface* stage)
{
    // Declared before the guard so that the last reference held here goes after unlocking, and the
    // stage's destruction does not run under the node's lock.
    QuellarPtr<> removed;
    ObjectLock guard(lock());
    const int32_t count = CountOf(allStages_.get());
    for (int32_t i = 0; i < count; ++i) {
        QuellarPtr<> candidate = ElementAt(allStages_.get(), i);
        if (!SameReceiver(candidate.get(), stage))
            continue;
        allStages_->RemoveAt(i);
        bool wasAssigned = false;
        for (QuellarPtr<FilterStageInterface>* field : {&secondVideoStage_, &mainVideoStage_, &audioStage_}) {
            if (*field && SameReceiver(field->get(), candidate.get())) {
                *field = nullptr;
                wasAssigned = true;
            }
        }
        // A stage held by no field receives no filters, so removing one needs no rebuild.
        if (wasAssigned)
            RebuildFilterLists();
        removed = std::move(candidate);
        return Result::Ok;
    }
    return Result::Failed;
}

ResultCode MediaTransFilter::Flush()
{
    QuellarPtr<MediaTransNodeInterface> next;
    {
        ObjectLock guard(lock());
        next = QueryAs<MediaTransNodeInterface>(nextNode_);
    }
    // The next node's result is dropped; the caller gets Ok even when there is no next node.
    if (next)
        next->Flush();
    return Result::Ok;
}

// The caller gets a snapshot, so later additions and removals do not alter it. It is null when the
// list cannot be created.
QuellarPtr<QuellarSmartArray>& MediaTransFilter::GetStreams(QuellarPtr<QuellarSmartArray>& out)
{
    out = Create<QuellarSmartArray>();
    ObjectLock guard(lock());
    if (out)
        AppendAll(out.get(), allStages_.get());
    return out;
}

// Stores the array without rebuilding. The main video stage sees the change at the next
// RebuildFilterLists, for instance after SetFilters.
ResultCode MediaTransFilter::SetExtraFilters(QuellarSmartArray* filters)
{
    QuellarPtr<QuellarSmartArray> kept(filters);
    ObjectLock guard(lock());
    std::swap(kept, extraFilters_);
    return Result::Ok;
}

ResultCode MediaTransFilter::SetFilters(QuellarSmartArray* filters)
{
    const QuellarPtr<QuellarSmartArray> list(filters);
    ObjectLock guard(lock());
    videoFilters_->Clear();
    audioFilters_->Clear();
    const int32_t count = CountOf(list.get());
    for (int32_t i = 0; i < count; ++i) {
        QuellarPtr<> element = ElementAt(list.get(), i);
        // The audio view is tried first, so an element offering both views goes to the audio list
        // only. Elements with neither view are skipped.
        if (InterfaceView* audio = element ? element->QueryInterface(MediaInterfaceIds::AudioFilter) : nullptr)
            audioFilters_->Add(audio);
        else if (InterfaceView* video = element ? element->QueryInterface(VideoFilterInterface::kId) : nullptr)
            videoFilters_->Add(video);
    }
    RebuildFilterLists();
    return Result::Ok;
}

// Must be called under the lock. A second video stage matches neither branch and gets no filters
// from here.
void MediaTransFilter::RebuildFilterLists()
{
    const int32_t count = CountOf(allStages_.get());
    for (int32_t i = 0; i < count; ++i) {
        auto stage = QueryAs<FilterStageInterface>(ElementAt(allStages_.get(), i));
        if (!stage)
            continue;
        if (stage == audioStage_) {
            stage->SetFilters(audioFilters_.get());
        } else if (stage == mainVideoStage_) {
            QuellarPtr<QuellarSmartArray> list = Create<QuellarSmartArray>();
            if (!list)
                continue;
            // This order is the order of the chain. With extra filter E, front side filter F,
            // video filters V1 and V2 and back side filter B, the stage gets E, F, V1, V2, B.
            AppendAll(list.get(), extraFilters_.get());
            AppendAll(list.get(), frontSideFilters_.get());
            AppendAll(list.get(), videoFilters_.get());
            AppendAll(list.get(), backSideFilters_.get());
            stage->SetFilters(list.get());
        }
    }
}

void MediaTransFilter::ReleaseSideFilter(InterfaceView* filter)
{
    {
        ObjectLock guard(lock());
        // The token does not record which side its filter was on, so both lists are searched.
        frontSideFilters_->RemoveAll(filter, nullptr);
        backSideFilters_->RemoveAll(filter, nullptr);
    }
    SetFilters(RegularFilters().get());
}

// Affects only video stages created later, because AddStream hands the manager over at creation.
// The same holds for the smart resizer.
ResultCode MediaTransFilter::SetQualityManager(InterfaceView* manager)
{
    QuellarPtr<> kept(manager);
    ObjectLock guard(lock());
    std::swap(kept, qualityManager_);
    return Result::Ok;
}

ResultCode MediaTransFilter::SetSmartResizer(InterfaceView* resizer)
{
    QuellarPtr<> kept(resizer);
    ObjectLock guard(lock());
    std::swap(kept, smartResizer_);
    return Result::Ok;
}

ResultCode MediaTransFilter::RecheckBypass()
{
    // The stages are copied under the lock and called without it; the local references keep them
    // alive for the calls.
    QuellarPtr<FilterStageInterface> main;
    QuellarPtr<FilterStageInterface> second;
    {
        ObjectLock guard(lock());
        main = mainVideoStage_;
        second = secondVideoStage_;
    }
    if (main)
        main->RecheckBypass();
    if (second)
        second->RecheckBypass();
    return Result::Ok;
}

ResultCode MediaTransFilter::AllowSecondVideo(int32_t allow)
{
    ObjectLock guard(lock());
    allowSecondVideo_ = allow != 0 ? 1 : 0;
    return Result::Ok;
}

ResultCode MediaTransFilter::Connect(InterfaceView* nextNode)
{
    QuellarPtr<> kept(nextNode);
    ObjectLock guard(lock());
    std::swap(kept, nextNode_);
    // A null node is stored but not passed to the existing stages.
    if (!nextNode_)
        return Result::Ok;
    const int32_t count = CountOf(allStages_.get());
    for (int32_t i = 0; i < count; ++i) {
        if (auto connect = QueryAs<MediaTransConnectInterface>(ElementAt(allStages_.get(), i)))
            connect->Connect(nextNode_.get());
    }
    return Result::Ok;
}

QuellarPtr<FilterStageInterface> MediaTransFilter::MainVideoStage()
{
    ObjectLock guard(lock());
    return mainVideoStage_;
}

ResultCode MediaTransFilter::Input(int32_t x, int32_t y, int32_t type, int32_t flags)
{
    // Pointer input goes to the main video stage alone. Without one the input counts as handled,
    // whereas MapToVideo reports not implemented.
    auto input = QueryAs<InputTargetInterface>(MainVideoStage());
    return input ? input->Input(x, y, type, flags) : Result::Ok;
}

ResultCode MediaTransFilter::MapToVideo(Point* out, const Point* in)
{
    auto mapping = QueryAs<PointMappingInterface>(MainVideoStage());
    return mapping ? mapping->MapToVideo(out, in) : NotImplementedStub();
}

FilterReleaseToken::FilterReleaseToken(MediaTransFilter* node, InterfaceView* filter)
    : MediaReceiverInterface(ownRefBlock())
    , node_(static_cast<FilterNodeInterface*>(node))
    , filter_(filter)
{
}

// Covers a stream that lets the token go without disconnecting it. After an explicit Disconnect
// the fields are already null and this does nothing.
FilterReleaseToken::~FilterReleaseToken()
{
    Disconnect();
}

InterfaceView* FilterReleaseToken::QueryInterface(InterfaceId id)
{
    if (id == kAnyInterfaceId || id == MediaNodeInterface::kId || id == MediaReceiverInterface::kId)
        return static_cast<MediaReceiverInterface*>(this);
    return nullptr;
}

ResultCode FilterReleaseToken::Disconnect()
{
    QuellarPtr<FilterNodeInterface> node;
    QuellarPtr<> filter;
    {
        ObjectLock guard(lock());
        if (!node_ || !filter_)
            return Result::Ok;
        // Moving both references out under the token's lock makes the removal happen once, however
        // often Disconnect is called. The node is then called without that lock, so the token's
        // lock is not held while the node's is taken.
        node = std::move(node_);
        filter = std::move(filter_);
    }
    // The downcast holds because the constructor accepts only a MediaTransFilter.
    static_cast<MediaTransFilter*>(node.get())->ReleaseSideFilter(filter.get());
    return Result::Ok;
}

} // namespace quellar
