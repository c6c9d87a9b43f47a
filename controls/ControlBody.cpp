/*
 * Fills a container with the children the parser collected, lays them out on every resize and can
 * pass key events to them. Loading replaces the child list, which the resize and key loops then
 * fetch anew each time they run.
 */
#include "controls/ControlBody.h"

#include "ui/interfaces/SkinParserInterface.h"

#include <new>

namespace quellar {

ResultCode ControlBody::LoadAttributes(XMLTagInterface* element, SkinParserInterface* parser)
{
    const ResultCode error = ControlContainer::LoadAttributes(element, parser);
    if (error < 0)
        return error;
    QuellarPtr<QuellarSmartArray> children;
    parser->GetChildList(children);
    // The present children are fetched so that a load without any still replaces an old list, by
    // passing null to SetChildren.
    QuellarPtr<QuellarSmartArray> current;
    // Most bodies of a skin are leaves: nothing to replace.
    if (children || (GetChildren(current) && current->Count() > 0))
        SetChildren(children.get());
    return error;
}

QuellarPtr<ControlInterface>& ControlBody::Clone(QuellarPtr<ControlInterface>& out)
{
    auto* copy = new (std::nothrow) ControlBody(*this);
    out = QuellarPtr<ControlInterface>(copy ? copy->controlView() : nullptr);
    return out;
}

ResultCode ControlBody::OnResized(const Rect*, const Rect*)
{
    QuellarPtr<QuellarSmartArray> children;
    GetChildren(children);
    const int32_t count = children ? children->Count() : 0;
    for (int32_t i = 0; i < count; ++i) {
        QuellarPtr<> child;
        children->GetAt(child, i);
        // Entries that are not controls are skipped.
        if (const auto control = QueryAs<ControlInterface>(child))
            LayoutChild(control.get());
    }
    return Result::Ok;
}

int32_t ControlBody::OfferKeyToChildren(int32_t x, int32_t y, int32_t type, int32_t flags)
{
    if (type != InputEventType::KeyDown && type != InputEventType::KeyUp)
        return 0;
    QuellarPtr<QuellarSmartArray> children;
    GetChildren(children);
    // Going from the last index down asks later children first; a missing list starts at -1 and
    // skips the loop.
    for (int32_t index = children ? children->Count() - 1 : -1; index >= 0; --index) {
        QuellarPtr<> held;
        const auto child = QueryAs<ControlInterface>(children->GetAt(held, index));
        if (const int32_t answer = child ? child->Input(x, y, type, flags) : 0) {
            ReleaseCapture();
            return answer;
        }
    }
    return 0;
}

} // namespace quellar
