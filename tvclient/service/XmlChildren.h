#pragma once

#include "kernel/container/ContainerInterfaces.h"
#include "services/url/UrlText.h"
#include "services/xml/XMLInterfaces.h"

#include <string_view>

namespace quellar {

// Calls `each` (XMLTagInterface&) -> bool with every element child of `element` whose name is
// exactly `name`, in document order, until it answers false.
template<class Each>
void ForEachChildNamed(XMLTagInterface& element, std::u16string_view name, Each each)
{
    QuellarPtr<BidirectionalEnumeratorInterface> children;
    if (!element.EnumerateChildTags(children))
        return;
    while (children->MoveNext()) {
        InterfaceView* current = nullptr;
        const auto child = QueryAs<XMLTagInterface>(children->Current(current));
        if (!child)
            continue;
        UStringPtr childName;
        child->GetName(childName);
        if (TextOf(childName.get()) == name && !each(*child))
            return;
    }
}

} // namespace quellar
