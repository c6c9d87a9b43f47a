#pragma once

#include "controls/ControlBody.h"
#include "ui/controls/ControlFocusGroup.h"

namespace quellar {

// The skin's "focus": a body that moves the key focus among the focusable controls inside
// it with the direction keys, stepping along its axis (left to right, or top to bottom with
// "vertical") and moving spatially across it. It answers 409 and 410 with its embedded group, so
// focus controls nest. The group is filled when the control is attached and again on
// "updateSubFocuses"; "resetFocus" puts the focus back on the "initial" control. Stepping along the
// axis wraps around at the ends unless "cycled" is false: a remote's arrow at the last item then
// leaves the key to whoever holds this control (the page bar above a list, say).
class ControlFocus : public ControlBody {
public:
    static constexpr const char* kClassName = "ControlFocus";

    ControlFocus() = default;

    const char* GetClassName() override { return kClassName; }
    InterfaceView* QueryInterface(InterfaceId id) override;

    int32_t Input(int32_t x, int32_t y, int32_t type, int32_t flags) override;
    ResultCode SetHost(ControlHostInterface* host) override;
    ResultCode LoadAttributes(XMLTagInterface* element, SkinParserInterface* parser) override;
    QuellarPtr<ControlInterface>& Clone(QuellarPtr<ControlInterface>& out) override;
    const char16_t* GetTag() override { return u"focus"; }
    QuellarPtr<QuellarSmartArray>& GetWatchedProperties(QuellarPtr<QuellarSmartArray>& out) override;
    ResultCode SetLocalProperty(InterfaceView* sender, QuellarUString* name, InterfaceView* value) override;
    ResultCode OnPropertyChanged(QuellarUString* name, InterfaceView* value) override;

    // Refills the group from the children; the focused item keeps the focus while it is still
    // among them.
    void UpdateFocusItems();

    ControlFocusGroup& group() { return group_; }
    uint8_t vertical() const { return vertical_; }

protected:
    ControlFocus(const ControlFocus& source);

private:
    void ResetFocus();
    int32_t MoveByKey(int32_t flags);
    // One step along the axis (+1 next, -1 previous): 0 when the focus moved.
    ResultCode Step(int32_t delta);

    ControlFocusGroup group_{controlView()};
    uint8_t vertical_ = 0;
    QuellarPtr<QuellarUString> initial_;
    uint8_t autoreset_ = 0;
    uint8_t focusremove_ = 0;
    uint8_t allowFadeIn_ = 1;
    uint8_t cycled_ = 1;
};

} // namespace quellar
