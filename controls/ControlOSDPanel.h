#pragma once

#include "controls/ControlTranslator.h"
#include "controls/OsdLayerGroup.h"
#include "controls/OsdPicture.h"
#include "kernel/control/OSDPanelInterfaces.h"
#include "media/filter/FilterInterfaces.h"
#include "mediaproc/osd/OSDInterfaces.h"
#include "ui/controls/ControlTween.h"
#include "ui/interfaces/ControlVideoInterface.h"

namespace quellar {

class ControlOSDPanel;

// The panel's visibility cycle: an envelope that rises over the fade-in, holds and falls over
// the fade-out. It advances only when the OSD filter ticks the panel; while it runs the panel
// keeps the application's animation timer alive.
class OsdPanelFade final : public ControlTween {
public:
    explicit OsdPanelFade(ControlOSDPanel& panel)
        : panel_(panel)
    {
    }

    void BeforeTick() override;
    void OnProgress(uint8_t direction, int32_t level) override;
    void StartTimer() override;
    void StopTimer() override;

private:
    ControlOSDPanel& panel_;
};

// The skin's "osdpanel": a panel shown over the playing video. It paints itself into a surface
// of its own that the OSD filter's overlay host shows as a layer, fades in, stays and fades out
// over its "dynamicStep", slides by "groundDelta" while it hides, and co-operates with the other
// panels of its single-show group and the panels that depend on it. The filter calls it on its
// render thread and the skin on the user-interface thread: every operation takes the OSD tree's
// lock.
class ControlOSDPanel final
    : public ControlTranslator
    , public OSDPanelInterface {
public:
    static constexpr const char* kClassName = "ControlOSDPanel";
    // hideLevel: 0 fully shown, 256 fully hidden.
    static constexpr int32_t kHidden = 256;
    // The command event code that tells the application a panel's hidden state changed.
    static constexpr int32_t kHiddenChangedCommand = 525;
    // Both input flags of the overlay host: a partly faded panel then takes pointer input.
    static constexpr int32_t kTaken = 0x7F00;
    static constexpr int32_t kScaleOne = osd::kScaleOne;

    ControlOSDPanel();
    ~ControlOSDPanel() override;

    void Destroy() override { DestroyObject(this); }
    const char* GetClassName() override { return kClassName; }
    InterfaceView* QueryInterface(InterfaceId id) override;

    // ControlInterface
    int32_t Input(int32_t x, int32_t y, int32_t type, int32_t flags) override;
    ResultCode SetHost(ControlHostInterface* host) override;
    ResultCode LoadGeometry(XMLTagInterface* element, SkinParserInterface* parser) override;
    ResultCode LoadAttributes(XMLTagInterface* element, SkinParserInterface* parser) override;
    QuellarPtr<ControlInterface>& Clone(QuellarPtr<ControlInterface>& out) override;
    const char16_t* GetTag() override { return u"osdpanel"; }
    QuellarPtr<QuellarSmartArray>& GetWatchedProperties(QuellarPtr<QuellarSmartArray>& out) override;
    QuellarPtr<QuellarSmartArray>& CollectOsdPanels(QuellarPtr<QuellarSmartArray>& out) override;
    ResultCode OnResized(const Rect* newRect, const Rect* oldRect) override;
    ResultCode OnMoved(const Rect* newRect, const Rect* oldRect) override;
    ResultCode SetLocalProperty(InterfaceView* sender, QuellarUString* name, InterfaceView* value) override;
    ResultCode HoldNotifications(uint8_t on) override;
    ResultCode OnPropertyChanged(QuellarUString* name, InterfaceView* value) override;
    void Notify(int32_t code) override;

    // The host view the children see.
    ResultCode InvalidateRect(ControlInterface* child, const Rect* rect) override;
    // The panel never moves pixels: a child repaints instead.
    ResultCode ScrollPixels(ControlInterface*, const Rect*, const Point*) override { return 1; }
    ResultCode InvalidateArea(const Rect* rect, ControlInterface* child, int32_t flag) override;

    // A flush also advances the fade.
    ResultCode FlushDirty() override { return Tick(); }
    QuellarPtr<QuellarSmartArray>& GetFocusItems(QuellarPtr<QuellarSmartArray>& out) override;

    // OSDPanelInterface
    ResultCode AttachOverlay(OSDFilterInterface* overlay) override;
    ResultCode DetachOverlay() override;
    ResultCode ReleaseOverlay() override;
    ResultCode Tick() override;
    void Reposition() override;
    void Idle() override { }
    int32_t AutoShowRequest(int32_t argument) override;
    int32_t IsAutoHide() override { return autohide_; }
    int32_t ReleaseHiding() override;
    int32_t ShowIfAllowed(int32_t argument) override;
    ResultCode HideNow(int32_t argument) override;
    ResultCode FinishNow() override;
    ResultCode SetVideoState(int32_t attached, int32_t active) override;
    QuellarPtr<QuellarUString>& GetSingleShow(QuellarPtr<QuellarUString>& out) override;
    QuellarPtr<QuellarUString>& GetSingleShowGroup(QuellarPtr<QuellarUString>& out) override;
    QuellarPtr<QuellarUString>& GetDepends(QuellarPtr<QuellarUString>& out) override;
    ResultCode SetShowGroup(OSDPanelGroupInterface* group) override;
    ResultCode FadeOut() override;
    ResultCode OnGroupPanelShown(OSDPanelInterface* panel) override;
    ResultCode ShowNow() override;
    void RestoreHold() override;
    QuellarPtr<FocusGroupInterface>& GetFocusGroup(QuellarPtr<FocusGroupInterface>& out) override;
    int32_t IsSwitchedOn() override;
    int32_t IsHidden() override;
    int32_t IsFullyHidden() override;
    QuellarPtr<QuellarSmartArray>& GetDependents(QuellarPtr<QuellarSmartArray>& out) override;
    ResultCode SetDependents(QuellarSmartArray* panels) override;
    ResultCode SetOsdScale(const int32_t* scale) override;
    QuellarPtr<LayerManagerInterface>& GetLayerGroup(QuellarPtr<LayerManagerInterface>& out) override;

    // Show(requested) of the visibility rules (ControlInterface's Show is the element's
    // visibility): 1 when the panel is or is being shown.
    int32_t ShowPanel(int32_t requested);
    // Recomputes whether the panel may show; losing it ends the cycle and the drawing state.
    void UpdateShowable();
    // Draws the panel (the dirty area, or all of it) into its surface and shows it through the
    // overlay host.
    void Render(const Rect* dirty, int32_t paint);
    // Where the panel's picture goes on the video for the present fade, after applying the
    // opacity to layer and telling the application when the panel became (in)visible.
    Point ComputeVideoPosition(OSDLayerInterface* layer);

    OSDPanelInterface* osdView() { return this; }
    int32_t hideLevel();
    uint8_t showable();
    uint8_t hiding();
    uint8_t hidden();
    int32_t showTime() const { return showTime_; }
    int32_t fadeInMs() const { return fadeInMs_; }
    int32_t fadeOutMs() const { return fadeOutMs_; }
    uint8_t autohide() const { return autohide_; }
    const QuellarPtr<ControlInterface>& focusControl() const { return focusControl_; }
    const QuellarPtr<CanvasInterface>& surface() const { return picture_.surface; }
    const QuellarPtr<CanvasInterface>& scaledSurface() const { return picture_.scaledSurface; }
    OsdPanelFade& fade() { return fade_; }
    OsdLayerGroup& layerGroup() { return *layerGroup_; }
    QuellarPtr<QuellarSmartArray> movables();

private:
    friend class OsdPanelFade;

    ControlOSDPanel(const ControlOSDPanel& source);

    void ConfigureFade();
    // 1 while pointer input reaches the children.
    int32_t AcceptsInput();
    int32_t HiddenInput(int32_t x, int32_t y, int32_t type, int32_t flags);
    // A child holds the pointer capture.
    bool Touched();
    void PlaceAtVideoPosition();
    void OnFadeLevel(int32_t level);
    void OnBeforeFadeTick();
    void SetFadeTimer(bool on);
    void SendHiddenChanged();
    // The controls named by "movable" become layers of the panel's group.
    void AccelerateMovables();
    void ReleaseMovables();

    OsdPanelFade fade_{*this};
    QuellarPtr<QuellarSmartArray> dependents_;
    QuellarPtr<OSDFilterInterface> overlayHost_;
    osd::Picture picture_;
    const QuellarPtr<OsdLayerGroup> layerGroup_;
    QuellarPtr<QuellarUString> movable_;
    QuellarPtr<QuellarSmartArray> movables_;
    QuellarPtr<QuellarUString> focusName_;
    QuellarPtr<ControlInterface> focusControl_;
    QuellarPtr<ControlVideoInterface> videoControl_;
    QuellarPtr<QuellarUString> controlvideo_;
    QuellarPtr<OSDPanelGroupInterface> showGroup_;
    QuellarPtr<QuellarUString> singleshow_;
    QuellarPtr<QuellarUString> singleshowGroup_;
    QuellarPtr<QuellarUString> depends_;
    uint8_t hiding_ = 0;
    uint8_t loaded_ = 0;
    uint8_t noHideScreenArea_ = 0;
    uint8_t autoshow_ = 1;
    uint8_t autohide_ = 0;
    uint8_t hollow_ = 0;
    uint8_t showable_ = 1;
    uint8_t videoAttached_ = 0;
    uint8_t videoActive_ = 0;
    uint8_t switchedOn_ = 1;
    int32_t showTime_ = 40'000'000;
    int32_t fadeInMs_ = 0;
    int32_t fadeOutMs_ = 0;
    int32_t hideLevel_ = kHidden;
    Size groundDelta_{0, 0};
    uint8_t dirtyPending_ = 0;
    uint8_t hidden_ = 0;
    int32_t osdScale_ = kScaleOne;
};

} // namespace quellar
