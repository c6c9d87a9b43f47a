/*
 * Keeps a source and a destination rectangle, each with a rotation, and maps points from the
 * destination back to the source. The two setters that take an object read its media type through
 * RectFromObject first and then store the result under the lock. GetGeometry hands the record out
 * only when both rectangles have area. MapScreenToVideo works on such a copied record and needs
 * neither the object nor its lock.
 */
#include "mediaproc/output/MediaInterSimpleGeometry.h"

#include "kernel/services/Create.h"

#include <cstdint>
#include <cstdlib>

namespace quellar {

void ClearGeometryRecord(GeometryRecord* record)
{
    record->source = Rect {};
    record->destination = Rect {};
}

bool IsRectSet(const Rect& rect)
{
    // Both sides must be positive: a rectangle of zero width or with its edges swapped counts as
    // not set.
    return rect.right > rect.left && rect.bottom > rect.top;
}

Point MapScreenToVideo(Point point, const GeometryRecord& record)
{
    if (!IsRectSet(record.source) || !IsRectSet(record.destination))
        return Point {0, 0};
    // The difference of the rotations turns both the destination and the point into the source's
    // frame, so only scaling and shifting remain for MapPoint. With equal rotations, a destination
    // of 200x100 and a source of 400x200, both from (0, 0), the point (50, 25) becomes (100, 50).
    const Orientation turn = static_cast<Orientation>(record.sourceRotation - record.destinationRotation);
    Rect destination {};
    Rect::Transform(&record.destination, &destination, turn, 0, 0);
    Point turned {};
    Point::Rotate(&point, &turned, turn);
    Point mapped {};
    MapPoint(&destination, &mapped, turned.x, turned.y, &record.source);
    return mapped;
}

MediaInterSimpleGeometry::MediaInterSimpleGeometry()
    : SimpleGeometryInterface(ownRefBlock())
    , ClassInfoView(ownRefBlock())
    , ops_(Create<MediaOpsInterface>())
{
}

InterfaceView* MediaInterSimpleGeometry::QueryInterface(InterfaceId id)
{
    if (id == GeometryInterface::kId || id == SimpleGeometryInterface::kId || id == kAnyInterfaceId)
        return static_cast<SimpleGeometryInterface*>(this);
    return AnswerClassInfo(id);
}

ResultCode MediaInterSimpleGeometry::GetGeometry(GeometryRecord* out)
{
    if (!out)
        return Result::Failed;
    ObjectLock guard(lock());
    if (!IsRectSet(record_.source) || !IsRectSet(record_.destination))
        return Result::NotImplemented;
    *out = record_;
    return Result::Ok;
}

void MediaInterSimpleGeometry::RectFromObject(InterfaceView* object, Rect* rect, int32_t* rotation)
{
    *rect = Rect {};
    *rotation = 0;
    QuellarPtr<MediaTypeInterface> type;
    if (auto format = QueryAs<MediaFormatInterface>(object))
        format->ToMediaType(type);
    VideoFormatRecord picture {};
    if (!type || !ops_ || ops_->VideoFormatRecordOf(type.get(), &picture) < 0)
        return;
    // Taken in 64 bits because the absolute value of INT32_MIN does not fit in 32; the range test
    // then refuses that height.
    const int64_t height = std::llabs(int64_t(picture.height));
    if (picture.width < 0 || height > INT32_MAX)
        return;
    *rotation = picture.orientation;
    const Rect whole {0, 0, picture.width, static_cast<int32_t>(height)};
    *rect = whole;
    // The source rectangle comes with the type from outside: one that does not lie inside the
    // picture means nothing and is passed over, and one so small that the stretched picture would
    // leave 32-bit coordinates gives no rectangle.
    const Rect& source = picture.sourceRect;
    if (!IsRectSet(source) || source.left < 0 || source.top < 0 || source.right > whole.right
        || source.bottom > whole.bottom)
        return;
    const int64_t stretchedWidth = int64_t(whole.right) * whole.right / (int64_t(source.right) - source.left);
    const int64_t stretchedHeight = int64_t(whole.bottom) * whole.bottom / (int64_t(source.bottom) - source.top);
    if (stretchedWidth > INT32_MAX || stretchedHeight > INT32_MAX) {
        *rect = Rect {};
        return;
    }
    // The rectangle that the source rectangle, stretched over the whole picture, makes of it.
    Point topLeft {}, bottomRight {};
    // For a 100x100 picture with source {25, 25, 75, 75} the corners land at (-50, -50) and (150,
    // 150), a side of 200, which is the stretched size tested above.
    MapPoint(&source, &topLeft, whole.left, whole.top, &whole);
    MapPoint(&source, &bottomRight, whole.right, whole.bottom, &whole);
    *rect = Rect {topLeft.x, topLeft.y, bottomRight.x, bottomRight.y};
}

ResultCode MediaInterSimpleGeometry::SetSourceFrom(InterfaceView* object)
{
    Rect rect {};
    int32_t rotation = 0;
    if (object)
        RectFromObject(object, &rect, &rotation);
    ObjectLock guard(lock());
    // Without an object the rectangle is emptied and the old rotation stays.
    record_.source = rect;
    if (object)
        record_.sourceRotation = rotation;
    return Result::Ok;
}

ResultCode MediaInterSimpleGeometry::SetDestinationFrom(InterfaceView* object)
{
    Rect rect {};
    int32_t rotation = 0;
    if (object)
        RectFromObject(object, &rect, &rotation);
    ObjectLock guard(lock());
    record_.destination = rect;
    if (object)
        record_.destinationRotation = rotation;
    return Result::Ok;
}

ResultCode MediaInterSimpleGeometry::SetGeometry(const GeometryRecord* record)
{
    ObjectLock guard(lock());
    if (record)
        record_ = *record;
    else
        ClearGeometryRecord(&record_);
    return Result::Ok;
}

} // namespace quellar
