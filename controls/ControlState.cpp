/*
 * Implements one page of a switch as a body stretched over its parent. Keys are offered to the
 * children before the body handles them itself, and name searches and focus queries walk the child
 * list in order. Focus items are gathered recursively: a child that is itself a switcher adds its
 * own list to the page's. The geometry helper is shared with the switch, which positions itself
 * the same way.
 */
#include "controls/ControlState.h"

#include "kernel/services/Create.h"
#include "services/xml/XMLInterfaces.h"
#include "ui/properties/PropertyNames.h"

#include <new>

namespace quellar {

ResultCode LoadWholeParentGeometry(MobileGlyphPosition& control, XMLTagInterface* element,
    SkinParserInterface* parser)
{
    if (!element)
        return Result::InvalidArgument;
    // Writes into the element itself, so positions given in the skin are replaced for later
    // readers of this element too.
    element->SetAttribute(u"topleft", LiteralName(u"TL(0, 0)").get());
    element->SetAttribute(u"bottomright", LiteralName(u"BR(0, 0)").get());
    // The qualified call bypasses virtual dispatch; an override such as ControlState::LoadGeometry
    // calls this function and would otherwise recurse without end.
    return control.MobileGlyphPosition::LoadGeometry(element, parser);
}

ControlState::ControlState()
    : SwitcherInterface(ownRefBlock())
{
}

ControlState::ControlState(const ControlState& source)
    : ControlBody(source)
    , SwitcherInterface(ownRefBlock())
{
}

InterfaceView* ControlState::QueryInterface(InterfaceId id)
{
    if (id == SwitcherInterface::kId)
        return static_cast<SwitcherInterface*>(this);
    return ControlBody::QueryInterface(id);
}

int32_t ControlState::Input(int32_t x, int32_t y, int32_t type, int32_t flags)
{
    if (const int32_t answer = OfferKeyToChildren(x, y, type, flags))
        return answer;
    return ControlBody::Input(x, y, type, flags);
}

// The page does not test its own name here; the first child with a match ends the search, and a
// failed search leaves out empty.
QuellarPtr<ControlInterface>& ControlState::FindByName(QuellarPtr<ControlInterface>& out, QuellarUString* name,
    int32_t all)
{
    out = nullptr;
    QuellarPtr<QuellarSmartArray> children;
    GetChildren(children);
    for (int32_t index = 0; children && index < children->Count(); ++index) {
        QuellarPtr<> held;
        const auto child = QueryAs<ControlInterface>(children->GetAt(held, index));
        if (child && child->FindByName(out, name, all))
            return out;
    }
    out = nullptr;
    return out;
}

ResultCode ControlState::LoadGeometry(XMLTagInterface* element, SkinParserInterface* parser)
{
    return LoadWholeParentGeometry(*this, element, parser);
}

QuellarPtr<ControlInterface>& ControlState::Clone(QuellarPtr<ControlInterface>& out)
{
    auto* copy = new (std::nothrow) ControlState(*this);
    out = QuellarPtr<ControlInterface>(copy ? copy->controlView() : nullptr);
    return out;
}

QuellarPtr<QuellarSmartArray>& ControlState::GetFocusItems(QuellarPtr<QuellarSmartArray>& out)
{
    out = Create<QuellarSmartArray>();
    QuellarPtr<QuellarSmartArray> children;
    GetChildren(children);
    for (int32_t index = 0; out && children && index < children->Count(); ++index) {
        QuellarPtr<> child;
        children->GetAt(child, index);
        if (!child)
            continue;
        // The child's own item goes in before those nested in it, so the list follows child order,
        // outer before inner.
        if (InterfaceView* item = child->QueryInterface(FocusItemInterface::kId))
            out->Add(item);
        if (const auto switcher = QueryAs<SwitcherInterface>(child)) {
            QuellarPtr<QuellarSmartArray> items;
            switcher->GetFocusItems(items);
            QuellarPtr<EnumeratorInterface> pass;
            if (items && items->GetEnumerator(pass, 1))
                out->AddAll(pass.get());
        }
    }
    return out;
}

} // namespace quellar
