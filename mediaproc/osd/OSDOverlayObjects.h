#pragma once

#include "kernel/arith/Stopwatch.h"
#include "kernel/geometry/CanvasInterfaces.h"
#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "mediaproc/osd/OSDInterfaces.h"

#include <vector>

namespace quellar {

// What the layers and placements of one overlay OSD filter share: the rectangles of the surface
// (in OSD coordinates) that wait to be redrawn, the layers' alpha sum, whether the device blends
// the whole surface with one alpha, and when a visible placement last moved.
class OSDOverlayState final
    : public LockableObjectBase
    , public InterfaceView {
public:
    // Beyond this many waiting rectangles, they are merged.
    static constexpr size_t kMostDirtyRects = 100;
    static constexpr int32_t kMergeSlack = 3840;

    OSDOverlayState();
    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override { return id == kAnyInterfaceId ? this : nullptr; }

    void AddDirtyRect(const Rect& rect);
    void AddDirtyRects(const Rect& a, const Rect& b);
    // The waiting rectangles, merged; the list is empty afterwards.
    std::vector<Rect> TakeDirtyRects();
    bool IsClean();
    void AddAlpha(int32_t delta);
    int32_t AlphaSum();
    void SetGlobalAlpha(bool on);
    bool GlobalAlpha();
    void RestartMoveStopwatch();
    int32_t IsMoving();

private:
    void MergeLocked();

    std::vector<Rect> dirty_;
    int32_t alphaSum_ = 0;
    bool globalAlpha_ = false;
    Stopwatch moveStopwatch_;
};

// A layer of the overlay: a top-down 32-bit copy of its picture, drawn onto the surface wherever
// it is placed. Every change marks the surface rectangles it touches dirty.
class OSDOverlayLayer final
    : public LockableObjectBase
    , public OSDLayerInterface {
public:
    explicit OSDOverlayLayer(QuellarPtr<OSDOverlayState> state);
    ~OSDOverlayLayer() override;
    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    ResultCode SetAlpha(int32_t alpha) override;
    ResultCode SetImage(InterfaceView* image, int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t,
        int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) override;
    Size* GetSize(Size* out) override;
    int32_t HitTest(int32_t x, int32_t y) override;
    ResultCode Redraw(InterfaceView* image, int32_t left, int32_t top, int32_t right, int32_t bottom) override;
    ResultCode SetVideoPicture(const uint8_t*, int32_t, MediaFormatInterface*, const Rect*) override
    {
        return NotImplementedStub();
    }
    QuellarPtr<>& GetImage(QuellarPtr<>& out) override;
    void MoveTo(int32_t x, int32_t y) override;
    int32_t GetAlpha(int32_t* effective, int32_t* requested) override;
    ResultCode Blend(int32_t, int32_t, int32_t, int32_t, uint8_t*, uint8_t*, uint8_t*, int32_t, int32_t, int32_t,
        int32_t) override
    {
        return NotImplementedStub();
    }

private:
    const QuellarPtr<OSDOverlayState> state_;
    QuellarPtr<CanvasInterface> image_;
    int32_t requested_ = 0;
    int32_t effective_ = 0;
    Rect rect_ {};
};

// A layer of the overlay placed at a position in OSD coordinates.
class OSDOverlayPlacement final
    : public LockableObjectBase
    , public OSDPlacementInterface {
public:
    explicit OSDOverlayPlacement(QuellarPtr<OSDOverlayState> state);
    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    ResultCode SetLayer(InterfaceView* layer) override;
    ResultCode SetPosition(int32_t x, int32_t y) override;
    ResultCode SetViewSize() override { return NotImplementedStub(); }
    QuellarPtr<OSDLayerInterface>& GetLayer(QuellarPtr<OSDLayerInterface>& out) override;
    Rect* GetRect(Rect* out) override;
    int32_t HitTest(int32_t x, int32_t y) override;

private:
    const QuellarPtr<OSDOverlayState> state_;
    QuellarPtr<OSDLayerInterface> layer_;
    Rect rect_ {};
};

} // namespace quellar
