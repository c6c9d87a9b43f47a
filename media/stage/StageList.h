#pragma once

#include "kernel/container/QuellarSmartArray.h"
#include "kernel/object/QuellarPtr.h"
#include "kernel/object/StatusInterfaces.h"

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

// Removes the first stage whose view for `id` is the view `stream` gives for it, and hands it to
// the caller to release, after unlocking; null when none matched.
inline QuellarPtr<> TakeStage(QuellarSmartArray* stages, InterfaceView* stream, InterfaceId id)
{
    InterfaceView* wanted = stream ? stream->QueryInterface(id) : nullptr;
    const int32_t count = stages && wanted ? stages->Count() : 0;
    for (int32_t i = 0; i < count; ++i) {
        QuellarPtr<> stage;
        stages->GetAt(stage, i);
        if (stage && stage->QueryInterface(id) == wanted) {
            stages->RemoveAt(i);
            return stage;
        }
    }
    return {};
}

// Appends "[", the stage's status text and "]" when the stage has a status text.
inline void AppendStageStatus(std::u16string& text, InterfaceView* stage)
{
    QuellarPtr<QuellarUString> status;
    if (const auto view = QueryAs<StatusTextInterface>(stage))
        view->GetStatusText(status);
    if (!status)
        return;
    text += u"[";
    text.append(status->text(), status->length());
    text += u"]";
}

// Appends the decimal digits of `value`, as the status texts write numbers.
inline void AppendDecimal(std::u16string& text, int64_t value)
{
    for (char c : std::to_string(value))
        text += static_cast<char16_t>(c);
}

} // namespace quellar
