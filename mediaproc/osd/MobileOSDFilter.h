#pragma once

#include "kernel/object/ClassInfo.h"
#include "media/filter/OverlayFilterBase.h"
#include "mediaproc/osd/OSDPanelGroup.h"
#include "kernel/control/OSDPanelInterfaces.h"

#include <atomic>

namespace quellar {

class LargeFrameQueryInterface;

// The main view of the skin OSD filter: the overlay filter's slots and the OSD scale.
class MobileOSDFilterMainInterface : public OverlayFilterMainInterface {
public:
    // Stores the OSD scale (1/256); the panels are not told.
    virtual ResultCode SetScale(const int32_t* scale) = 0; // 17
    virtual ResultCode Reserved18() = 0;                   // 18

protected:
    using OverlayFilterMainInterface::OverlayFilterMainInterface;
    ~MobileOSDFilterMainInterface() = default;
};

// The video filter stage that hosts the skin's OSD controls while video plays. Frames pass
// unchanged; the filter hosts the OSD root control (passing its properties to the application's
// host), groups the OSD panels under it, lays the root out over the overlay rectangle at the OSD
// scale, maps pointer input into OSD coordinates and gives the panels the stage's OSD filter.
//
// Threads: the start and stop hooks run under the object lock, the re-layout and input under the
// overlay lock; SetHost, Detach and the panel operations come from the user-interface thread. The
// references these share sit behind `fieldsLock_`, taken briefly to copy them. Calls into the root
// control hold the OSD tree lock, as the panels do on the video thread. The controls' property
// sets and posts reach the application only once the thread holds neither the filter's locks nor
// the OSD tree's: the application answers them by reaching other filters of the chain, whose locks
// come before these.
class MobileOSDFilter final
    : public OverlayFilterBaseOf<MobileOSDFilterMainInterface>
    , public MobileOSDFilterInterface
    , public ControlHostInterface
    , public ClassInfoView<"MobileOSDFilter", 417> {
    using Base = OverlayFilterBaseOf<MobileOSDFilterMainInterface>;

public:
    static constexpr int32_t kUnitScale = 256;

    MobileOSDFilter();
    ~MobileOSDFilter() override;
    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    // Main view hooks.
    ResultCode OnFlush() override;
    void OnDisconnect() override;
    int32_t OnInput(int32_t x, int32_t y, int32_t type, int32_t flags) override;
    void OnLayout() override;
    void OnUpdate() override;
    int32_t OnWindowParamsCleared(int32_t finish) override;
    ResultCode SetScale(const int32_t* scale) override;
    ResultCode Reserved18() override { return Result::Ok; }

    // Input target: delivers while the user interface enabled input.
    int32_t Input(int32_t x, int32_t y, int32_t type, int32_t flags) override;

    // The operations that reach the controls under the filter's locks: what the controls send to
    // the application meanwhile goes once they let go.
    ResultCode Flush() override;
    ResultCode Disconnect() override;
    ResultCode Update() override;
    int32_t MapInput(int32_t x, int32_t y, int32_t type, int32_t flags) override;
    ResultCode SetWindowParams(const VideoWindowParams* params) override;
    ResultCode SetOptions(const uint32_t* word) override;

    // Control view.
    ResultCode OnPropertyChanged(QuellarUString* name, InterfaceView* value) override;
    ResultCode SetControl(ControlInterface* root) override;
    ResultCode Detach() override;
    ResultCode SetResolutionSource(InterfaceView* source) override;
    ResultCode SetHost(PropertyHostInterface* host) override;
    ResultCode ReleaseVideo() override;
    int32_t ShowPanelOf(const char16_t* name) override;
    int32_t HidePanelOf(const char16_t* name, int32_t finish) override;
    int32_t AreAllHidden() override;
    int32_t IsPanelHidden(const char16_t* name) override;
    ResultCode SetPanelShowConditions(const char16_t* name, int32_t first, int32_t second) override;
    ResultCode SetShowConditions(int32_t first, int32_t second) override;
    int32_t AutoShowAll() override;
    ResultCode HideAll(int32_t finish) override;
    QuellarPtr<OSDPanelInterface>& FindPanelOf(QuellarPtr<OSDPanelInterface>& out, const char16_t* name) override;

    // Host view: the OSD controls' property traffic goes to the host with the filter as the party.
    ResultCode Subscribe(PropertyListenerInterface* listener, QuellarUString* name) override;
    ResultCode Unsubscribe(PropertyListenerInterface* listener, QuellarUString* name) override;
    QuellarPtr<>& GetProperty(QuellarPtr<>& out, InterfaceView* requester, QuellarUString* name) override;
    ResultCode SetProperty(InterfaceView* sender, QuellarUString* name, InterfaceView* value) override;
    ResultCode PostProperty(InterfaceView* sender, QuellarUString* name, InterfaceView* value) override;
    // The OSD controls' repaint requests end here: the panels present themselves as layers.
    ResultCode InvalidateRect(ControlInterface*, const Rect*) override { return Result::Ok; }
    ResultCode RefreshRect(ControlInterface*, const Rect*) override { return Result::Ok; }
    ResultCode ChildGeometryChanged(ControlInterface*) override { return Result::Ok; }
    ResultCode ForwardToRoot(ControlInterface*) override { return Result::Ok; }
    ResultCode ScrollPixels(ControlInterface*, const Rect*, const Point*) override { return Result::Ok; }

private:
    QuellarPtr<ControlInterface> Root();
    QuellarPtr<QuellarSmartArray> Panels();
    QuellarPtr<PropertyHostInterface> Host();

    // Runs `visit` on every panel in order.
    template<class Visit>
    void ForEachPanel(Visit&& visit);
    // Runs `visit` on the enabled panels holding a control called `name` while it answers true.
    template<class Visit>
    void ForEachPanelOf(QuellarSmartArray* panels, const char16_t* name, Visit&& visit);
    static bool HoldsControl(OSDPanelInterface* panel, QuellarUString* name);

    void GroupPanels(QuellarSmartArray* panels);
    void ResolveDependencies(QuellarSmartArray* panels);
    void SendResolution(ControlInterface* root, const Rect& overlay);
    ResultCode SendToHost(QuellarUString* name, InterfaceView* value, bool post);
    void UpdateScale(const Size& preferred, const Rect& overlay);

    QuellarLock fieldsLock_;
    QuellarPtr<ControlInterface> root_;
    QuellarPtr<PropertyHostInterface> host_;
    QuellarPtr<QuellarSmartArray> groups_;
    QuellarPtr<QuellarSmartArray> panels_;
    QuellarPtr<LargeFrameQueryInterface> resolutionSource_;
    std::atomic<int32_t> scale_ {kUnitScale};
};

} // namespace quellar
