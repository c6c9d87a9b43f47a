/*
 * Lets panel tests run against an in-memory OSD filter and then look at the pixels it would show.
 * A canvas goes into CreateLayer, the layer into CreatePlacement and the placement into
 * AddPlacement; Compose then blends the added placements onto a target canvas. These objects are
 * shared by reference, so a later SetPosition, SetLayer or SetAlpha shows in the next Compose
 * without adding the placement again. Public vectors keep what the host and its layers were told.
 */
#pragma once

#include "kernel/geometry/CanvasInterfaces.h"
#include "kernel/object/ObjectBase.h"
#include "media/filter/FilterInterfaces.h"
#include "mediaproc/osd/OSDInterfaces.h"

#include <algorithm>
#include <string>
#include <vector>

namespace quellar::testing {

// A layer of FakeOverlayHost: it shows the canvas it was made from and records what it is told.
class FakeOSDLayer final
    : public ObjectBase
    , public OSDLayerInterface {
public:
    // The arguments of one SetVideoPicture call. The data and type pointers are borrowed, so the
    // bytes may be read only while the caller's buffer lives.
    struct Picture {
        const uint8_t* data;
        int32_t size;
        MediaFormatInterface* type;
        Rect target;
    };

    explicit FakeOSDLayer(CanvasInterface* image)
        : OSDLayerInterface(ownRefBlock())
        , image(image)
    {
    }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        return id == OSDLayerInterface::kId || id == kAnyInterfaceId ? this : nullptr;
    }

    ResultCode SetAlpha(int32_t value) override
    {
        // The raw value is logged before clamping, so a test can spot an out-of-range request:
        // SetAlpha(300) appends 300 to alphas but sets alpha to 255.
        alphas.push_back(value);
        alpha = std::clamp(value, 0, 255);
        return 0;
    }
    ResultCode SetImage(InterfaceView*, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
        int32_t, int32_t) override
    {
        return NotImplementedStub();
    }
    Size* GetSize(Size* out) override { return out; }
    int32_t HitTest(int32_t, int32_t) override { return NotImplementedStub(); }
    ResultCode Redraw(InterfaceView*, int32_t left, int32_t top, int32_t right, int32_t bottom) override
    {
        redraws.push_back(Rect{left, top, right, bottom});
        return 0;
    }
    ResultCode SetVideoPicture(const uint8_t* data, int32_t size, MediaFormatInterface* type, const Rect* target) override
    {
        pictures.push_back({data, size, type, target ? *target : Rect{0, 0, 0, 0}});
        return 0;
    }
    QuellarPtr<>& GetImage(QuellarPtr<>& out) override { return out = nullptr; }
    void MoveTo(int32_t, int32_t) override { }
    int32_t GetAlpha(int32_t*, int32_t*) override { return NotImplementedStub(); }
    ResultCode Blend(int32_t, int32_t, int32_t, int32_t, uint8_t*, uint8_t*, uint8_t*, int32_t, int32_t, int32_t,
        int32_t) override
    {
        return NotImplementedStub();
    }

    // A reference to the source canvas, not a copy of its pixels, so drawing on the canvas after
    // CreateLayer shows in the next Compose.
    const QuellarPtr<CanvasInterface> image;
    int32_t alpha = 255;
    std::vector<int32_t> alphas;
    std::vector<Rect> redraws;
    std::vector<Picture> pictures;
};

// A placement of FakeOverlayHost: a layer at a position.
class FakeOSDPlacement final
    : public ObjectBase
    , public OSDPlacementInterface {
public:
    FakeOSDPlacement(FakeOSDLayer* layer, int32_t x, int32_t y)
        : OSDPlacementInterface(ownRefBlock())
        , layer(layer)
        , position{x, y}
    {
    }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        return id == OSDPlacementInterface::kId || id == kAnyInterfaceId ? this : nullptr;
    }

    ResultCode SetLayer(InterfaceView* view) override
    {
        // The cast holds only for a FakeOSDLayer, so do not pass another implementation of
        // OSDLayerInterface. A view that is no layer clears the field, and Compose then skips this
        // placement.
        layer = QuellarPtr<FakeOSDLayer>(static_cast<FakeOSDLayer*>(QueryAs<OSDLayerInterface>(view).get()));
        return 0;
    }
    ResultCode SetPosition(int32_t x, int32_t y) override
    {
        position = Point{x, y};
        return 0;
    }
    // The whole layer is always shown.
    ResultCode SetViewSize() override { return NotImplementedStub(); }
    QuellarPtr<OSDLayerInterface>& GetLayer(QuellarPtr<OSDLayerInterface>& out) override
    {
        return out = QuellarPtr<OSDLayerInterface>(layer.get());
    }
    Rect* GetRect(Rect* out) override { return out; }
    int32_t HitTest(int32_t, int32_t) override { return NotImplementedStub(); }

    QuellarPtr<FakeOSDLayer> layer;
    Point position;
};

// The OSD view of a filter for the panels' tests: it makes layers and placements, keeps the
// added placements in order and composes them, with their positions and opacities, onto a
// canvas. The slots the panels do not call answer -2.
class FakeOverlayHost final
    : public ObjectBase
    , public OSDFilterInterface {
public:
    FakeOverlayHost()
        : OSDFilterInterface(ownRefBlock())
    {
    }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        return id == OSDFilterInterface::kId || id == kAnyInterfaceId ? this : nullptr;
    }

    ResultCode SetWindowValue(int32_t, int32_t) override { return NotImplementedStub(); }
    ResultCode SetWindowParams(const VideoWindowParams*) override { return NotImplementedStub(); }
    ResultCode SetIgnoreAspect(int32_t) override { return NotImplementedStub(); }
    QuellarPtr<>& CreateLayer(QuellarPtr<>& out, InterfaceView* image, const Rect* rect, int32_t load) override
    {
        // Logged before the checks, so refused calls appear too. A call with a rectangle and load
        // 1 gives "CreateLayer(rect,1)".
        calls.push_back("CreateLayer(" + std::string(rect ? "rect" : "null") + "," + std::to_string(load) + ")");
        const auto canvas = QueryAs<CanvasInterface>(image);
        if (!canvas || refuse) {
            out = nullptr;
            return out;
        }
        auto* layer = new FakeOSDLayer(canvas.get());
        // The host keeps its own reference, so a test can still read the layer's records after the
        // panel has let it go.
        layers.push_back(QuellarPtr<FakeOSDLayer>(layer));
        return out = QuellarPtr<>(static_cast<OSDLayerInterface*>(layer));
    }
    QuellarPtr<>& CreatePlacement(QuellarPtr<>& out, InterfaceView* view, int32_t x, int32_t y) override
    {
        calls.push_back("CreatePlacement(" + std::to_string(x) + "," + std::to_string(y) + ")");
        const auto layer = QueryAs<OSDLayerInterface>(view);
        if (!layer || refuse) {
            out = nullptr;
            return out;
        }
        // The new placement is not stored here: it is drawn only once AddPlacement has put it in
        // the list.
        auto* placement = new FakeOSDPlacement(static_cast<FakeOSDLayer*>(layer.get()), x, y);
        return out = QuellarPtr<>(static_cast<OSDPlacementInterface*>(placement));
    }
    QuellarPtr<QuellarSmartArray>& GetPlacements(QuellarPtr<QuellarSmartArray>& out) override { return out = nullptr; }
    ResultCode Invalidate() override { return NotImplementedStub(); }
    Size* GetOSDSize(Size* out) override { return out; }
    Rect* GetOverlayRect(Rect* out) override { return out; }
    Point* FrameToOSD(Point* out, int32_t, int32_t) override { return out; }
    Point* OSDToFrame(Point* out, int32_t, int32_t) override { return out; }
    int32_t QueryUsage(int32_t, int32_t) override { return NotImplementedStub(); }
    ResultCode Update() override { return NotImplementedStub(); }
    ResultCode AddPlacement(InterfaceView* view) override
    {
        calls.push_back("AddPlacement");
        // A view that is no placement is logged but not stored, and still gets 0. Duplicates are
        // kept, so a placement added twice is blended twice.
        if (auto* placement = Placement(view))
            placements.push_back(QuellarPtr<FakeOSDPlacement>(placement));
        return 0;
    }
    ResultCode RemovePlacement(InterfaceView* view) override
    {
        calls.push_back("RemovePlacement");
        FakeOSDPlacement* placement = Placement(view);
        // Compares identity and erases every match, so one call undoes repeated adds. A view that
        // is no placement gives a null pointer, which matches nothing because AddPlacement stores
        // no null.
        std::erase_if(placements, [&](const QuellarPtr<FakeOSDPlacement>& p) { return p.get() == placement; });
        return 0;
    }
    ResultCode Shutdown() override { return NotImplementedStub(); }
    Rect* ClipToImage(Rect* out, InterfaceView*, const Rect* rect) override
    {
        calls.push_back("ClipToImage");
        if (out && rect)
            *out = *rect;
        return out;
    }
    ResultCode SetOverlayFlag(uint8_t) override { return NotImplementedStub(); }
    uint32_t GetCapabilities() override { return osdKind; }
    int32_t GetOverlayValue() override { return NotImplementedStub(); }
    ResultCode SetOverlayWord(const uint32_t*) override { return NotImplementedStub(); }

    // Blends every added placement's layer, in order, at its position and opacity over target.
    void Compose(CanvasInterface* target) const
    {
        Rect bounds{0, 0, 0, 0};
        target->GetClip(&bounds);
        for (const QuellarPtr<FakeOSDPlacement>& placement : placements) {
            const FakeOSDLayer* layer = placement->layer.get();
            if (!layer || !layer->image)
                continue;
            Rect source{0, 0, 0, 0};
            layer->image->GetClip(&source);
            for (int32_t y = source.top; y < source.bottom; ++y) {
                for (int32_t x = source.left; x < source.right; ++x) {
                    // Image coordinates are added as they are, without taking off source.left: a
                    // clip starting at x 5 in a placement at x 10 lands at 15.
                    const int32_t tx = placement->position.x + x;
                    const int32_t ty = placement->position.y + y;
                    // Pixels off the target are skipped one by one, so a placement may hang over
                    // an edge or have a negative position.
                    if (tx < bounds.left || tx >= bounds.right || ty < bounds.top || ty >= bounds.bottom)
                        continue;
                    uint32_t over = 0;
                    uint32_t under = 0;
                    layer->image->GetPixel(&over, x, y);
                    target->GetPixel(&under, tx, ty);
                    // The pixel's own alpha is its top byte, scaled by the layer's opacity: 128
                    // with a layer alpha of 128 gives 128 * 128 / 255 = 64. The value under it was
                    // read back from the target, so later placements blend over earlier ones.
                    const uint32_t mixed = Mix(under, over, static_cast<int32_t>(over >> 24) * layer->alpha / 255);
                    target->SetPixel(tx, ty, &mixed);
                }
            }
        }
    }

    std::vector<std::string> calls;
    std::vector<QuellarPtr<FakeOSDLayer>> layers;
    std::vector<QuellarPtr<FakeOSDPlacement>> placements;
    // The answer of slot 20: the software filter's 2 has neither input flag.
    uint32_t osdKind = 2;
    // Set: CreateLayer and CreatePlacement answer null.
    bool refuse = false;

private:
    static FakeOSDPlacement* Placement(InterfaceView* view)
    {
        // The reference from QueryAs ends with this statement, so the result is borrowed and the
        // caller's view must keep the object alive.
        return static_cast<FakeOSDPlacement*>(QueryAs<OSDPlacementInterface>(view).get());
    }
    static uint32_t Mix(uint32_t under, uint32_t over, int32_t alpha)
    {
        // Full opacity needs its own case, as the weights below would still let 1/256 of the lower
        // pixel through.
        if (alpha >= 255)
            return over | 0xFF000000;
        // A fully transparent pixel leaves the target's top byte as it was, while a blended result
        // is made opaque.
        if (alpha <= 0)
            return under;
        uint32_t result = 0xFF000000;
        for (int shift = 0; shift < 24; shift += 8) {
            const int32_t a = static_cast<int32_t>((under >> shift) & 0xFF);
            const int32_t b = static_cast<int32_t>((over >> shift) & 0xFF);
            // The weights add up to 256, so equal channels stay equal and no channel exceeds 255.
            // With alpha 128, 200 over 0 gives (0 * 128 + 200 * 128) >> 8 = 100.
            result |= static_cast<uint32_t>((a * (256 - alpha) + b * alpha) >> 8) << shift;
        }
        return result;
    }
};

} // namespace quellar::testing
