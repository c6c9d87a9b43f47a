/*
 * Joins a panel to a window through two interfaces on one object. DialogWindowInterface opens and
 * closes the dialog and answers for its settings; DialogWindowClientInterface is the view a window
 * made by Open receives, through which it delivers input, size changes and paint requests. Both
 * share the object's reference count, so holding either view keeps the whole dialog alive.
 */
#pragma once

#include "controls/ControlTranslator.h"
#include "kernel/control/DialogInterfaces.h"

namespace quellar {

// The skin's "dialog": a panel shown as a window of its own. The window object of the host
// moves, sizes, snaps and draws the window; the dialog hands it its settings, passes its
// invalidations on once the host flushes posted properties, and paints on request.
class ControlDialog final
    : public ControlTranslator
    , public DialogWindowInterface
    , public DialogWindowClientInterface {
public:
    static constexpr const char* kClassName = "ControlDialog";
    // Stands until the skin's snapPower is read.
    static constexpr int32_t kDefaultSnapPower = 10;
    // Stays in force unless the skin gives a positive doubleClickTime.
    static constexpr int32_t kDefaultDoubleClickTime = 500;

    ControlDialog();

    void Destroy() override { DestroyObject(this); }
    const char* GetClassName() override { return kClassName; }
    InterfaceView* QueryInterface(InterfaceId id) override;

    // ControlInterface
    ResultCode LoadAttributes(XMLTagInterface* element, SkinParserInterface* parser) override;
    QuellarPtr<ControlInterface>& Clone(QuellarPtr<ControlInterface>& out) override;
    const char16_t* GetTag() override { return u"dialog"; }
    QuellarPtr<QuellarSmartArray>& GetWatchedProperties(QuellarPtr<QuellarSmartArray>& out) override;
    ResultCode OnPropertyChanged(QuellarUString* name, InterfaceView* value) override;
    ResultCode InvalidateArea(const Rect* rect, ControlInterface* child, int32_t flag) override;

    // DialogWindowInterface
    ResultCode Open(InterfaceView* window, int32_t left, int32_t top, int32_t right, int32_t bottom, intptr_t unused,
        ControlHostInterface* host, WindowAreaListenerInterface* listener, DialogOwnerInterface* owner) override;
    ResultCode Close(intptr_t first, intptr_t second) override;
    // Lends the pointer without adding a reference for the caller. Close empties the member, so
    // the result can be null.
    DialogWindowObjectInterface* GetWindow() override { return window_.get(); }
    Size* GetMinSize(Size* out) override;
    Point* GetSnapDeltaTopLeft(Point* out) override;
    Point* GetSnapDeltaBottomRight(Point* out) override;
    int32_t GetSnapPower() override { return snapPower_; }
    int32_t GetDoubleClickTime() override { return doubleClickTime_; }

    // DialogWindowClientInterface
    int32_t WindowInput(int32_t x, int32_t y, int32_t type, int32_t flags) override;
    int32_t PresentWindowArea(const Rect* rect, int32_t flag) override;
    void SetWindowRect(const Rect* rect) override;
    ResultCode PaintWindow(CanvasInterface* canvas, Rect dirty, Rect* out) override;
    ResultCode NotifyOwner(intptr_t first, intptr_t second) override;
    ResultCode WindowNoOp() override { return Result::Ok; }

    DialogWindowInterface* dialogView() { return this; }
    DialogWindowClientInterface* clientView() { return this; }
    // The shadow size as a power of two, rounded down: 3 covers sizes 8 to 15.
    int32_t shadowShift() const { return shadowShift_; }
    Point shadowOffset() const { return Point{shadowDx_, shadowDy_}; }

private:
    // Private because copies are made through Clone, which hands them out in a counted pointer.
    ControlDialog(const ControlDialog& source);

    // Receives the areas the window presents; set by Open and possibly null.
    QuellarPtr<WindowAreaListenerInterface> listener_;
    // Null while the dialog is windowless, so each use has to check it first.
    QuellarPtr<DialogWindowObjectInterface> window_;
    Size windowMinSize_{0, 0};
    Point snapDeltaTopLeft_{0, 0};
    Point snapDeltaBottomRight_{0, 0};
    int32_t snapPower_ = kDefaultSnapPower;
    int32_t doubleClickTime_ = kDefaultDoubleClickTime;
    int32_t shadowShift_ = 0;
    int32_t shadowDx_ = 0;
    int32_t shadowDy_ = 0;
    // Target of NotifyOwner, held from Open until Close.
    QuellarPtr<DialogOwnerInterface> owner_;
};

} // namespace quellar
