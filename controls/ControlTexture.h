#pragma once

#include "controls/ControlBitmap.h"
#include "ui/interfaces/TextureInterfaces.h"

namespace quellar {

// The skin's "texture": a bitmap placed in its rectangle by one of six modes: tiled, stretched
// to cover, fitted inside, distorted, at natural size, or as a nine-patch frame repeated in
// cells. The mode and the frame's band flags can be changed through watched properties; other
// controls read the placement arithmetic and hear of picture changes through the placement view.
class ControlTexture
    : public ControlBitmap
    , public TexturePlacementInterface {
public:
    static constexpr const char* kClassName = "ControlTexture";

    enum Mode : int32_t { Tile = 0, Stretch = 1, Fit = 2, Distort = 3, Normal = 4, Center = 5 };
    // Nine-patch band bits.
    enum Band : int32_t { TopBand = 1, BottomBand = 2, LeftBand = 4, RightBand = 8, MiddleBand = 16 };

    ControlTexture();

    void Destroy() override { DestroyObject(this); }
    const char* GetClassName() override { return kClassName; }
    InterfaceView* QueryInterface(InterfaceId id) override;

    ResultCode Paint(CanvasInterface* canvas, int32_t dx, int32_t dy, const Rect* dirty) override;
    int32_t IsTransparentIn(const Rect* rect) override;
    ResultCode LoadAttributes(XMLTagInterface* element, SkinParserInterface* parser) override;
    QuellarPtr<ControlInterface>& Clone(QuellarPtr<ControlInterface>& out) override;
    const char16_t* GetTag() override { return u"texture"; }
    QuellarPtr<QuellarSmartArray>& GetWatchedProperties(QuellarPtr<QuellarSmartArray>& out) override;
    Rect* GetContentRect(Rect* out) override;
    ResultCode OnPropertyChanged(QuellarUString* name, InterfaceView* value) override;

    // Placement view.
    void SetPictureListener(PictureChangeListenerInterface* listener) override;
    QuellarPtr<>& GetImage(QuellarPtr<>& out) override;
    int32_t GetMode() override { return mode_; }
    void SetFlags(int32_t flags) override { flags_ = flags; }
    Size* ComputePlacedSize(Size* out, const Size* box, const Size* picture, int32_t mode, Size* crop) override;

    int32_t valign() const { return valign_; }
    int32_t halign() const { return halign_; }
    const Rect& center() const { return center_; }
    int32_t flags() const { return flags_; }

protected:
    ControlTexture(const ControlTexture& source);
    ~ControlTexture() override = default;

private:
    // The placed size aligned in the control rectangle: "valign" places it horizontally,
    // "halign" vertically.
    Rect Aligned(Size placed) const;
    // Modes 1 and 2: the picture at its placed size, clipped to the control.
    void DrawPlaced(CanvasInterface& canvas, ImageSurfaceInterface& picture, int32_t dx, int32_t dy);
    // Mode 5: the nine-patch in cells of the preferred size.
    ResultCode PaintCells(CanvasInterface& canvas, int32_t dx, int32_t dy);
    void DrawNinePatch(CanvasInterface& canvas, const Rect& cell);

    int32_t mode_ = Tile;
    int32_t valign_ = -1;
    int32_t halign_ = -1;
    Rect center_ {0, 0, 0, 0};
    int32_t flags_ = -1;
    QuellarPtr<PictureChangeListenerInterface> pictureListener_;
};

} // namespace quellar
