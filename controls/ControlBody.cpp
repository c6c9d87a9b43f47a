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
        if (const auto control = QueryAs<ControlInterface>(child))
            LayoutChild(control.get());
    }
    return Result::Ok;
}

} // namespace quellar
