#pragma once

#include "controls/ControlBody.h"
#include "kernel/control/FocusInterfaces.h"

namespace quellar {

// A page of a switch ("state"): a body that always covers the whole switch, offers keys to its
// children (containers do not route keys) and lists their focus items for the focus logic.
class ControlState final
    : public ControlBody
    , public SwitcherInterface {
public:
    static constexpr const char* kClassName = "ControlState";

    ControlState();

    void Destroy() override { DestroyObject(this); }
    const char* GetClassName() override { return kClassName; }
    InterfaceView* QueryInterface(InterfaceId id) override;

    int32_t Input(int32_t x, int32_t y, int32_t type, int32_t flags) override;
    QuellarPtr<ControlInterface>& FindByName(QuellarPtr<ControlInterface>& out, QuellarUString* name,
        int32_t all) override;
    ResultCode LoadGeometry(XMLTagInterface* element, SkinParserInterface* parser) override;
    QuellarPtr<ControlInterface>& Clone(QuellarPtr<ControlInterface>& out) override;
    const char16_t* GetTag() override { return u"state"; }

    QuellarPtr<QuellarSmartArray>& GetFocusItems(QuellarPtr<QuellarSmartArray>& out) override;

private:
    ControlState(const ControlState& source);
};

// Makes the element cover its parent's whole rectangle, whatever the skin wrote.
ResultCode LoadWholeParentGeometry(MobileGlyphPosition& control, XMLTagInterface* element,
    SkinParserInterface* parser);

} // namespace quellar
