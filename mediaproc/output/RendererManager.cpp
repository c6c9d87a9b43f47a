/*
 * Hands a stream to the first renderer that accepts its type and from then on relays samples,
 * queries and settings to it. SetInputType runs the choice: the current renderer is asked first,
 * then FindRenderer builds candidates, Offer tries them, and ApplyState passes on the play state.
 * Window parameters, play state and preset are kept here, apart from the renderer, so they may
 * arrive before one exists and they survive Disconnect. Relaying calls copy the renderer reference
 * under the lock and use it after unlocking; choosing a renderer and setting the state hold the
 * lock throughout.
 */
#include "mediaproc/output/RendererManager.h"

#include "kernel/services/Create.h"
#include "kernel/string/StringConverterInterface.h"
#include "kernel/text/StringFunctions.h"
#include "media/types/MediaGuid.h"
#include "media/types/PictureGeometry.h"
#include "mediaproc/output/FastLockGuard.h"

#include <cstring>

namespace quellar {

namespace {

// The renderer implementations for a stream's major type, 0 for none.
InterfaceId RendererIdFor(const Guid& major)
{
    if (major == MediaGuids::MajorAudio)
        return 275;
    if (major == MediaGuids::MajorVideo)
        return RendererIds::WindowRenderer;
    return 0;
}

} // namespace

// types_ may come out null. IsComplete reports that, and FindRenderer uses types_ without a check,
// so an incomplete object must not be given a type.
RendererManager::RendererManager()
    : RendererManagerInterface(ownRefBlock())
    , MediaStateInterface(ownRefBlock())
    , VideoWindowInterface(ownRefBlock())
    , PointMappingInterface(ownRefBlock())
    , MediaReceiverExInterface(ownRefBlock())
    , StreamFlagsInterface(ownRefBlock())
    , RendererInfoInterface(ownRefBlock())
    , RendererPositionInterface(ownRefBlock())
    , VolumeInterface(ownRefBlock())
    , SoftFlushInterface(ownRefBlock())
    , StatusTextInterface(ownRefBlock())
    , ClassInfoView(ownRefBlock())
    , types_(Create<DSTypeConstructorInterface>())
{
}

InterfaceView* RendererManager::QueryInterface(InterfaceId id)
{
    switch (id) {
    case kAnyInterfaceId:
    case RendererManagerInterface::kId:
        return static_cast<RendererManagerInterface*>(this);
    case MediaNodeInterface::kId:
    case MediaReceiverInterface::kId:
    case MediaReceiverExInterface::kId:
        // RendererManagerInterface is a receiver too, so the object has two receiver views. The
        // three ids above answer with this one, so repeated queries give the same pointer, which
        // RenderingManager::RemoveStream needs for its comparison.
        return static_cast<MediaReceiverExInterface*>(this);
    case MediaStateInterface::kId:
        return static_cast<MediaStateInterface*>(this);
    case VideoWindowInterface::kId:
        return static_cast<VideoWindowInterface*>(this);
    case PointMappingInterface::kId:
        return static_cast<PointMappingInterface*>(this);
    case StreamFlagsInterface::kId:
        return static_cast<StreamFlagsInterface*>(this);
    case RendererInfoInterface::kId:
        return static_cast<RendererInfoInterface*>(this);
    case RendererPositionInterface::kId:
        return static_cast<RendererPositionInterface*>(this);
    case VolumeInterface::kId:
        return static_cast<VolumeInterface*>(this);
    case SoftFlushInterface::kId:
        return static_cast<SoftFlushInterface*>(this);
    case StatusTextInterface::kId:
        return static_cast<StatusTextInterface*>(this);
    default:
        return AnswerClassInfo(id);
    }
}

// Takes a reference of its own under the lock, so the caller can use the renderer after unlocking
// even if another thread replaces it meanwhile. A null result covers both no renderer and a
// renderer without the interface.
template<class T>
QuellarPtr<T> RendererManager::InnerAs()
{
    ObjectLock guard(lock());
    return QueryAs<T>(inner_);
}

ResultCode RendererManager::Offer(InterfaceView* candidate, MediaFormatInterface* type)
{
    const auto receiver = QueryAs<MediaReceiverInterface>(candidate);
    if (!receiver)
        return Result::Failed;
    // The window comes before the type, so a candidate already has its window parameters when it
    // judges the type. One that refuses the window is not offered the type.
    if (const auto window = QueryAs<VideoWindowInterface>(candidate)) {
        const ResultCode placed = window->SetWindowParams(&params_);
        if (placed < 0)
            return placed;
    }
    const ResultCode result = receiver->SetInputType(type);
    if (result >= 0) {
        // Both members change together and only on success. innerEx_ is null for a renderer
        // without the extended receiver view; Request4 and Request2 then fail.
        inner_ = receiver;
        innerEx_ = QueryAs<MediaReceiverExInterface>(receiver);
    }
    return result;
}

ResultCode RendererManager::FindRenderer(MediaFormatInterface* type, DeferredReleases& dropped)
{
    // The old renderer goes even when no new one is found, and also for a null type.
    dropped.Add(std::move(inner_));
    dropped.Add(std::move(innerEx_));
    if (!type)
        return Result::Failed;
    // A preset is the sole candidate: if it refuses, its result is final and no search follows.
    if (preset_)
        return Offer(preset_.get(), type);
    QuellarPtr<MediaTypeInterface> media;
    types_->ToMediaType(media, type);
    Guid major {};
    if (media)
        media->GetMajorType(&major);
    const InterfaceId id = RendererIdFor(major);
    ResultCode result = Result::Failed;
    // Tries implementation indexes until one accepts or Create returns null. If 0 refuses and 1
    // accepts, 0 goes to dropped, 1 becomes inner_ and 2 is not created. With id 0 the loop does
    // not start and Failed stands; after a fruitless search the result is the last candidate's
    // refusal.
    for (int32_t index = 0; id != 0; ++index) {
        QuellarPtr<> candidate = Create<InterfaceView>(id, index);
        if (!candidate)
            break;
        result = Offer(candidate.get(), type);
        if (result >= 0)
            break;
        dropped.Add(std::move(candidate));
    }
    return result;
}

ResultCode RendererManager::ApplyState()
{
    if (!inner_)
        return Result::Failed;
    const auto state = QueryAs<MediaStateInterface>(inner_);
    // A renderer without a play state is no error.
    return state ? state->SetState(state_) : Result::Ok;
}

ResultCode RendererManager::SetInputType(MediaFormatInterface* type)
{
    if (!CheckPictureType(static_cast<RendererManagerInterface*>(this), type))
        return Result::Failed;
    // Declared before the guard and so destroyed after it: replaced and refused renderers are let
    // go once the lock is free.
    DeferredReleases dropped;
    ObjectLock guard(lock());
    // A renderer that can take the new type stays in place; a refusal or no renderer at all leads
    // to the search.
    ResultCode result = inner_ ? inner_->SetInputType(type) : Result::Failed;
    if (result < 0)
        result = FindRenderer(type, dropped);
    return result < 0 ? result : ApplyState();
}

ResultCode RendererManager::Receive(const uint8_t* data, int32_t size, Ticks start, uint32_t flags)
{
    // Only the copy is made under the lock, so a renderer that is slow with a sample does not keep
    // Flush or Disconnect waiting for it.
    QuellarPtr<MediaReceiverInterface> inner;
    {
        ObjectLock guard(lock());
        inner = inner_;
    }
    return inner ? inner->Receive(data, size, start, flags) : Result::NotConfigured;
}

ResultCode RendererManager::Flush()
{
    const auto inner = InnerAs<MediaReceiverInterface>();
    return inner ? inner->Flush() : Result::Ok;
}

ResultCode RendererManager::Disconnect()
{
    // Emptying both members under the lock makes later Receive calls return NotConfigured, while
    // the local reference keeps the renderer alive for its own Disconnect.
    QuellarPtr<MediaReceiverInterface> inner;
    QuellarPtr<MediaReceiverExInterface> innerEx;
    {
        ObjectLock guard(lock());
        inner = std::move(inner_);
        innerEx = std::move(innerEx_);
    }
    return inner ? inner->Disconnect() : Result::Ok;
}

QuellarPtr<>& RendererManager::GetInnerRenderer(QuellarPtr<>& out)
{
    // Cleared before locking, so whatever out held is released outside the lock.
    out = nullptr;
    FastLockGuard guard(lock());
    out = inner_;
    return out;
}

ResultCode RendererManager::SetPresetRenderer(InterfaceView* renderer)
{
    // Outlives the guard, so the old preset is released after unlocking. The current renderer
    // stays; the new preset counts from the next FindRenderer.
    QuellarPtr<> previous;
    ObjectLock guard(lock());
    previous = std::exchange(preset_, QuellarPtr<>(renderer));
    return Result::Ok;
}

ResultCode RendererManager::Request4(QuellarPtr<>& outBuffer, int32_t size, Ticks* start, uint32_t* flags)
{
    outBuffer = nullptr;
    QuellarPtr<MediaReceiverExInterface> innerEx;
    {
        FastLockGuard guard(lock());
        innerEx = innerEx_;
    }
    return innerEx ? innerEx->Request4(outBuffer, size, start, flags) : Result::Failed;
}

ResultCode RendererManager::Request2(int32_t* first, int32_t* second)
{
    QuellarPtr<MediaReceiverExInterface> innerEx;
    {
        ObjectLock guard(lock());
        innerEx = innerEx_;
    }
    return innerEx ? innerEx->Request2(first, second) : Result::Failed;
}

ResultCode RendererManager::SetState(int32_t state)
{
    ObjectLock guard(lock());
    // Stored first: without a renderer the call returns Failed, yet SetInputType applies the value
    // once one is found.
    state_ = state;
    return ApplyState();
}

int32_t RendererManager::GetState()
{
    ObjectLock guard(lock());
    return state_;
}

ResultCode RendererManager::SetWindowValue(int32_t first, int32_t second)
{
    const auto window = InnerAs<VideoWindowInterface>();
    return window ? window->SetWindowValue(first, second) : Result::Failed;
}

ResultCode RendererManager::SetWindowParams(const VideoWindowParams* params)
{
    if (!params)
        return Result::Failed;
    QuellarPtr<> previousOverlay;
    QuellarPtr<VideoWindowInterface> window;
    bool hasInner = false;
    {
        ObjectLock guard(lock());
        // Moved out so that the old overlay is released after unlocking.
        previousOverlay = std::move(params_.overlay);
        params_.Assign(*params);
        hasInner = static_cast<bool>(inner_);
        window = QueryAs<VideoWindowInterface>(inner_);
    }
    // Failed does not mean the parameters are lost: Offer passes them to the next candidate.
    if (!hasInner)
        return Result::Failed;
    return window ? window->SetWindowParams(params) : Result::Ok;
}

ResultCode RendererManager::MapToVideo(Point* out, const Point* in)
{
    const auto mapping = InnerAs<PointMappingInterface>();
    // NotImplemented makes RenderingManager::MapToVideo go on to its next manager.
    return mapping ? mapping->MapToVideo(out, in) : Result::NotImplemented;
}

int32_t RendererManager::GetStreamFlags()
{
    const auto flags = InnerAs<StreamFlagsInterface>();
    return flags ? flags->GetStreamFlags() : 0;
}

ResultCode RendererManager::GetRendererInfo(uint8_t* out8)
{
    if (const auto info = InnerAs<RendererInfoInterface>())
        return info->GetRendererInfo(out8);
    // When no renderer answers, the caller gets eight zero bytes and Ok.
    if (out8)
        std::memset(out8, 0, 8);
    return Result::Ok;
}

Ticks RendererManager::GetRenderedTime()
{
    const auto position = InnerAs<RendererPositionInterface>();
    // The failure code takes the place of a time, so callers have to test for it; GetVolume does
    // the same.
    return position ? position->GetRenderedTime() : Result::Failed;
}

ResultCode RendererManager::SetVolume(int32_t volume)
{
    const auto inner = InnerAs<VolumeInterface>();
    return inner ? inner->SetVolume(volume) : Result::NotImplemented;
}

int32_t RendererManager::GetVolume()
{
    const auto inner = InnerAs<VolumeInterface>();
    return inner ? inner->GetVolume() : Result::Failed;
}

int32_t RendererManager::GetSoftFlush()
{
    const auto inner = InnerAs<SoftFlushInterface>();
    return inner ? inner->GetSoftFlush() : 0;
}

ResultCode RendererManager::SetSoftFlush(int32_t value)
{
    const auto inner = InnerAs<SoftFlushInterface>();
    return inner ? inner->SetSoftFlush(value) : Result::Failed;
}

QuellarPtr<QuellarUString>& RendererManager::GetStatusText(QuellarPtr<QuellarUString>& out)
{
    out = nullptr;
    // Asks the inner renderer, so the text is its class name and not this manager's; out stays
    // null without one.
    const auto info = InnerAs<ClassInfoInterface>();
    if (info)
        UString::FromMultiByte(out, info->GetClassName(), kCodePageUtf8, -1);
    return out;
}

} // namespace quellar
