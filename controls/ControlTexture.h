#pragma once

#include "controls/ControlBitmap.h"
#include "kernel/thread/SimpleThreadOnThread.h"
#include "ui/interfaces/TextureInterfaces.h"

#include <memory>

namespace quellar {

// The skin's "texture": a bitmap placed in its rectangle by one of six modes: tiled, stretched
// to cover, fitted inside, distorted, at natural size, or as a nine-patch frame repeated in
// cells. The mode and the frame's band flags can be changed through watched properties; other
// controls read the placement arithmetic and hear of picture changes through the placement view.
//
// With "async", the aspect-keeping modes scale each new picture on a worker thread
// ("ControlTexture") to the size it shows at, so that later paints only copy pixels. The two
// threads share only the TextureAsyncState, under its lock; the worker scales private copies.
class ControlTexture
    : public ControlBitmap
    , public TexturePlacementInterface
    , private ThreadClient {
public:
    static constexpr const char* kClassName = "ControlTexture";

    enum Mode : int32_t { Tile = 0, Stretch = 1, Fit = 2, Distort = 3, Normal = 4, Center = 5 };
    // Nine-patch band bits.
    enum Band : int32_t { TopBand = 1, BottomBand = 2, LeftBand = 4, RightBand = 8, MiddleBand = 16 };

    ControlTexture();

    void Destroy() override { DestroyObject(this); }
    const char* GetClassName() override { return kClassName; }
    InterfaceView* QueryInterface(InterfaceId id) override;

    ResultCode SetHost(ControlHostInterface* host) override;
    ResultCode Paint(CanvasInterface* canvas, int32_t dx, int32_t dy, const Rect* dirty) override;
    int32_t IsTransparentIn(const Rect* rect) override;
    ResultCode LoadAttributes(XMLTagInterface* element, SkinParserInterface* parser) override;
    QuellarPtr<ControlInterface>& Clone(QuellarPtr<ControlInterface>& out) override;
    const char16_t* GetTag() override { return u"texture"; }
    QuellarPtr<QuellarSmartArray>& GetWatchedProperties(QuellarPtr<QuellarSmartArray>& out) override;
    Rect* GetContentRect(Rect* out) override;
    ResultCode OnPropertyChanged(QuellarUString* name, InterfaceView* value) override;
    // Code 4 ends the worker thread and drops what it shared; a later paint starts anew.
    void Notify(int32_t code) override;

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
    uint8_t async() const { return async_; }

    struct TextureAsyncState;
    // The worker thread, null before the first asynchronous paint.
    SimpleThreadOnThread* worker() const;

protected:
    ControlTexture(const ControlTexture& source);
    ~ControlTexture() override;

    void SetMode(int32_t mode) { mode_ = mode; }

private:
    // The placed size aligned in the control rectangle: "valign" places it horizontally,
    // "halign" vertically.
    Rect Aligned(Size placed) const;
    // Modes 1 and 2: the picture at its placed size, clipped to the control.
    void DrawPlaced(CanvasInterface& canvas, ImageSurfaceInterface& picture, int32_t dx, int32_t dy);
    // Mode 5: the nine-patch in cells of the preferred size.
    ResultCode PaintCells(CanvasInterface& canvas, int32_t dx, int32_t dy);
    void DrawNinePatch(CanvasInterface& canvas, const Rect& cell);
    // Asks the worker for the picture at its placed size when it is new, and draws the newest
    // result made for the current generation, else the picture itself.
    void DrawAsync(CanvasInterface& canvas, ImageSurfaceInterface& picture, int32_t dx, int32_t dy);
    void ReleaseWorker();
    int32_t OnThread(SimpleThreadOnThread* thread, int32_t phase) override;

    int32_t mode_ = Tile;
    int32_t valign_ = -1;
    int32_t halign_ = -1;
    Rect center_ {0, 0, 0, 0};
    int32_t flags_ = -1;
    QuellarPtr<PictureChangeListenerInterface> pictureListener_;
    // Replaced only while no worker runs.
    std::unique_ptr<TextureAsyncState> asyncState_;
    uint8_t async_ = 0;
};

} // namespace quellar
