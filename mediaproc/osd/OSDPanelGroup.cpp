/*
 * Keeps the panels of one group in step: when one is shown or hidden, the others are faded, shown
 * or told about it. Each panel added gets a link back to the group, which Clear takes away again.
 * Decisions run over the group's own list, except that NotifyShown and the second half of
 * RequestShow go over the holder's list. Panels with the same subgroup text are shown and hidden
 * together, and an empty text means no subgroup.
 */
#include "mediaproc/osd/OSDPanelGroup.h"

#include "kernel/services/Create.h"

namespace quellar {

using namespace osdpanels;

OSDPanelGroup::OSDPanelGroup(std::shared_ptr<const OSDPanelListHolder> holder, QuellarPtr<QuellarUString> name)
    : OSDPanelGroupInterface(ownRefBlock())
    , holder_(std::move(holder))
    , panels_(Create<QuellarSmartArray>())
    , name_(std::move(name))
{
}

InterfaceView* OSDPanelGroup::QueryInterface(InterfaceId id)
{
    if (id == kAnyInterfaceId || id == OSDPanelGroupInterface::kId)
        return static_cast<OSDPanelGroupInterface*>(this);
    return nullptr;
}

ResultCode OSDPanelGroup::AddPanel(OSDPanelInterface* panel)
{
    if (!panel || !panels_)
        return Result::Failed;
    panel->SetShowGroup(this);
    return panels_->Add(panel);
}

ResultCode OSDPanelGroup::Clear()
{
    // The back links go first, while the list still reaches the panels. Count gives 0 for a
    // missing array, so the loop needs no check of its own.
    for (int32_t i = 0; i < Count(panels_.get()); ++i)
        At(panels_.get(), i)->SetShowGroup(nullptr);
    if (panels_)
        panels_->Clear();
    return Result::Ok;
}

QuellarPtr<QuellarUString>& OSDPanelGroup::GetName(QuellarPtr<QuellarUString>& out)
{
    out = name_;
    return out;
}

// A null argument excludes no panel, and an empty group answers 1.
int32_t OSDPanelGroup::AreOthersHidden(OSDPanelInterface* except)
{
    for (int32_t i = 0; i < Count(panels_.get()); ++i) {
        const QuellarPtr<OSDPanelInterface> panel = At(panels_.get(), i);
        if (panel.get() != except && !panel->IsHidden())
            return 0;
    }
    return 1;
}

ResultCode OSDPanelGroup::ShowExclusive(OSDPanelInterface* shown)
{
    const QuellarPtr<QuellarUString> subGroup = SubGroupOf(shown);
    for (int32_t i = 0; i < Count(panels_.get()); ++i) {
        const QuellarPtr<OSDPanelInterface> panel = At(panels_.get(), i);
        if (panel.get() == shown)
            continue;
        // Without a subgroup, every other panel fades out. If the shown panel's text is "a",
        // panels with "a" are shown along with it, and those with "b" or no text fade out.
        if (Text(subGroup).empty() || Text(SubGroupOf(panel.get())) != Text(subGroup))
            panel->FadeOut();
        else
            panel->ShowNow();
    }
    return Result::Ok;
}

ResultCode OSDPanelGroup::NotifyShown(OSDPanelInterface* shown)
{
    QuellarSmartArray* all = holder_ ? holder_->panels.get() : nullptr;
    for (int32_t i = 0; i < Count(all); ++i) {
        const QuellarPtr<OSDPanelInterface> panel = At(all, i);
        if (panel.get() != shown)
            panel->OnGroupPanelShown(shown);
    }
    return Result::Ok;
}

ResultCode OSDPanelGroup::HideSubgroupOf(OSDPanelInterface* hidden)
{
    const QuellarPtr<QuellarUString> subGroup = SubGroupOf(hidden);
    for (int32_t i = 0; i < Count(panels_.get()); ++i) {
        const QuellarPtr<OSDPanelInterface> panel = At(panels_.get(), i);
        // The hidden panel is not skipped here, so it fades with its subgroup; an empty subgroup
        // text fades the whole group.
        if (Text(subGroup).empty() || Text(SubGroupOf(panel.get())) == Text(subGroup))
            panel->FadeOut();
    }
    return Result::Ok;
}

int32_t OSDPanelGroup::RequestShow(OSDPanelInterface* requester)
{
    // A visible panel that does not hide by itself takes precedence, the latest added first; 1
    // means the request ended at a panel that was already visible.
    for (int32_t i = Count(panels_.get()) - 1; i >= 0; --i) {
        const QuellarPtr<OSDPanelInterface> panel = At(panels_.get(), i);
        if (!panel->IsHidden() && !panel->IsAutoHide()) {
            panel->ShowIfAllowed(0);
            return 1;
        }
    }
    // A requester with a focus group also yields to a visible panel with a focus group anywhere in
    // the holder's list.
    if (FocusGroupOf(requester)) {
        QuellarSmartArray* all = holder_ ? holder_->panels.get() : nullptr;
        for (int32_t i = 0; i < Count(all); ++i) {
            const QuellarPtr<OSDPanelInterface> panel = At(all, i);
            if (!panel->IsHidden() && FocusGroupOf(panel.get())) {
                panel->ShowIfAllowed(0);
                return 1;
            }
        }
    }
    requester->ShowIfAllowed(0);
    return 0;
}

ResultCode OSDPanelGroup::MergeFocusGroups()
{
    const int32_t count = Count(panels_.get());
    for (int32_t i = 0; i < count; ++i) {
        const QuellarPtr<OSDPanelInterface> panel = At(panels_.get(), i);
        const QuellarPtr<FocusGroupInterface> focus = FocusGroupOf(panel.get());
        const QuellarPtr<QuellarUString> subGroup = SubGroupOf(panel.get());
        if (!focus || Text(subGroup).empty())
            continue;
        // Only the nearest later match takes the items, and the rising order chains the moves:
        // with panels 0, 1 and 2 in one subgroup, 0 hands over to 1, then 1 to 2.
        for (int32_t j = i + 1; j < count; ++j) {
            const QuellarPtr<OSDPanelInterface> later = At(panels_.get(), j);
            if (Text(SubGroupOf(later.get())) != Text(subGroup))
                continue;
            if (const QuellarPtr<FocusGroupInterface> laterFocus = FocusGroupOf(later.get())) {
                focus->MoveItemsTo(laterFocus.get());
                break;
            }
        }
    }
    return Result::Ok;
}

} // namespace quellar
