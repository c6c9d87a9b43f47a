#pragma once

#include "kernel/control/ControlInterfaces.h"

#include <cstdint>

namespace quellar {

// The menu model and its listener belong to the user interface above; only their names are needed here.
class MenuListenerInterface;
class MenuSubmenuInterface;

// Interface 412: moving a selection through a list. Lists answer it, and so do the panels that
// pass each request on to the list or menu they serve.
class ListSelectionInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 412;

    virtual ResultCode SetPreloadMargin(int32_t margin) = 0;                                      // 2
    // -1 when nothing is selected.
    virtual int32_t GetCurrentIndex() = 0;                                                        // 3
    virtual ResultCode SetCurrentIndex(int32_t index, int32_t animate, int32_t scroll, int32_t force) = 0; // 4
    virtual ResultCode SelectPrevious() = 0;                                                      // 5
    virtual ResultCode SelectNext() = 0;                                                          // 6
    virtual ResultCode IssueListCommand() = 0;                                                    // 7
    virtual ResultCode ClickCurrentInfo() = 0;                                                    // 8
    virtual ResultCode PressCurrent(int32_t pressed) = 0;                                         // 9
    virtual ResultCode ReleaseCurrent() = 0;                                                      // 10
    virtual int32_t PrepareTransition(int32_t mode, int32_t whole) = 0;                           // 11
    virtual int32_t StartTransition(int32_t direction) = 0;                                       // 12

protected:
    using InterfaceView::InterfaceView;
    ~ListSelectionInterface() = default;
};

// Interface 397: a popup menu control, filled from a menu model and placed by whoever opens it.
// Each operation answers 0.
class MenuInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 397;

    // Null stops the reports.
    virtual ResultCode SetMenuListener(MenuListenerInterface* listener) = 0;   // 2
    // Shows the submenu's entries, made anew.
    virtual ResultCode SetMenu(MenuSubmenuInterface* menu) = 0;                // 3
    // Sizes the menu to its entries and anchors it below (or above) anchor, inside bounds.
    virtual ResultCode PlaceMenu(const Rect* anchor, const Rect* bounds) = 0;  // 4

protected:
    using InterfaceView::InterfaceView;
    ~MenuInterface() = default;
};

// Interface 406: one input event of a panel that reports its input, posted as the panel's
// "blockedAction" property. The application sets handled to stop the event at the panel.
class PanelInputEventInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 406;

    virtual Point* GetPoint(Point* out) = 0;                       // 2
    // {type, flags}
    virtual Point* GetTypeAndFlags(Point* out) = 0;                // 3
    virtual ResultCode SetHandled(int32_t handled) = 0;            // 4

protected:
    using InterfaceView::InterfaceView;
    ~PanelInputEventInterface() = default;
};

// Interface 404 (its first eleven operations are those of 412, on the same view): a panel of
// controls laid out, painted and moved as one block. The TV client and the page classes call
// it by slot number.
class PanelInterface : public ListSelectionInterface {
public:
    static constexpr InterfaceId kId = 404;

    // Stores the anchors and the preferred size; the panel is laid out at its next layout.
    virtual ResultCode SetPlacement(const ControlAnchor* topLeft, const ControlAnchor* bottomRight, int32_t prefWidth,
        int32_t prefHeight)
        = 0;                                                                                              // 13
    virtual ResultCode AddPropertyAlias(QuellarUString* outerName, QuellarUString* innerName) = 0;        // 14
    virtual void SetReportInput(uint8_t report) = 0;                                                      // 15
    virtual void SetForwardProperties(uint8_t forward) = 0;                                               // 16
    virtual ResultCode SetAcceleration(int32_t mode, InterfaceView* layerManager) = 0;                    // 17
    virtual void OpenMenu(MenuSubmenuInterface* model, Rect anchor, ControlInterface* menuTemplate,
        MenuListenerInterface* listener)
        = 0;                                                                                              // 18
    virtual void CloseMenus() = 0;                                                                        // 19
    virtual int32_t HasOpenMenu() = 0;                                                                    // 20
    virtual ResultCode EnsureLayer(int32_t force, intptr_t argument) = 0;                                 // 21
    virtual ResultCode DropLayer(int32_t onlyWhenOutside, intptr_t argument) = 0;                         // 22
    virtual ResultCode SetListTarget(InterfaceView* target) = 0;                                          // 23
    virtual ResultCode SetInputDelegate(InputTargetInterface* delegate) = 0;                              // 24
    virtual void SetPrefSize(const Size* size) = 0;                                                       // 25
    virtual void UpdateVisibleRect() = 0;                                                                 // 26
    virtual QuellarPtr<QuellarSmartArray>& GetChildren(QuellarPtr<QuellarSmartArray>& out) = 0;           // 27
    virtual void AddChild(ControlInterface* child, uint8_t clone, uint8_t invalidate, uint8_t attach,
        ControlInterface* before)
        = 0;                                                                                              // 28
    virtual void RemoveChild(ControlInterface* child, uint8_t invalidate) = 0;                            // 29
    virtual void RemoveAllChildren(uint8_t invalidate) = 0;                                               // 30
    virtual void PostUpdateSubFocuses() = 0;                                                              // 31
    virtual ResultCode SetDirtyTracking(uint8_t on, InterfaceView* background, InterfaceView* target,
        InterfaceView* cache)
        = 0;                                                                                              // 32
    virtual ResultCode FlushDirty() = 0;                                                                  // 33
    virtual ResultCode SetExcludedRect(Rect rect) = 0;                                                    // 34

protected:
    using ListSelectionInterface::ListSelectionInterface;
    ~PanelInterface() = default;
};

} // namespace quellar
