/*
 * Carries pictures through head_ and the adapters in chain_ to renderer_, and rebuilds that path
 * when the picture type or the window changes. SetInputType and Receive both enter ApplyInput,
 * which turns requested_ into effective_, then tries to keep the present renderer through Refresh
 * or calls BuildChain. BuildChain offers the picture to one renderer after another, and
 * TryCandidate puts none, one or two adapters in front of each. Shared state changes under the
 * object's lock, and the stages replaced go into a DeferredReleases that is declared before the
 * guard and so outlives it.
 */
#include "mediaproc/output/HWNDRendererManager.h"

#include "kernel/services/Create.h"
#include "kernel/services/QuellarServices.h"
#include "kernel/text/StringBuilder.h"
#include "media/types/PictureGeometry.h"
#include "mediaproc/convert/StatusText.h"

#include <cstring>

namespace quellar {

namespace {

// Compares every value that can call for a new placement. Overlays are compared by identity, so a
// different overlay object counts as a change even if it holds the same picture.
bool SameParams(const VideoWindowParams& a, const VideoWindowParams& b)
{
    const auto sameRect = [](const Rect& x, const Rect& y) {
        return x.left == y.left && x.top == y.top && x.right == y.right && x.bottom == y.bottom;
    };
    return a.flags == b.flags && sameRect(a.sourceRect, b.sourceRect) && sameRect(a.destinationRect, b.destinationRect)
        && a.overlay.get() == b.overlay.get() && a.rotation == b.rotation && a.colour == b.colour
        && a.osdMode == b.osdMode && a.scale1 == b.scale1 && a.scale2 == b.scale2 && a.scale3 == b.scale3
        && a.renderFlag == b.renderFlag;
}

// Null when the stage has no output type interface or gives no type.
QuellarPtr<MediaFormatInterface> OutputTypeOf(InterfaceView* stage)
{
    QuellarPtr<MediaFormatInterface> type;
    if (const auto output = QueryAs<MediaOutputTypeInterface>(stage))
        output->GetOutputType(type);
    return type;
}

} // namespace

// Creating ops_ or interManager_ may fail, which IsComplete reports. Check it before use: ops_ is
// called without a null test, whereas interManager_ is tested at each use.
HWNDRendererManager::HWNDRendererManager()
    : WindowVideoOutputInterface(ownRefBlock())
    , VideoWindowInterface(ownRefBlock())
    , PointMappingInterface(ownRefBlock())
    , StatusTextInterface(ownRefBlock())
    , RendererInfoInterface(ownRefBlock())
    , RateTextInterface(ownRefBlock())
    , ClassInfoView(ownRefBlock())
    , ops_(Create<MediaOpsInterface>())
    , interManager_(Create<MediaInterManagerInterface>())
{
    // Receive gives the meter no media time, so the rates have to come from the clock.
    meter_.SetUseClock(true);
}

InterfaceView* HWNDRendererManager::QueryInterface(InterfaceId id)
{
    switch (id) {
    case kAnyInterfaceId:
    case MediaNodeInterface::kId:
    case MediaReceiverInterface::kId:
    case RendererIds::WindowRenderer:
    case RendererIds::VideoRenderer:
    case WindowVideoOutputInterface::kId:
        return static_cast<WindowVideoOutputInterface*>(this);
    case VideoWindowInterface::kId:
        return static_cast<VideoWindowInterface*>(this);
    case PointMappingInterface::kId:
        return static_cast<PointMappingInterface*>(this);
    case StatusTextInterface::kId:
        return static_cast<StatusTextInterface*>(this);
    case RendererInfoInterface::kId:
        return static_cast<RendererInfoInterface*>(this);
    case RateTextInterface::kId:
        return static_cast<RateTextInterface*>(this);
    default:
        return AnswerClassInfo(id);
    }
}

// Adjusts `rect` in place and also stores the rotation word that GetRotation returns. Callers pass
// a copy, which keeps the rectangle in requested_ as it was asked for, so each new fit starts from
// that and not from an earlier fit.
void HWNDRendererManager::FitRotationWord(const VideoWindowParams& params, Rect* rect)
{
    ops_->FitVideoRect(inputType_.get(), rect, params.rotation, &params.scale1, &params.scale2, params.scale3,
        params.renderFlag, &rotationWord_);
}

ResultCode HWNDRendererManager::SetInputType(MediaFormatInterface* type)
{
    // Checked before the lock and before any change, so a refused type leaves the running chain as
    // it was.
    if (!CheckPictureType(static_cast<WindowVideoOutputInterface*>(this), type))
        return Result::Failed;
    DeferredReleases dropped;
    ObjectLock guard(lock());
    return ApplyInput(type, dropped);
}

ResultCode HWNDRendererManager::Receive(const uint8_t* data, int32_t size, Ticks start, uint32_t flags)
{
    DeferredReleases dropped;
    ObjectLock guard(lock());
    // Null means no new type: only window parameters still waiting are applied, before this
    // picture goes on. The lock is held through the forward below, so the chain cannot be swapped
    // under a picture.
    const ResultCode applied = ApplyInput(nullptr, dropped);
    // Counted before the result is tested, so the rate includes samples that are then refused.
    meter_.Add(size, false, NoMediaTime);
    if (applied < 0)
        return applied;
    return head_ ? head_->Receive(data, size, start, flags) : Result::NotConfigured;
}

ResultCode HWNDRendererManager::Flush()
{
    ObjectLock guard(lock());
    return head_ ? head_->Flush() : Result::Failed;
}

ResultCode HWNDRendererManager::Disconnect()
{
    ObjectLock guard(lock());
    // Only the rotation word is reset; the chain and the renderer stay in place for the next type.
    rotationWord_ = WindowVideoOutputInterface::kNoScale;
    return head_ ? head_->Disconnect() : Result::Failed;
}

Rect* HWNDRendererManager::GetVideoRect(Rect* out)
{
    ObjectLock guard(lock());
    // The fitted rectangle last applied. After SetWindowParams this still gives the old one until
    // the next SetInputType or Receive, while GetRotation already gives the new word.
    if (out)
        *out = effective_.destinationRect;
    return out;
}

int32_t* HWNDRendererManager::GetRotation(int32_t* out)
{
    ObjectLock guard(lock());
    if (out)
        *out = rotationWord_;
    return out;
}

ResultCode HWNDRendererManager::SetWindowParams(const VideoWindowParams* params)
{
    if (!params || !HasArea(params->destinationRect))
        return Result::Failed;
    DeferredReleases dropped;
    ObjectLock guard(lock());
    // Moved out first, so that the assignment below does not release the old overlay under the
    // lock.
    dropped.Add(std::move(requested_.overlay));
    requested_.Assign(*params);
    pending_ = true;
    if (inputType_) {
        // Fitted only for the rotation word; the rectangle itself is discarded and worked out
        // again in ApplyInput.
        Rect fitted = requested_.destinationRect;
        FitRotationWord(requested_, &fitted);
    }
    return Result::Ok;
}

ResultCode HWNDRendererManager::SetWindowValue(int32_t, int32_t)
{
    DeferredReleases dropped;
    ObjectLock guard(lock());
    if (!inputType_)
        return Result::Ok;
    // Passing null instead of renderer_ skips the refresh and starts the search at index 0. The
    // old renderer is kept until another is accepted. The chain is built with effective_, so
    // parameters still waiting remain so.
    const ResultCode result = BuildChain(nullptr, dropped);
    if (result < 0)
        ResetChain(dropped);
    return result;
}

// Brings the chain in line with a new type, with waiting window parameters, or with both. A null
// or equal type with nothing waiting returns at once, which is the usual path for a sample.
ResultCode HWNDRendererManager::ApplyInput(MediaFormatInterface* type, DeferredReleases& dropped)
{
    bool typeChanged = false;
    if (type && (!inputType_ || ops_->CompareFormats(type, inputType_.get()) != 0)) {
        dropped.Add(std::move(inputType_));
        dropped.Add(std::move(outputType_));
        inputType_ = QuellarPtr<MediaFormatInterface>(type);
        outputType_ = inputType_;
        // A new type needs this pass even if the window did not change, because the fitted
        // rectangle depends on the type.
        pending_ = true;
        typeChanged = true;
    }
    if (!pending_)
        return Result::Ok;
    // Cleared before the work, so a failed build is not tried again for each sample. The next
    // attempt comes with a different type, a SetWindowParams or a SetWindowValue.
    pending_ = false;
    VideoWindowParams previous;
    previous.Assign(effective_);
    effective_.Assign(requested_);
    if (inputType_) {
        Rect fitted = effective_.destinationRect;
        FitRotationWord(effective_, &fitted);
        effective_.destinationRect = fitted;
    }
    // Compared after fitting, so what counts is the placement the renderer would get, not the one
    // asked for.
    const bool changed = typeChanged || !SameParams(effective_, previous);
    dropped.Add(std::move(previous.overlay));

    // The same parameters were set again. On a sample the renderer is still sent them anew, and if
    // it refuses, the chain is built again; on a SetInputType call nothing more is done.
    if (!changed && renderer_) {
        if (type)
            return Result::Ok;
        const ResultCode refreshed = Refresh(renderer_.get());
        if (refreshed >= 0)
            return refreshed;
    }
    if (!inputType_)
        return Result::Ok;
    // The present renderer goes in as the first candidate, so it is replaced only if it cannot
    // take the new setup.
    const ResultCode result = BuildChain(renderer_, dropped);
    if (result < 0) {
        ResetChain(dropped);
        return result;
    }
    if (changed)
        UpdateInputTargets();
    return result;
}

ResultCode HWNDRendererManager::Refresh(MediaReceiverInterface* renderer)
{
    // Placement comes before the type, the same order TryCandidate uses. A renderer without the
    // window interface gets only the type.
    if (const auto window = QueryAs<VideoWindowInterface>(renderer)) {
        const ResultCode placed = window->SetWindowParams(&effective_);
        if (placed < 0)
            return placed;
    }
    return renderer->SetInputType(outputType_.get());
}

void HWNDRendererManager::ClearChain(DeferredReleases& dropped)
{
    for (Adapter& adapter : chain_)
        dropped.Add(std::move(adapter));
    chain_.clear();
}

// Null when either object is missing or the adapter refuses the converter, so callers have one
// test for all three cases.
HWNDRendererManager::Adapter HWNDRendererManager::NewAdapter(VideoConverterInterface* converter)
{
    Adapter adapter = Create<SVCAdapterInterface>();
    if (!adapter || !converter || adapter->SetConverter(converter) < 0)
        return nullptr;
    return adapter;
}

// Returns the first result that is not negative, or the code of the last candidate tried. Once the
// refresh has failed, the old head, adapters and output type are let go, so on failure the caller
// must follow with ResetChain.
ResultCode HWNDRendererManager::BuildChain(QuellarPtr<MediaReceiverInterface> first, DeferredReleases& dropped)
{
    if (first && outputType_) {
        const ResultCode kept = Refresh(first.get());
        if (kept >= 0)
            return kept;
    }
    dropped.Add(std::move(outputType_));
    dropped.Add(std::move(head_));
    ClearChain(dropped);

    QuellarPtr<MediaReceiverInterface> candidate = std::move(first);
    ResultCode result = Result::Failed;
    QuellarServices* services = ProcessServices();
    const int32_t implementations = services ? services->GetImplementationCount(RendererIds::VideoRenderer) : 0;
    // A given renderer is tried before the implementations, which follow from index 0. One that
    // cannot be made (a platform renderer without its system) is passed over: the screen
    // renderer after it may still show the picture.
    for (int32_t index = 0;;) {
        while (!candidate && index < implementations)
            candidate = QueryAs<MediaReceiverInterface>(Create<InterfaceView>(RendererIds::VideoRenderer, index++));
        // Every implementation has been used. The result is still Failed if not one could be made.
        if (!candidate)
            return result;
        result = TryCandidate(candidate.get(), dropped);
        if (result >= 0) {
            // renderer_ changes only after a success, and not when the candidate is the renderer
            // already held.
            if (candidate != renderer_) {
                dropped.Add(std::move(renderer_));
                renderer_ = std::move(candidate);
            }
            return result;
        }
        // Also empties `candidate`, which makes the inner loop fetch the next one. With two
        // implementations where index 0 answers -2, the second pass creates index 1, and its
        // answer is the one returned.
        dropped.Add(std::move(candidate));
    }
}

// Tries the shortest path first: the renderer alone, then one adapter, then a pair. A refused
// placement ends the attempt at once, since no converter could change that answer.
ResultCode HWNDRendererManager::TryCandidate(MediaReceiverInterface* candidate, DeferredReleases& dropped)
{
    if (const auto window = QueryAs<VideoWindowInterface>(candidate)) {
        const ResultCode placed = window->SetWindowParams(&effective_);
        if (placed < 0)
            return placed;
    }
    ClearChain(dropped);
    ResultCode result = candidate->SetInputType(inputType_.get());
    if (result >= 0) {
        head_ = QuellarPtr<MediaReceiverInterface>(candidate);
        outputType_ = inputType_;
        return result;
    }
    if (Adapter adapter = NewAdapter(Create<SVCManagerInterface>().get())) {
        // The adapter has to know its input before its output can be connected to the renderer.
        result = adapter->SetInputType(inputType_.get());
        if (result >= 0) {
            const auto output = QueryAs<MediaOutputConnectInterface>(adapter);
            result = ops_->ConnectStages(output.get(), candidate, 0, 1, nullptr, 1);
        }
        if (result >= 0) {
            // Must be the type that reaches the renderer, not the stream's type, because Refresh
            // sends outputType_ straight to the renderer.
            outputType_ = OutputTypeOf(adapter.get());
            head_ = QuellarPtr<MediaReceiverInterface>(adapter.get());
            chain_.push_back(std::move(adapter));
            return result;
        }
        dropped.Add(std::move(adapter));
    }
    return TryConverterPair(candidate, dropped);
}

// Looks for two stages in a row: a single converter that takes the input, then a manager adapter
// that turns one of its output types into something the renderer accepts. Two converters offering
// three types and one type give at most four pairs. Unlike the renderer search, the first index
// that cannot be created ends this one.
ResultCode HWNDRendererManager::TryConverterPair(MediaReceiverInterface* candidate, DeferredReleases& dropped)
{
    ResultCode result = Result::Failed;
    for (int32_t index = 0;; ++index) {
        const auto converter = Create<VideoConverterInterface>(VideoConverterInterface::kId, index);
        if (!converter)
            return result;
        Adapter first = NewAdapter(converter.get());
        if (!first || first->SetInputType(inputType_.get()) < 0) {
            dropped.Add(std::move(first));
            continue;
        }
        const auto firstOutput = QueryAs<MediaOutputConnectInterface>(first);
        QuellarPtr<QuellarSmartArray> offered;
        if (const auto types = QueryAs<MediaOutputTypeInterface>(first))
            types->GetOutputTypes(offered);
        const int32_t count = offered ? static_cast<SmartCountInterface*>(offered.get())->Count() : 0;
        for (int32_t i = 0; i < count; ++i) {
            QuellarPtr<> element;
            offered->GetAt(element, i);
            const auto type = QueryAs<MediaFormatInterface>(element);
            // Each offered type gets a fresh second adapter, so a failed connection leaves nothing
            // behind for the next try.
            Adapter second = NewAdapter(Create<SVCManagerInterface>().get());
            if (!second || !type)
                continue;
            result = ops_->ConnectStages(firstOutput.get(), second.get(), 0, 0, type.get(), 1);
            if (result >= 0) {
                const auto secondOutput = QueryAs<MediaOutputConnectInterface>(second);
                result = ops_->ConnectStages(secondOutput.get(), candidate, 0, 1, nullptr, 1);
            }
            if (result >= 0) {
                outputType_ = OutputTypeOf(second.get());
                head_ = QuellarPtr<MediaReceiverInterface>(first.get());
                // Pushed in the order the picture travels; UpdateInputTargets passes chain_ on in
                // this order, and its receiver expects source to renderer.
                chain_.push_back(std::move(first));
                chain_.push_back(std::move(second));
                return result;
            }
            dropped.Add(std::move(second));
        }
        dropped.Add(std::move(first));
    }
}

void HWNDRendererManager::ResetChain(DeferredReleases& dropped)
{
    if (renderer_)
        renderer_->Disconnect();
    dropped.Add(std::move(renderer_));
    dropped.Add(std::move(head_));
    ClearChain(dropped);
    // Comes last, when chain_ and renderer_ are empty, so the manager is handed an empty list in
    // place of the stages just dropped.
    UpdateInputTargets();
}

ResultCode HWNDRendererManager::UpdateInputTargets()
{
    if (!interManager_)
        return Result::Failed;
    auto targets = Create<QuellarSmartArray>();
    if (!targets)
        return Result::Failed;
    for (const Adapter& adapter : chain_)
        targets->Add(adapter.get());
    if (renderer_)
        targets->Add(renderer_.get());
    QuellarPtr<EnumeratorInterface> objects;
    static_cast<SmartEnumerateInterface*>(targets.get())->GetEnumerator(objects, 1);
    return interManager_->SetObjects(objects.get());
}

ResultCode HWNDRendererManager::MapToVideo(Point* out, const Point* in)
{
    // The manager is copied under the lock and called after it, so mapping a point does not hold
    // up the picture path.
    QuellarPtr<MediaInterManagerInterface> manager;
    {
        ObjectLock guard(lock());
        manager = interManager_;
    }
    return manager ? manager->MapToVideo(out, in) : Result::NotImplemented;
}

ResultCode HWNDRendererManager::GetRendererInfo(uint8_t* out8)
{
    QuellarPtr<RendererInfoInterface> info;
    {
        ObjectLock guard(lock());
        info = QueryAs<RendererInfoInterface>(renderer_);
    }
    if (info)
        return info->GetRendererInfo(out8);
    // A missing renderer, or one without this interface, counts as success with zeros; a non-null
    // `out8` must have room for 8 bytes.
    if (out8)
        std::memset(out8, 0, 8);
    return Result::Ok;
}

int32_t HWNDRendererManager::GetRateText(QuellarPtr<QuellarUString>* out)
{
    ObjectLock guard(lock());
    // The renderer's own figure takes precedence; the meter, which counts what enters this object,
    // serves only when the renderer has none.
    if (const auto own = QueryAs<RateTextInterface>(renderer_))
        return own->GetRateText(out);
    if (out)
        meter_.ToUString(*out);
    int32_t rate256 = 0;
    meter_.GetRates(&rate256, nullptr, nullptr, true, nullptr);
    return rate256;
}

QuellarPtr<QuellarUString>& HWNDRendererManager::GetStatusText(QuellarPtr<QuellarUString>& out)
{
    ObjectLock guard(lock());
    QuellarUStringBuilder text;
    text.Init();
    meter_.Format(text, true);
    // The type is described only while a renderer is in place, so after a failed build the first
    // line holds just the meter's text.
    if (inputType_ && renderer_) {
        QuellarPtr<QuellarUString> description;
        ops_->Describe(description, inputType_.get());
        text.AppendFormat(u": ");
        if (description)
            text.AppendUString(description.get());
    }
    // Stages follow in picture order, each starting on an indented line: with one adapter, the
    // adapter and then the renderer.
    for (const Adapter& adapter : chain_) {
        text.AppendFormat(u"\n    ");
        AppendWrappedStage(text, adapter.get());
    }
    if (renderer_) {
        text.AppendFormat(u"\n    ");
        AppendWrappedStage(text, renderer_.get());
    }
    return text.ToUString(out);
}

} // namespace quellar
