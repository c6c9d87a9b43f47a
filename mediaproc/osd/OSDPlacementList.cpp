/*
 * Wraps a smart array so that its elements are handled as placements, and fails or gives nothing
 * when the array could not be created.
 */
#include "mediaproc/osd/OSDPlacementList.h"

#include "kernel/services/Create.h"

namespace quellar {

OSDPlacementList::OSDPlacementList()
    : array_(Create<QuellarSmartArray>())
{
}

QuellarPtr<OSDPlacementInterface> OSDPlacementList::At(int32_t index) const
{
    QuellarPtr<> element;
    return array_ ? QueryAs<OSDPlacementInterface>(array_->GetAt(element, index)) : nullptr;
}

ResultCode OSDPlacementList::Add(OSDPlacementInterface* placement)
{
    return array_ && placement ? array_->Add(placement) : Result::Failed;
}

ResultCode OSDPlacementList::Remove(OSDPlacementInterface* placement)
{
    if (!array_ || !placement)
        return Result::Failed;
    const int32_t index = array_->IndexOf(placement, nullptr);
    return index >= 0 ? array_->RemoveAt(index) : Result::NothingToRemove;
}

ResultCode OSDPlacementList::Clear(std::vector<QuellarPtr<OSDPlacementInterface>>& removed)
{
    if (!array_)
        return Result::Failed;
    // The references are copied out before the array is emptied, so that no placement dies inside
    // this call. An element that is not a placement leaves a null entry.
    for (int32_t i = 0, count = Count(); i < count; ++i)
        removed.push_back(At(i));
    return array_->Clear();
}

} // namespace quellar
