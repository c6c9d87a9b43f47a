#pragma once

#include "kernel/container/ContainerInterfaces.h"
#include "kernel/geometry/Geometry.h"
#include "media/filter/FilterInterfaces.h"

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

// Interface 375: a stage's geometry; -1 for a null out, -2 while a rectangle is not set.
class GeometryInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 375;
    // The simple geometry object (376) answers its own id on this view.
    static constexpr bool IsAliasId(InterfaceId id) { return id == 376; }

    virtual ResultCode GetGeometry(GeometryRecord* out) = 0;

protected:
    using InterfaceView::InterfaceView;
    ~GeometryInterface() = default;
};

// Interface 376: one geometry record, filled from format descriptions or media types.
class SimpleGeometryInterface : public GeometryInterface {
public:
    static constexpr InterfaceId kId = 376;

    // The source (or destination) rectangle and rotation of a type object; null clears the
    // rectangle and keeps the rotation.
    virtual ResultCode SetSourceFrom(InterfaceView* object) = 0;
    virtual ResultCode SetDestinationFrom(InterfaceView* object) = 0;
    // Null clears both rectangles.
    virtual ResultCode SetGeometry(const GeometryRecord* record) = 0;

protected:
    using GeometryInterface::GeometryInterface;
    ~SimpleGeometryInterface() = default;
};

// Interface 373: routes pointer input through the objects of a video chain (its 372 view) and
// maps points from the screen into the first object's input.
class MediaInterManagerInterface : public PointMappingInterface {
public:
    static constexpr InterfaceId kId = 373;

    // The chain's objects, from the picture source to the screen.
    virtual ResultCode SetObjects(EnumeratorInterface* objects) = 0;

protected:
    using PointMappingInterface::PointMappingInterface;
    ~MediaInterManagerInterface() = default;
};

} // namespace quellar
