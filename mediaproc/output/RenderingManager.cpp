/*
 * Ends the playback graph by giving each added stream a renderer manager of its own and keeping
 * the connected ones in bound_, in the order they were added. AddStream logs and locks, and Bind
 * checks for room, prepares the manager and connects it. Play state, preset and the two sets of
 * window parameters are stored here, so they can be set before a stream arrives. The first window
 * renderer in bound_ uses first_ and the second uses second_. One lock covers the list and the
 * settings.
 */
#include "mediaproc/output/RenderingManager.h"

#include "kernel/services/Create.h"
#include "media/stage/LogScope.h"
#include "media/types/MediaGuid.h"

namespace quellar {

namespace {

// The inner renderer has to be asked, because a manager itself answers VideoWindowInterface
// whatever it holds, even for an audio stream.
bool ShowsVideoInWindow(RendererManagerInterface* manager)
{
    QuellarPtr<> inner;
    manager->GetInnerRenderer(inner);
    return static_cast<bool>(QueryAs<VideoWindowInterface>(inner));
}

} // namespace

RenderingManager::RenderingManager()
    : RenderingManagerInterface(ownRefBlock())
    , MediaStateInterface(ownRefBlock())
    , VideoWindowInterface(ownRefBlock())
    , SecondVideoWindowInterface(ownRefBlock())
    , PointMappingInterface(ownRefBlock())
    , ClassInfoView(ownRefBlock())
    , ops_(Create<MediaOpsInterface>())
{
}

InterfaceView* RenderingManager::QueryInterface(InterfaceId id)
{
    switch (id) {
    case kAnyInterfaceId:
    case MediaTransNodeInterface::kId:
    case RenderingManagerInterface::kId:
        return static_cast<RenderingManagerInterface*>(this);
    case MediaStateInterface::kId:
        return static_cast<MediaStateInterface*>(this);
    case VideoWindowInterface::kId:
        return static_cast<VideoWindowInterface*>(this);
    case SecondVideoWindowInterface::kId:
        return static_cast<SecondVideoWindowInterface*>(this);
    case PointMappingInterface::kId:
        return static_cast<PointMappingInterface*>(this);
    default:
        return AnswerClassInfo(id);
    }
}

// Stops at limit, so the result says whether the limit is reached and not how many windows there
// are. It looks for WindowVideoOutputInterface, a different test from the one WindowRenderer uses.
int32_t RenderingManager::CountWindows(int32_t limit)
{
    int32_t found = 0;
    for (const Bound& manager : bound_) {
        QuellarPtr<> inner;
        manager->GetInnerRenderer(inner);
        if (QueryAs<WindowVideoOutputInterface>(inner) && ++found >= limit)
            break;
    }
    return found;
}

int32_t RenderingManager::CanAcceptVideo(int32_t allowSecond)
{
    ObjectLock guard(lock());
    // With one window bound, allowSecond 0 gives 1 >= 1 and the answer 0; otherwise 1 >= 2 is
    // false and the answer is 1.
    const int32_t limit = allowSecond ? 2 : 1;
    return CountWindows(limit) >= limit ? 0 : 1;
}

RenderingManager::Bound RenderingManager::WindowRenderer(int32_t n)
{
    for (const Bound& manager : bound_) {
        // n falls only at managers that show video, since the left test comes first. For audio,
        // video, video and n = 1, the audio manager is passed over, the first video takes n to 0
        // and the second is returned.
        if (ShowsVideoInWindow(manager.get()) && n-- == 0)
            return manager;
    }
    return nullptr;
}

ResultCode RenderingManager::Bind(MediaOutputConnectInterface* stream)
{
    // Without a preset only video streams are limited, to one or, with a second window set, two; a
    // stream whose type cannot be read passes. With a preset there is room for a single stream of
    // whatever type, as the one renderer cannot serve two.
    if (!preset_) {
        QuellarPtr<MediaFormatInterface> type;
        if (const auto output = QueryAs<MediaOutputTypeInterface>(stream))
            output->GetOutputType(type);
        Guid major {};
        if (type && ops_->GetTypeGuids(type.get(), &major, nullptr) >= 0 && major == MediaGuids::MajorVideo) {
            const int32_t limit = secondWindow_ ? 2 : 1;
            if (CountWindows(limit) >= limit)
                return kNoRoom;
        }
    } else if (!bound_.empty()) {
        return kNoRoom;
    }
    // Chosen before the new manager joins bound_, so an existing window renderer means this one
    // gets the second window.
    const VideoWindowParams& params = WindowRenderer(0) ? second_ : first_;
    Bound manager = Create<RendererManagerInterface>();
    const auto window = QueryAs<VideoWindowInterface>(manager);
    const auto state = QueryAs<MediaStateInterface>(manager);
    const auto receiver = QueryAs<MediaReceiverInterface>(manager);
    if (!manager || !window || !state || !receiver)
        return Result::Failed;
    // These three must precede the connection, since the manager uses them when it is given a type
    // and picks its renderer. The calls for window and state report Failed while it has no
    // renderer, but the values are kept, so their results are ignored.
    manager->SetPresetRenderer(preset_.get());
    window->SetWindowParams(&params);
    state->SetState(state_);
    const ResultCode result = ops_->ConnectStages(stream, receiver.get(), 0, 1, nullptr, 1);
    if (result >= 0) {
        // Repeated now that the manager can have a renderer to pass the state to. If connecting
        // failed, the manager is not kept.
        state->SetState(state_);
        bound_.push_back(std::move(manager));
    }
    return result;
}

ResultCode RenderingManager::AddStream(MediaOutputConnectInterface* stream)
{
    LogScope scope;
    if (!stream) {
        LogScopeBegin(&scope, "[Playback] NULL stream", nullptr, nullptr);
        return Result::Failed;
    }
    ResultCode result = Result::Ok;
    LogScopeBegin(&scope, "[Playback] Rendering..", "[Playback] Rendered:", &result);
    {
        // Held across the whole of Bind, so that two streams added at once cannot both take the
        // last free window.
        ObjectLock guard(lock());
        result = Bind(stream);
    }
    LogScopeEnd(&scope);
    return result;
}

ResultCode RenderingManager::RemoveStream(MediaOutputConnectInterface* stream)
{
    const auto receiver = QueryAs<MediaReceiverInterface>(stream);
    // Outlives the guard, so the manager is released after unlocking.
    Bound removed;
    ObjectLock guard(lock());
    for (auto at = bound_.begin(); receiver && at != bound_.end(); ++at) {
        // Matches by pointer, which works because a manager answers each receiver query with the
        // same view. Removal only gives up the reference; Disconnect is not called here.
        if (QueryAs<MediaReceiverInterface>(*at).get() == receiver.get()) {
            removed = std::move(*at);
            bound_.erase(at);
            return Result::Ok;
        }
    }
    return Result::Failed;
}

ResultCode RenderingManager::SetPresetRenderer(InterfaceView* renderer)
{
    QuellarPtr<> previous;
    ObjectLock guard(lock());
    // Counts for streams bound from now on; managers already bound keep the preset they were
    // given.
    previous = std::exchange(preset_, QuellarPtr<>(renderer));
    return Result::Ok;
}

QuellarPtr<QuellarSmartArray>& RenderingManager::GetRendererManagers(QuellarPtr<QuellarSmartArray>& out)
{
    out = Create<QuellarSmartArray>();
    ObjectLock guard(lock());
    for (const Bound& manager : bound_) {
        if (out)
            out->Add(manager.get());
    }
    return out;
}

ResultCode RenderingManager::SetState(int32_t state)
{
    ObjectLock guard(lock());
    // Kept for streams added later. Managers that report a failure do not stop the loop or change
    // the result.
    state_ = state;
    for (const Bound& manager : bound_) {
        if (const auto view = QueryAs<MediaStateInterface>(manager))
            view->SetState(state);
    }
    return Result::Ok;
}

int32_t RenderingManager::GetState()
{
    ObjectLock guard(lock());
    return state_;
}

ResultCode RenderingManager::SetWindowValue(int32_t first, int32_t second)
{
    ObjectLock guard(lock());
    // Unlike the window parameters these values are not stored, so a stream added later does not
    // receive them.
    for (const Bound& manager : bound_) {
        if (const auto window = QueryAs<VideoWindowInterface>(manager))
            window->SetWindowValue(first, second);
    }
    return Result::Ok;
}

ResultCode RenderingManager::SetWindowParams(const VideoWindowParams* params)
{
    if (!params)
        return Result::Failed;
    ObjectLock guard(lock());
    // Stored even when no window renderer exists yet; Bind hands them over later.
    first_.Assign(*params);
    if (const auto window = QueryAs<VideoWindowInterface>(WindowRenderer(0)))
        window->SetWindowParams(&first_);
    return Result::Ok;
}

ResultCode RenderingManager::SetSecondWindowParams(const VideoWindowParams* params)
{
    ObjectLock guard(lock());
    // Null only closes the room for a second video stream in Bind: second_ and a second renderer
    // already bound stay as they are.
    secondWindow_ = params != nullptr;
    if (!params)
        return Result::Ok;
    second_.Assign(*params);
    if (const auto window = QueryAs<VideoWindowInterface>(WindowRenderer(1)))
        window->SetWindowParams(&second_);
    return Result::Ok;
}

ResultCode RenderingManager::MapToVideo(Point* out, const Point* in)
{
    ObjectLock guard(lock());
    for (const Bound& manager : bound_) {
        const auto mapping = QueryAs<PointMappingInterface>(manager);
        const ResultCode result = mapping ? mapping->MapToVideo(out, in) : Result::NotImplemented;
        // The first manager that can map decides, even when its answer is an error.
        if (result != Result::NotImplemented)
            return result;
    }
    return Result::NotImplemented;
}

} // namespace quellar
