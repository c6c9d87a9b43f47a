#pragma once

#include "kernel/container/ContainerInterfaces.h"
#include "kernel/geometry/Geometry.h"
#include "media/filter/FilterInterfaces.h"

namespace quellar {

// How a stage moves the picture: the area of its input it shows and where that lands in its
// output, each with its orientation in quarter turns. Usable when both rectangles are set.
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

    virtual ResultCode SetSourceFrom(InterfaceView* object) = 0;
    virtual ResultCode SetDestinationFrom(InterfaceView* object) = 0;
    virtual ResultCode SetGeometry(const GeometryRecord* record) = 0;

protected:
    using GeometryInterface::GeometryInterface;
    ~SimpleGeometryInterface() = default;
};

// Interface 373: routes pointer input through the objects of a video chain (its 372 view) and
// maps points from the screen into the first object's input.
class InterManagerInterface : public PointMappingInterface {
public:
    static constexpr InterfaceId kId = 373;

    // The chain's objects, from the picture source to the screen.
    virtual ResultCode SetObjects(EnumeratorInterface* objects) = 0;

protected:
    using PointMappingInterface::PointMappingInterface;
    ~InterManagerInterface() = default;
};

} // namespace quellar
