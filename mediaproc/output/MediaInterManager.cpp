/*
 * Walks a point from the last object of a chain to the first, offering an event on the way and
 * moving the point through the objects' geometry. MapToVideo and Input share that one walk: the
 * first passes a place for the mapped point and no event, the second an event and no place.
 * SetObjects replaces the chain whole, and a walk first copies the references under the lock, so
 * the objects are called with the lock free.
 */
#include "mediaproc/output/MediaInterManager.h"

#include "kernel/services/Create.h"
#include "mediaproc/output/MediaInterSimpleGeometry.h"

#include <vector>

namespace quellar {

MediaInterManager::MediaInterManager()
    : MediaInterManagerInterface(ownRefBlock())
    , InputTargetInterface(ownRefBlock())
    , ClassInfoView(ownRefBlock())
    , objects_(Create<QuellarSmartArray>())
{
}

InterfaceView* MediaInterManager::QueryInterface(InterfaceId id)
{
    switch (id) {
    case MediaInterManagerInterface::kId:
    case PointMappingInterface::kId:
    case kAnyInterfaceId:
        return static_cast<MediaInterManagerInterface*>(this);
    case InputTargetInterface::kId:
        return static_cast<InputTargetInterface*>(this);
    default:
        return AnswerClassInfo(id);
    }
}

ResultCode MediaInterManager::MapToVideo(Point* out, const Point* in)
{
    if (!out || !in)
        return Result::Failed;
    RouteInput(*in, nullptr, out);
    return Result::Ok;
}

ResultCode MediaInterManager::SetObjects(EnumeratorInterface* objects)
{
    QuellarPtr<QuellarSmartArray> fresh = Create<QuellarSmartArray>();
    if (!fresh)
        return Result::Failed;
    if (objects)
        fresh->AddAll(objects);
    ObjectLock guard(lock());
    // The old array leaves in fresh, which is declared before the guard and so is destroyed after
    // the lock is released.
    std::swap(fresh, objects_);
    return Result::Ok;
}

int32_t MediaInterManager::Input(int32_t x, int32_t y, int32_t type, int32_t flags)
{
    const Event event {type, flags};
    return RouteInput(Point {x, y}, &event, nullptr);
}

int32_t MediaInterManager::RouteInput(Point point, const Event* event, Point* out)
{
    std::vector<QuellarPtr<>> chain;
    {
        ObjectLock guard(lock());
        const int32_t count = objects_ ? objects_->Count() : 0;
        InterfaceView* const* items = count > 0 ? objects_->GetBuffer() : nullptr;
        for (int32_t i = 0; i < count; ++i)
            chain.emplace_back(items[i]);
    }
    int32_t answer = 0;
    for (auto object = chain.rbegin(); object != chain.rend(); ++object) {
        if (event) {
            // The object gets the point as it stands before its own geometry moves it.
            if (auto target = QueryAs<InputTargetInterface>(object->get()))
                answer = target->Input(point.x, point.y, event->type, event->flags);
        }
        GeometryRecord record {};
        auto geometry = QueryAs<GeometryInterface>(object->get());
        if (geometry && geometry->GetGeometry(&record) >= 0) {
            point = MapScreenToVideo(point, record);
        } else if (auto mapping = QueryAs<PointMappingInterface>(object->get())) {
            // mapped starts as a copy, so a mapping that writes nothing leaves the point where it
            // was.
            Point mapped = point;
            mapping->MapToVideo(&mapped, &point);
            point = mapped;
        }
        if (out)
            *out = point;
        // Zero means not taken and sends the event on to the object before this one.
        if (answer != 0)
            break;
    }
    return answer;
}

} // namespace quellar
