#pragma once

#include "kernel/container/ContainerInterfaces.h"
#include "kernel/geometry/Geometry.h"
#include "kernel/object/QuellarPtr.h"

namespace quellar {

// How a stage that moves, scales or turns the picture maps its input onto its output: the part
// of the input it shows and where that lands in its output (for a renderer, on the screen), each
// with its orientation in quarter turns. A rectangle counts as set when it has an area; a record
// is usable when both are set.
struct GeometryRecord {
    Rect source;
    int32_t sourceRotation;
    Rect destination;
    int32_t destinationRotation;
};

// Empties both rectangles and keeps the rotations.
void ClearGeometryRecord(GeometryRecord* record);
bool IsRectSet(const Rect& rect);
// A point of a stage's output in the coordinates of its input; (0, 0) unless the record is usable.
Point MapScreenToVideo(Point point, const GeometryRecord& record);

// Interface 372: a stage or control that takes input events: 0x7F00 when taken, else 0.
class InputTargetInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 372;
    static constexpr int32_t kTaken = 0x7F00;

    virtual int32_t Input(int32_t x, int32_t y, int32_t type, int32_t flags) = 0;

protected:
    using InterfaceView::InterfaceView;
    ~InputTargetInterface() = default;
};

// Interface 374: maps a point of the object's output into its input.
class PointMappingInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 374;

    virtual ResultCode MapToVideo(Point* out, const Point* in) = 0;

protected:
    using InterfaceView::InterfaceView;
    ~PointMappingInterface() = default;
};

// Interface 375, also answered for 376 by the simple geometry object.
class GeometryInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 375;
    static constexpr InterfaceId kSimpleGeometryId = 376;
    static constexpr bool IsAliasId(InterfaceId id) { return id == kSimpleGeometryId; }

    // -1 for a null pointer, -2 when either rectangle is not set.
    virtual ResultCode GetGeometry(GeometryRecord* out) = 0;
    // The source (or destination) rectangle and rotation of a type object; null clears the
    // rectangle and keeps the rotation.
    virtual ResultCode SetSourceFrom(InterfaceView* object) = 0;
    virtual ResultCode SetDestinationFrom(InterfaceView* object) = 0;
    // Null clears both rectangles.
    virtual ResultCode SetGeometry(const GeometryRecord* record) = 0;

protected:
    using InterfaceView::InterfaceView;
    ~GeometryInterface() = default;
};

// Interface 373: routes screen points and input events through a video chain.
class MediaInterManagerInterface : public PointMappingInterface {
public:
    static constexpr InterfaceId kId = 373;

    // The chain's objects, from the picture source to the renderer.
    virtual ResultCode SetObjects(EnumeratorInterface* objects) = 0;

protected:
    using PointMappingInterface::PointMappingInterface;
    ~MediaInterManagerInterface() = default;
};

} // namespace quellar
