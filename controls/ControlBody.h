#pragma once

#include "ui/controls/ControlContainer.h"

namespace quellar {

// The plain container of a skin ("body"): its children are the controls written inside its
// element, and it lays all of them out again whenever its own size changes. The base of the
// containers that the skin builds by tag.
class ControlBody : public ControlContainer {
public:
    static constexpr const char* kClassName = "ControlBody";

    ControlBody() = default;

    const char* GetClassName() override { return kClassName; }

    ResultCode LoadAttributes(XMLTagInterface* element, SkinParserInterface* parser) override;
    QuellarPtr<ControlInterface>& Clone(QuellarPtr<ControlInterface>& out) override;
    const char16_t* GetTag() override { return u"body"; }
    ResultCode OnResized(const Rect* newRect, const Rect* oldRect) override;

protected:
    ControlBody(const ControlBody& source)
        : ControlContainer(source, false)
    {
    }

    // Offers a key event to the children from the topmost down; the first that takes it ends the
    // capture and its answer is returned (0 when none takes it or the event is no key).
    int32_t OfferKeyToChildren(int32_t x, int32_t y, int32_t type, int32_t flags);
};

} // namespace quellar
