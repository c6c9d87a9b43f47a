/*
 * Holds the records that were posted but not yet taken, in one vector guarded by lock_. A record
 * goes in before its post, comes out when its event arrives, and whatever is left is taken apart
 * by DiscardAll. Discard uses no member: it works from the record's slots alone.
 */
#include "tvclient/pages/OffscreenLists.h"

#include "kernel/control/ControlInterfaces.h"
#include "kernel/object/ObjectBase.h"
#include "ui/interfaces/ControlServicesInterface.h"

#include <algorithm>
#include <utility>

namespace quellar {

void OffscreenLists::Add(QuellarSmartArray* record)
{
    if (!record)
        return;
    QuellarPtr<QuellarSmartArray> held(record);
    ObjectLock guard(lock_);
    records_.push_back(std::move(held));
}

void OffscreenLists::Remove(InterfaceView* record)
{
    // The record's last reference may go here: dropped after unlocking.
    const auto arrived = QueryAs<QuellarSmartArray>(record);
    if (!arrived)
        return;
    QuellarPtr<QuellarSmartArray> removed;
    ObjectLock guard(lock_);
    const auto found = std::find(records_.begin(), records_.end(), arrived);
    if (found == records_.end())
        return;
    removed = std::move(*found);
    records_.erase(found);
}

void OffscreenLists::DiscardAll()
{
    // The records are swapped out under the lock and taken apart after it is released, so no
    // control or service call runs with lock_ held, and a second call finds the vector empty.
    std::vector<QuellarPtr<QuellarSmartArray>> taken;
    {
        ObjectLock guard(lock_);
        taken.swap(records_);
    }
    for (const QuellarPtr<QuellarSmartArray>& record : taken)
        Discard(record.get());
}

QuellarPtr<> OffscreenLists::At(InterfaceView* record, Slot slot)
{
    const auto records = QueryAs<QuellarSmartArray>(record);
    QuellarPtr<> value;
    // A record too short for the slot gives null.
    if (records && slot < records->Count())
        records->GetAt(value, slot);
    return value;
}

void OffscreenLists::Discard(InterfaceView* record)
{
    if (const auto list = QueryAs<ControlInterface>(At(record, List), ControlInterface::kElementId)) {
        list->SetLayoutFlag(nullptr, 1, 1);
        list->SetHost(nullptr);
        list->SetContext(nullptr, 1);
    }
    if (const auto services = QueryAs<ControlServicesInterface>(At(record, Services)))
        services->UnsubscribeAll();
}

} // namespace quellar
