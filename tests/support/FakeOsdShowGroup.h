/*
 * Lets panel tests check which panels are shown or faded out without a real filter behind them.
 * Members stay in the order they were added, and the rules walk that list and call back into the
 * panels. Subgroup names decide who appears or fades together. Tests read the public lists and
 * counter, and set filterAllows to steer the answer to a request.
 */
#pragma once

#include "kernel/control/OSDPanelInterfaces.h"
#include "kernel/object/ObjectBase.h"
#include "ui/properties/PropertyNames.h"

#include <vector>

namespace quellar::testing {

// A single-show group of OSD panels as the OSD filter keeps one: it answers the slots the panels
// call with the group's rules, and records the panels it moved the focus to.
class FakeOsdShowGroup final
    : public ObjectBase
    , public OSDPanelGroupInterface {
public:
    FakeOsdShowGroup()
        : OSDPanelGroupInterface(ownRefBlock())
    {
    }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        return id == OSDPanelGroupInterface::kId || id == kAnyInterfaceId ? this : nullptr;
    }

    ResultCode AddPanel(OSDPanelInterface* panel) override
    {
        panel->SetShowGroup(this);
        members.push_back(QuellarPtr<OSDPanelInterface>(panel));
        return 0;
    }
    ResultCode Clear() override
    {
        // Members are told to forget the group while the list still holds them; clearing first
        // would leave nobody to notify.
        for (const QuellarPtr<OSDPanelInterface>& member : members)
            member->SetShowGroup(nullptr);
        members.clear();
        return 0;
    }
    QuellarPtr<QuellarUString>& GetName(QuellarPtr<QuellarUString>& out) override { return out = nullptr; }
    int32_t AreOthersHidden(OSDPanelInterface* except) override
    {
        ++mayShowCalls;
        for (const QuellarPtr<OSDPanelInterface>& member : members) {
            // An empty group, or one holding only `except`, answers 1.
            if (member.get() != except && member->IsHidden() == 0)
                return 0;
        }
        return 1;
    }
    ResultCode ShowExclusive(OSDPanelInterface* panel) override
    {
        for (const QuellarPtr<OSDPanelInterface>& member : members) {
            if (member.get() == panel)
                continue;
            // Without the HasSubgroup test a panel with no subgroup would show all the others,
            // because SameSubgroup answers true for it.
            if (HasSubgroup(panel) && SameSubgroup(member.get(), panel))
                member->ShowNow();
            else
                member->FadeOut();
        }
        return 0;
    }
    ResultCode NotifyShown(OSDPanelInterface* panel) override
    {
        focused.push_back(panel);
        return 0;
    }
    ResultCode HideSubgroupOf(OSDPanelInterface* panel) override
    {
        for (const QuellarPtr<OSDPanelInterface>& member : members) {
            // The panel itself fades too when it is a member, and one with no subgroup fades the
            // whole group.
            if (SameSubgroup(member.get(), panel))
                member->FadeOut();
        }
        return 0;
    }
    int32_t RequestShow(OSDPanelInterface* panel) override
    {
        // Searches newest first: of two visible members that do not auto-hide, the one added last
        // is shown again and the request gets 1, whatever filterAllows says.
        for (auto member = members.rbegin(); member != members.rend(); ++member) {
            if ((*member)->IsHidden() == 0 && (*member)->IsAutoHide() == 0) {
                (*member)->ShowIfAllowed(0);
                return 1;
            }
        }
        if (!filterAllows)
            return 1;
        panel->ShowIfAllowed(0);
        return 0;
    }
    ResultCode MergeFocusGroups() override { return NotImplementedStub(); }

    std::vector<QuellarPtr<OSDPanelInterface>> members;
    // Plain pointers that hold no reference, good for comparing once a panel may be gone.
    std::vector<OSDPanelInterface*> focused;
    int32_t mayShowCalls = 0;
    // The filter's answer whether a panel may show of itself.
    bool filterAllows = true;

private:
    static bool HasSubgroup(OSDPanelInterface* panel)
    {
        QuellarPtr<QuellarUString> own;
        return panel->GetSingleShowGroup(own) != nullptr;
    }
    // A panel without a subgroup shares it with every member.
    static bool SameSubgroup(OSDPanelInterface* member, OSDPanelInterface* panel)
    {
        QuellarPtr<QuellarUString> own;
        panel->GetSingleShowGroup(own);
        if (!own)
            return true;
        QuellarPtr<QuellarUString> other;
        member->GetSingleShowGroup(other);
        // A member without a subgroup does not match a panel that has one.
        return other && SameName(own.get(), other.get());
    }
};

} // namespace quellar::testing
