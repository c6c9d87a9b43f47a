#pragma once

#include "kernel/container/QuellarSmartArray.h"
#include "kernel/object/QuellarPtr.h"

#include <string>

namespace quellar {

// The element at `index` of a node's stage list as view T; null when absent or when it does not
// answer T.
template<class T>
QuellarPtr<T> StageAt(QuellarSmartArray* stages, int32_t index)
{
    QuellarPtr<> element;
    if (stages)
        stages->GetAt(element, index);
    return QueryAs<T>(element);
}

// Appends the decimal digits of `value`, as the status texts write numbers.
inline void AppendDecimal(std::u16string& text, int64_t value)
{
    for (char c : std::to_string(value))
        text += static_cast<char16_t>(c);
}

} // namespace quellar
