#pragma once

#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "media/types/MediaOpsInterface.h"
#include "media/filter/GeometryInterfaces.h"

namespace quellar {

// Empties both rectangles and keeps the rotations.
void ClearGeometryRecord(GeometryRecord* record);
bool IsRectSet(const Rect& rect);
// A point of a stage's output in the coordinates of its input; (0, 0) unless the record is usable.
Point MapScreenToVideo(Point point, const GeometryRecord& record);

// One geometry record, set from the types of a stage's input and output.
class MediaInterSimpleGeometry final
    : public LockableObjectBase
    , public SimpleGeometryInterface
    , public ClassInfoView<"MediaInterSimpleGeometry", SimpleGeometryInterface::kId> {
public:
    MediaInterSimpleGeometry();

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    ResultCode GetGeometry(GeometryRecord* out) override;
    ResultCode SetSourceFrom(InterfaceView* object) override;
    ResultCode SetDestinationFrom(InterfaceView* object) override;
    ResultCode SetGeometry(const GeometryRecord* record) override;

private:
    // The rectangle of the whole picture that the type's source rectangle is stretched over, and
    // the type's orientation; an empty rectangle and rotation 0 when the type gives no picture.
    void RectFromObject(InterfaceView* object, Rect* rect, int32_t* rotation);

    QuellarPtr<MediaOpsInterface> ops_;
    GeometryRecord record_ {};
};

} // namespace quellar
