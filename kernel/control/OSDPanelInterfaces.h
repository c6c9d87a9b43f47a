/*
 * Sets out the calls by which on-screen panels over a video are shown, faded and hidden. A request
 * enters at the filter, where the playback page names a control, and the filter drives the panels.
 * A panel with a "singleshow" name also turns to its group, so that panels sharing the name take
 * turns. There are only pure virtual operations here and no state, so the contract is the order of
 * the declarations, the result conventions and the ids.
 */
#pragma once

#include "kernel/container/QuellarSmartArray.h"
#include "kernel/control/AcceleratorInterfaces.h"
#include "kernel/object/QuellarPtr.h"
#include "kernel/string/QuellarString.h"
#include "kernel/control/ControlInterfaces.h"
#include "kernel/control/FocusInterfaces.h"

#include <cstdint>

namespace quellar {

// The names are enough, as both types are only passed by pointer. The group has to be declared
// ahead because panel and group refer to each other.
class OSDFilterInterface;
class OSDPanelGroupInterface;

// Interface 418: the video side of an OSD panel control, driven by the skin OSD filter. The show
// and hide operations answer 0 when they acted.
class OSDPanelInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 418;

    // The number after each operation is its slot in the virtual table. An operation inserted or
    // moved here shifts all later slots, and callers built against the old order would then reach
    // the wrong one.
    virtual ResultCode AttachOverlay(OSDFilterInterface* overlay) = 0;                              // 2
    virtual ResultCode DetachOverlay() = 0;                                                         // 3
    virtual ResultCode ReleaseOverlay() = 0;                                                        // 4
    // Advances the fade animation.
    virtual ResultCode Tick() = 0;                                                                  // 5
    virtual void Reposition() = 0;                                                                  // 6
    virtual void Idle() = 0;                                                                        // 7
    virtual int32_t AutoShowRequest(int32_t argument) = 0;                                          // 8
    virtual int32_t IsAutoHide() = 0;                                                               // 9
    virtual int32_t ReleaseHiding() = 0;                                                            // 10
    // As 0 means that the panel acted, a caller must compare with 0 and not take the answer for a
    // yes. The queries run the other way: IsHidden answers 1 for yes.
    virtual int32_t ShowIfAllowed(int32_t argument) = 0;                                            // 11
    virtual ResultCode HideNow(int32_t argument) = 0;                                               // 12
    virtual ResultCode FinishNow() = 0;                                                             // 13
    virtual ResultCode SetVideoState(int32_t attached, int32_t active) = 0;                         // 14
    // Panels that give the same name here are those one OSDPanelGroupInterface brings together;
    // the group gives that name back from its GetName.
    virtual QuellarPtr<QuellarUString>& GetSingleShow(QuellarPtr<QuellarUString>& out) = 0;         // 15
    virtual QuellarPtr<QuellarUString>& GetSingleShowGroup(QuellarPtr<QuellarUString>& out) = 0;    // 16
    virtual QuellarPtr<QuellarUString>& GetDepends(QuellarPtr<QuellarUString>& out) = 0;            // 17
    // The link runs both ways: the group takes its panels through AddPanel, and a panel is told
    // its group here.
    virtual ResultCode SetShowGroup(OSDPanelGroupInterface* group) = 0;                             // 18
    virtual ResultCode FadeOut() = 0;                                                               // 19
    virtual ResultCode OnGroupPanelShown(OSDPanelInterface* panel) = 0;                             // 20
    virtual ResultCode ShowNow() = 0;                                                               // 21
    virtual void RestoreHold() = 0;                                                                 // 22
    virtual QuellarPtr<FocusGroupInterface>& GetFocusGroup(QuellarPtr<FocusGroupInterface>& out) = 0; // 23
    virtual int32_t IsSwitchedOn() = 0;                                                             // 24
    // 1 while hidden or hiding.
    virtual int32_t IsHidden() = 0;                                                                 // 25
    // Separate from slot 25, whose 1 also covers a panel that is still fading out and so still
    // partly on screen.
    virtual int32_t IsFullyHidden() = 0;                                                            // 26
    // The list is handed in from outside through slot 28, unlike GetDepends, which gives text and
    // has no setter here.
    virtual QuellarPtr<QuellarSmartArray>& GetDependents(QuellarPtr<QuellarSmartArray>& out) = 0;   // 27
    virtual ResultCode SetDependents(QuellarSmartArray* panels) = 0;                                // 28
    // The OSD scale in 1/256.
    virtual ResultCode SetOsdScale(const int32_t* scale) = 0;                                       // 29
    // The layer manager the panel lends to the controls it shows as separate moving layers.
    virtual QuellarPtr<LayerManagerInterface>& GetLayerGroup(QuellarPtr<LayerManagerInterface>& out) = 0; // 30

protected:
    using InterfaceView::InterfaceView;
    // Protected and not virtual, so outside code cannot delete a panel through this view; holders
    // keep and drop references instead.
    ~OSDPanelInterface() = default;
};

// Interface 420: the panels sharing one "singleshow" name, of which one shows at a time. The
// panels call slots 5-9 when they show, hide and auto-show.
class OSDPanelGroupInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 420;

    virtual ResultCode AddPanel(OSDPanelInterface* panel) = 0;                          // 2
    virtual ResultCode Clear() = 0;                                                     // 3
    virtual QuellarPtr<QuellarUString>& GetName(QuellarPtr<QuellarUString>& out) = 0;   // 4
    // The asking panel passes itself as except, since its own state must not count against it when
    // it wants to know whether the others are gone.
    virtual int32_t AreOthersHidden(OSDPanelInterface* except) = 0;                     // 5
    virtual ResultCode ShowExclusive(OSDPanelInterface* panel) = 0;                     // 6
    virtual ResultCode NotifyShown(OSDPanelInterface* panel) = 0;                       // 7
    virtual ResultCode HideSubgroupOf(OSDPanelInterface* panel) = 0;                    // 8
    // 1 when another panel was asked to show instead of this one.
    virtual int32_t RequestShow(OSDPanelInterface* panel) = 0;                          // 9
    virtual ResultCode MergeFocusGroups() = 0;                                          // 10

protected:
    using InterfaceView::InterfaceView;
    ~OSDPanelGroupInterface() = default;
};

// Interface 417 (also answered as 415, whose slot 2 it shares): how the TV client's playback page
// drives the skin OSD filter. Names are zero-terminated UTF-16 control names; the panel operations
// answer their "none" value before the first SetHost and after Detach.
class MobileOSDFilterInterface : public PropertyListenerInterface {
public:
    static constexpr InterfaceId kId = 417;

    // Numbering starts at 3 because slot 2 is inherited from PropertyListenerInterface. That
    // inherited slot is what lets the same view serve under id 415 as well.
    virtual ResultCode SetControl(ControlInterface* root) = 0;                                   // 3
    virtual ResultCode Detach() = 0;                                                            // 4
    virtual ResultCode SetResolutionSource(InterfaceView* source) = 0;                          // 5
    virtual ResultCode SetHost(PropertyHostInterface* host) = 0;                                // 6
    virtual ResultCode ReleaseVideo() = 0;                                                      // 7
    // Without a host the "none" answer says nothing about the named panel, so callers should not
    // read it as the panel's real state.
    virtual int32_t ShowPanelOf(const char16_t* name) = 0;                                      // 8
    virtual int32_t HidePanelOf(const char16_t* name, int32_t finish) = 0;                      // 9
    virtual int32_t AreAllHidden() = 0;                                                         // 10
    virtual int32_t IsPanelHidden(const char16_t* name) = 0;                                    // 11
    // Takes the same pair of conditions as slot 13, but for the panel of one named control.
    virtual ResultCode SetPanelShowConditions(const char16_t* name, int32_t first, int32_t second) = 0; // 12
    virtual ResultCode SetShowConditions(int32_t first, int32_t second) = 0;                    // 13
    virtual int32_t AutoShowAll() = 0;                                                          // 14
    virtual ResultCode HideAll(int32_t finish) = 0;                                             // 15
    // The result can be empty, at the least while there is no host, so test it before use.
    virtual QuellarPtr<OSDPanelInterface>& FindPanelOf(QuellarPtr<OSDPanelInterface>& out, const char16_t* name) = 0; // 16

protected:
    using PropertyListenerInterface::PropertyListenerInterface;
    ~MobileOSDFilterInterface() = default;
};

} // namespace quellar
