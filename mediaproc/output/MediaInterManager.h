#pragma once

#include "kernel/container/QuellarSmartArray.h"
#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "media/filter/GeometryInterfaces.h"

namespace quellar {

// Routes a screen point backwards through the objects of a video chain, mapping it through each
// object's geometry so that every object that takes input sees it in its own output's
// coordinates, until one takes the event.
class MediaInterManager final
    : public LockableObjectBase
    , public MediaInterManagerInterface
    , public InputTargetInterface
    , public ClassInfoView<"MediaInterManager", MediaInterManagerInterface::kId> {
public:
    MediaInterManager();

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    ResultCode MapToVideo(Point* out, const Point* in) override;
    ResultCode SetObjects(EnumeratorInterface* objects) override;
    int32_t Input(int32_t x, int32_t y, int32_t type, int32_t flags) override;

private:
    struct Event {
        int32_t type;
        int32_t flags;
    };
    // The answer of the object that took the event, else 0.
    int32_t RouteInput(Point point, const Event* event, Point* out);

    QuellarPtr<QuellarSmartArray> objects_;
};

} // namespace quellar
