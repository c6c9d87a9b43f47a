#pragma once

#include "kernel/object/ObjectBase.h"
#include "kernel/control/OSDPanelInterfaces.h"

#include <memory>
#include <string_view>

namespace quellar {

// Reading OSD panel lists (containers of panel views), the filter's group list and the panels'
// attribute texts.
namespace osdpanels {

inline int32_t Count(QuellarSmartArray* panels) { return panels ? panels->Count() : 0; }

template<class View = OSDPanelInterface>
QuellarPtr<View> At(QuellarSmartArray* list, int32_t index)
{
    QuellarPtr<> item;
    list->GetAt(item, index);
    return QueryAs<View>(item);
}

inline std::u16string_view Text(const QuellarPtr<QuellarUString>& text)
{
    return text ? std::u16string_view(text->text(), static_cast<size_t>(text->length())) : std::u16string_view();
}

inline QuellarPtr<QuellarUString> SubGroupOf(OSDPanelInterface* panel)
{
    QuellarPtr<QuellarUString> out;
    return panel->GetSingleShowGroup(out);
}

inline QuellarPtr<FocusGroupInterface> FocusGroupOf(OSDPanelInterface* panel)
{
    QuellarPtr<FocusGroupInterface> out;
    return panel->GetFocusGroup(out);
}

} // namespace osdpanels

// The filter's panel list as it was when the groups were built, shared by those groups.
struct OSDPanelListHolder {
    QuellarPtr<QuellarSmartArray> panels;
};

// The panels of one "singleshow" name. The panels call it from the user-interface thread only.
class OSDPanelGroup final
    : public ObjectBase
    , public OSDPanelGroupInterface {
public:
    OSDPanelGroup(std::shared_ptr<const OSDPanelListHolder> holder, QuellarPtr<QuellarUString> name);
    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    ResultCode AddPanel(OSDPanelInterface* panel) override;
    ResultCode Clear() override;
    QuellarPtr<QuellarUString>& GetName(QuellarPtr<QuellarUString>& out) override;
    int32_t AreOthersHidden(OSDPanelInterface* except) override;
    ResultCode ShowExclusive(OSDPanelInterface* panel) override;
    ResultCode NotifyShown(OSDPanelInterface* panel) override;
    ResultCode HideSubgroupOf(OSDPanelInterface* panel) override;
    int32_t RequestShow(OSDPanelInterface* panel) override;
    ResultCode MergeFocusGroups() override;

private:
    std::shared_ptr<const OSDPanelListHolder> holder_;
    QuellarPtr<QuellarSmartArray> panels_;
    QuellarPtr<QuellarUString> name_;
};

} // namespace quellar
