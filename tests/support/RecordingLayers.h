/*
 * Fakes for accelerated drawing, chained as a control meets them: the accelerator hands out a
 * layer manager, the manager makes layers, and each layer notes what it is told to present and
 * where it is moved. A test reads the results from public fields instead of from pixels. The
 * manager and accelerator also log what is given back to them. The accelerator's settings and log
 * are static, so its instances share them and a test has to set and clear them itself. A separate
 * chain member only counts rebuild requests.
 */
#pragma once

#include "kernel/control/AcceleratorInterfaces.h"
#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"

#include <utility>
#include <vector>

namespace quellar::testing {

// A layer that records what the control it belongs to asks of it.
class RecordingLayer final
    : public ObjectBase
    , public LayerInterface {
public:
    // The view size is optional: null is stored as 0 x 0, so a test cannot tell a missing view
    // from an empty one.
    RecordingLayer(const Rect& rect, const Size* view)
        : LayerInterface(ownRefBlock())
        , rect(rect)
        , view(view ? *view : Size{0, 0})
    {
    }
    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        return id == LayerInterface::kId || id == kAnyInterfaceId ? this : nullptr;
    }
    ResultCode Present(CanvasInterface*, const Rect* area) override
    {
        // The area is copied, so the caller's rectangle may change afterwards; it must not be
        // null. The canvas is ignored and nothing is drawn.
        presented.push_back(*area);
        return 0;
    }
    ResultCode SetPosition(int32_t x, int32_t y, int32_t) override
    {
        // Only the coordinates are kept; the third argument is dropped.
        positions.push_back({x, y});
        return 0;
    }
    ResultCode SetSize(int32_t, int32_t) override { return 0; }
    ResultCode SetViewSize(int32_t, int32_t) override { return 0; }
    ResultCode SetAlpha(int32_t) override { return 0; }
    ResultCode SetMode(int32_t value) override
    {
        // Only the latest mode survives, unlike the presents and moves, which are kept in order.
        mode = value;
        return 0;
    }

    const Rect rect;
    const Size view;
    int32_t mode = 0;
    std::vector<Rect> presented;
    std::vector<std::pair<int32_t, int32_t>> positions;
};

// A layer manager over a 300 x 200 screen area that keeps the layers it made.
class RecordingLayerManager final
    : public ObjectBase
    , public LayerManagerInterface {
public:
    RecordingLayerManager()
        : LayerManagerInterface(ownRefBlock())
    {
    }
    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        return id == LayerManagerInterface::kId || id == kAnyInterfaceId ? this : nullptr;
    }
    ResultCode SetRect(const Rect* rect) override
    {
        // Replaces the initial area that GetArea would otherwise report; the rectangle must not be
        // null.
        area = *rect;
        return 0;
    }
    Rect* GetArea(Rect* out, intptr_t) override
    {
        *out = area;
        return out;
    }
    QuellarPtr<LayerInterface>& CreateLayer(QuellarPtr<LayerInterface>& out, const Rect* rect, const Size* view) override
    {
        auto layer = QuellarPtr<RecordingLayer>(new RecordingLayer(*rect, view));
        // The list holds its own reference, so a test can still inspect a layer after the control
        // has let go of it.
        made.push_back(layer);
        out = QuellarPtr<LayerInterface>(layer.get());
        return out;
    }
    ResultCode RemoveLayer(LayerInterface* layer) override
    {
        // Only the pointer is logged. The layer stays in `made`, so Last() still returns it after
        // its removal.
        removed.push_back(layer);
        return 0;
    }

    // Null until the first CreateLayer; the pointer is borrowed from `made`.
    RecordingLayer* Last() const { return made.empty() ? nullptr : made.back().get(); }

    Rect area{0, 0, 300, 200};
    std::vector<QuellarPtr<RecordingLayer>> made;
    std::vector<LayerInterface*> removed;
};

// The display accelerator of a plug-in module: it hands out the test's layer manager.
class TestDisplayAccelerator final
    : public ObjectBase
    , public DisplayAcceleratorInterface
    , public ClassInfoView<"TestDisplayAccelerator", DisplayAcceleratorInterface::kId> {
public:
    TestDisplayAccelerator()
        : DisplayAcceleratorInterface(ownRefBlock())
        , ClassInfoView(ownRefBlock())
    {
    }
    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        // The class has several interface bases, so the cast settles which one's view is returned.
        // Other ids go on to the class information.
        if (id == DisplayAcceleratorInterface::kId || id == kAnyInterfaceId)
            return static_cast<DisplayAcceleratorInterface*>(this);
        return AnswerClassInfo(id);
    }
    QuellarPtr<LayerManagerInterface>& CreateLayerManager(QuellarPtr<LayerManagerInterface>& out) override
    {
        // Takes the manager the test put in the static field; while that is null, the caller gets
        // null.
        out = QuellarPtr<LayerManagerInterface>(manager);
        return out;
    }
    uint32_t GetCapabilities() override { return capabilities; }
    ResultCode ReleaseLayerManager(LayerManagerInterface* value) override
    {
        handedBack.push_back(value);
        return 0;
    }

    // Static, so a test can reach these without holding the instance. Values last beyond the
    // instance and into the next test unless reset, and the raw manager pointer must not outlive
    // its object.
    static inline RecordingLayerManager* manager = nullptr;
    static inline std::vector<LayerManagerInterface*> handedBack;
    static inline uint32_t capabilities = DisplayAcceleratorInterface::kAcceleratedPanels;
};

// The next control of a chain of accelerated controls: it counts the rebuilds it is asked for.
class CountingAccelerated final
    : public ObjectBase
    , public AcceleratorInterface {
public:
    CountingAccelerated()
        : AcceleratorInterface(ownRefBlock())
    {
    }
    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        return id == AcceleratorInterface::kId || id == kAnyInterfaceId ? this : nullptr;
    }
    ResultCode SetAcceleratorSource(InterfaceView*) override { return 0; }
    ResultCode SetAcceleratorListener(AcceleratorInterface*) override { return 0; }
    ResultCode RebuildAccelerated(intptr_t) override
    {
        ++rebuilds;
        return 0;
    }

    int32_t rebuilds = 0;
};

} // namespace quellar::testing
