#pragma once

#include "controls/ControlBody.h"
#include "kernel/control/AcceleratorInterfaces.h"
#include "kernel/control/FocusInterfaces.h"
#include "kernel/control/PanelInterfaces.h"
#include "kernel/geometry/CanvasInterfaces.h"
#include "ui/interfaces/TextureInterfaces.h"

#include <optional>
#include <vector>

namespace quellar {

// The input event a reporting panel posts as "<name>.blockedAction"; the panel reuses it for the
// next event while the application keeps no reference to it.
class PanelInputEvent final
    : public ObjectBase
    , public PanelInputEventInterface {
public:
    PanelInputEvent()
        : PanelInputEventInterface(ownRefBlock())
    {
    }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    Point* GetPoint(Point* out) override;
    Point* GetTypeAndFlags(Point* out) override;
    ResultCode SetHandled(int32_t handled) override;

    void Fill(int32_t x, int32_t y, int32_t type, int32_t flags);
    int32_t handled() const { return handled_; }

private:
    Point point_{0, 0};
    int32_t type_ = 0;
    int32_t flags_ = 0;
    int32_t handled_ = 0;
};

// The skin's "translator": a body whose children move, resize and paint as one panel. Its size
// may follow a named child ("contains") and grow away from an edge or corner ("arrange"); the
// children are never laid out smaller than "minSize". It can report its input to the
// application, answer the host's hit-test probe, open popup menus over itself, rename
// properties between its children and the outside, pass its children's property traffic to its
// own host, force the alpha of what its children painted and offer their focus items.
class ControlTranslator
    : public ControlBody
    , public PanelInterface
    , public SwitcherInterface
    , public AcceleratorInterface
    , public PictureChangeListenerInterface {
public:
    static constexpr const char* kClassName = "ControlTranslator";

    // The result of a probe in a panel with a hit-test code: this base plus the code.
    static constexpr int32_t kHitTestBase = 0x7FFFFC1A;
    // A child asking its host for a context menu.
    static constexpr int32_t kContextMenuRequest = 0x7FFFFC19;

    // The edge or corner that stays fixed while the panel takes the contained size.
    enum Arrange : int32_t {
        Left = 0,
        Right = 1,
        Top = 2,
        Bottom = 3,
        TopRight = 4,
        TopLeft = 5,
        BottomRight = 6,
        BottomLeft = 7,
    };

    // The control services' notifications an accelerated panel follows while it has a layer.
    static constexpr int32_t kRefreshNotification = 2;
    static constexpr int32_t kRebuildNotification = 3;

    ControlTranslator();

    void Destroy() override { DestroyObject(this); }
    const char* GetClassName() override { return kClassName; }
    InterfaceView* QueryInterface(InterfaceId id) override;

    // ControlInterface
    int32_t Input(int32_t x, int32_t y, int32_t type, int32_t flags) override;
    ResultCode SetHost(ControlHostInterface* host) override;
    ResultCode SetRect(const Rect* rect, int32_t flag) override;
    Rect* CalcRect(Rect* out, const Rect* parent) override;
    int32_t AttachHost(ControlHostInterface* host) override;
    // An accelerated panel has a layer exactly while its layout flag is clear.
    void SetLayoutFlag(ControlHostInterface* host, uint8_t flag, int32_t all) override;
    ResultCode Paint(CanvasInterface* canvas, int32_t dx, int32_t dy, const Rect* dirty) override;
    ResultCode LoadAttributes(XMLTagInterface* element, SkinParserInterface* parser) override;
    QuellarPtr<ControlInterface>& Clone(QuellarPtr<ControlInterface>& out) override;
    const char16_t* GetTag() override { return u"translator"; }
    QuellarPtr<QuellarSmartArray>& GetWatchedProperties(QuellarPtr<QuellarSmartArray>& out) override;
    Rect* GetContentRect(Rect* out) override;
    ResultCode OnResized(const Rect* newRect, const Rect* oldRect) override;
    ResultCode OnMoved(const Rect* newRect, const Rect* oldRect) override;
    void SetPrefSize(const Size* size) override { ControlBody::SetPrefSize(size); }
    void UpdateVisibleRect() override { ControlBody::UpdateVisibleRect(); }
    // 2: flush the dirty list; 3: rebuild the layer.
    void Notify(int32_t code) override;

    // The host view the children see.
    ResultCode Subscribe(PropertyListenerInterface* listener, QuellarUString* name) override;
    ResultCode Unsubscribe(PropertyListenerInterface* listener, QuellarUString* name) override;
    QuellarPtr<>& GetProperty(QuellarPtr<>& out, InterfaceView* requester, QuellarUString* name) override;
    ResultCode SetProperty(InterfaceView* sender, QuellarUString* name, InterfaceView* value) override;
    ResultCode PostProperty(InterfaceView* sender, QuellarUString* name, InterfaceView* value) override;
    // With dirty tracking on, the children's invalidations wait in the dirty list for FlushDirty.
    ResultCode InvalidateRect(ControlInterface* child, const Rect* rect) override;
    ResultCode ScrollPixels(ControlInterface* child, const Rect* source, const Point* target) override;

    // The listener view, told by the panel's own host.
    ResultCode OnPropertyChanged(QuellarUString* name, InterfaceView* value) override;

    // ListSelectionInterface, passed to the newest open menu, else to the list target.
    ResultCode SetPreloadMargin(int32_t margin) override;
    int32_t GetCurrentIndex() override;
    ResultCode SetCurrentIndex(int32_t index, int32_t animate, int32_t scroll, int32_t force) override;
    ResultCode SelectPrevious() override;
    ResultCode SelectNext() override;
    ResultCode IssueListCommand() override;
    ResultCode ClickCurrentInfo() override;
    ResultCode PressCurrent(int32_t pressed) override;
    ResultCode ReleaseCurrent() override;
    int32_t PrepareTransition(int32_t mode, int32_t whole) override;
    int32_t StartTransition(int32_t direction) override;

    // PanelInterface
    ResultCode SetPlacement(const ControlAnchor* topLeft, const ControlAnchor* bottomRight, int32_t prefWidth,
        int32_t prefHeight) override;
    ResultCode AddPropertyAlias(QuellarUString* outerName, QuellarUString* innerName) override;
    void SetReportInput(uint8_t report) override { reportInput_ = report; }
    void SetForwardProperties(uint8_t forward) override { forwardProperties_ = forward; }
    // Stores the mode and the layer manager to use instead of the display accelerator's.
    ResultCode SetAcceleration(int32_t mode, InterfaceView* layerManager) override;
    void OpenMenu(MenuSubmenuInterface* model, Rect anchor, ControlInterface* menuTemplate,
        MenuListenerInterface* listener) override;
    void CloseMenus() override;
    int32_t HasOpenMenu() override;
    // Makes the layer when there is none (unless the panel lies outside the manager's area and
    // layers are clipped); with force, or with a new layer, repaints the whole cache.
    ResultCode EnsureLayer(int32_t force, intptr_t argument) override;
    // Releases the layer and the cache; with onlyWhenOutside only when the panel left the
    // manager's area and layers are clipped.
    ResultCode DropLayer(int32_t onlyWhenOutside, intptr_t argument) override;
    ResultCode SetListTarget(InterfaceView* target) override;
    ResultCode SetInputDelegate(InputTargetInterface* delegate) override;
    QuellarPtr<QuellarSmartArray>& GetChildren(QuellarPtr<QuellarSmartArray>& out) override
    {
        return ControlBody::GetChildren(out);
    }
    void AddChild(ControlInterface* child, uint8_t clone, uint8_t invalidate, uint8_t attach,
        ControlInterface* before) override
    {
        ControlBody::AddChild(child, clone, invalidate, attach, before);
    }
    void RemoveChild(ControlInterface* child, uint8_t invalidate) override
    {
        ControlBody::RemoveChild(child, invalidate);
    }
    void RemoveAllChildren(uint8_t invalidate) override { ControlBody::RemoveAllChildren(invalidate); }
    void PostUpdateSubFocuses() override;
    // With both surfaces the panel works in compose mode: the cache draws into the cache surface
    // and every paint composes the background and the cache into the target surface.
    ResultCode SetDirtyTracking(uint8_t on, InterfaceView* background, InterfaceView* target,
        InterfaceView* cache) override;
    ResultCode FlushDirty() override;
    ResultCode SetExcludedRect(Rect rect) override;

    // The area of child needs repainting: it goes to the host as an invalidation, or with flag 0
    // as a refresh. Subclasses that show the panel elsewhere override it.
    virtual ResultCode InvalidateArea(const Rect* rect, ControlInterface* child, int32_t flag);

    // The off-screen cache of the panel's content: of the preferred size, or for an accelerated
    // panel of "accelSize" or else its rectangle's size. Answers 1 when it made a new, transparent
    // cache; 0 when the cache kept its size or the size is empty.
    int32_t EnsureCacheSurface();
    // Repaints the children over dirty (null: everything) into the cache, the panel's top-left at
    // the cache's origin, starting with the topmost child that covers the area opaquely.
    void RedrawCache(const Rect* dirty);
    // The cache was redrawn over dirty (null: everything): the layer shows that area anew.
    // Controls that show the cache elsewhere pass the area on instead.
    virtual void UploadDirty(const Rect* dirty);
    const QuellarPtr<CanvasInterface>& cache() const { return cache_; }

    // AcceleratorInterface
    ResultCode SetAcceleratorSource(InterfaceView* source) override;
    ResultCode SetAcceleratorListener(AcceleratorInterface* listener) override;
    ResultCode RebuildAccelerated(intptr_t argument) override;

    // PictureChangeListenerInterface: the texture named by "accelTexture" changed its picture.
    void OnPictureChanged(InterfaceView* picture) override;

    // SwitcherInterface
    QuellarPtr<QuellarSmartArray>& GetFocusItems(QuellarPtr<QuellarSmartArray>& out) override;

    PanelInterface* panelView() { return this; }
    int32_t arrange() const { return arrange_; }
    int32_t hitTest() const { return hitTest_; }
    int32_t forceAlpha() const { return forceAlpha_; }
    const Size& minSize() const { return minSize_; }
    const QuellarPtr<QuellarSmartArray>& openMenus() const { return openMenus_; }
    int32_t accelerated() const { return accelerated_; }
    uint8_t offscreen() const { return offscreen_; }
    uint8_t layerClip() const { return layerClip_; }
    const Size& accelSize() const { return accelSize_; }
    const QuellarPtr<LayerInterface>& layer() const { return layer_; }

protected:
    ControlTranslator(const ControlTranslator& source);
    ~ControlTranslator() override;

    // A child subscribed under an alias is filed under the outside name and hears its own.
    QuellarPtr<QuellarUString> ListenerName(QuellarUString* name) override;
    // For panels that always show their content from the cache: invalidations redraw the cache
    // and scrolls move its pixels.
    void SetOffscreen(uint8_t on) { offscreen_ = on; }

private:
    // The rectangle the children are laid out in: rect grown to at least minSize.
    Rect WorkingRect(const Rect& rect) const;
    // Runs step with the working rectangle as the panel's rectangle, then restores rect.
    template<typename Step>
    ResultCode WithWorkingRect(const Rect& rect, Step step);
    QuellarPtr<ListSelectionInterface> ListTarget();
    // The input steps that follow a delegate that did not take the event.
    int32_t InputUndelegated(int32_t x, int32_t y, int32_t type, int32_t flags);
    int32_t ReportInput(int32_t x, int32_t y, int32_t type, int32_t flags);
    // Drops the measured size and asks the host to lay the panel out again when name is one of
    // the contained child's properties.
    void CheckContains(QuellarUString* name);
    static QuellarPtr<QuellarUString> Mapped(BankInterface* bank, QuellarUString* name);
    // The layer's rectangle: the panel's rectangle, or "accelSize" at its top-left.
    Rect LayerRect() const;
    // Whether the panel lies wholly outside the layer manager's area (both with an area).
    bool OutsideManagerArea(intptr_t argument);
    void SwitchOffscreen(uint8_t on);
    void ReleaseLayer();
    // The texture named by "accelTexture": connected while the panel has a host.
    void ConnectTexture();
    void DisconnectTexture();
    // Takes "accelSize" from the texture's placed picture: true when it changed.
    bool RefreshPictureSize();

    QuellarPtr<InputTargetInterface> inputDelegate_;
    QuellarPtr<QuellarUString> contains_;
    Size containedSize_{-1, -1};
    Size minSize_{0, 0};
    int32_t arrange_ = TopLeft;
    QuellarPtr<QuellarUString> blockedActionName_;
    QuellarPtr<QuellarSmartArray> openMenus_;
    QuellarPtr<PanelInputEvent> lastInputEvent_;
    QuellarPtr<BankInterface> outerToInner_;
    QuellarPtr<BankInterface> innerToOuter_;
    QuellarPtr<> listTarget_;
    uint8_t forwardProperties_ = 0;
    int32_t forceAlpha_ = -1;
    uint8_t forceAlphaRelative_ = 1;
    uint8_t reportInput_ = 0;
    uint8_t activeProperties_ = 0;
    uint8_t transparent_ = 0;
    uint8_t translateFocus_ = 0;
    int32_t hitTest_ = 0;
    // Empty while tracking waits for invalidations; no list at all while tracking is off.
    std::optional<std::vector<Rect>> dirty_;
    Rect excludedRect_{0, 0, 0, 0};
    QuellarPtr<CanvasInterface> cache_;
    QuellarPtr<> composeBackground_;
    QuellarPtr<CanvasInterface> composeTarget_;
    int32_t accelerated_ = 0;
    uint8_t offscreen_ = 0;
    uint8_t layerClip_ = 0;
    Size accelSize_{0, 0};
    QuellarPtr<QuellarUString> accelTexture_;
    QuellarPtr<LayerInterface> layer_;
    QuellarPtr<LayerManagerInterface> layerManager_;
    QuellarPtr<LayerManagerInterface> presetLayerManager_;
    QuellarPtr<TexturePlacementInterface> textureSource_;
    QuellarPtr<> acceleratorSource_;
    QuellarPtr<AcceleratorInterface> acceleratorListener_;
};

} // namespace quellar
