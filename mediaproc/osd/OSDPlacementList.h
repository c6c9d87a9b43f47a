#pragma once

#include "kernel/container/QuellarSmartArray.h"
#include "mediaproc/osd/OSDInterfaces.h"

#include <new>
#include <vector>

namespace quellar {

// The placements of an OSD filter in drawing order (later ones over earlier ones). The caller
// serialises the calls; the array itself is handed out to the filter's users.
class OSDPlacementList {
public:
    OSDPlacementList();

    const QuellarPtr<QuellarSmartArray>& array() const { return array_; }
    int32_t Count() const { return array_ ? array_->Count() : 0; }
    // The placement at index, or null.
    QuellarPtr<OSDPlacementInterface> At(int32_t index) const;
    ResultCode Add(OSDPlacementInterface* placement);
    // NothingToRemove when the placement is not in the list.
    ResultCode Remove(OSDPlacementInterface* placement);
    // Empties the list; its placements go to `removed`, to be released after unlocking.
    ResultCode Clear(std::vector<QuellarPtr<OSDPlacementInterface>>& removed);

private:
    QuellarPtr<QuellarSmartArray> array_;
};

// A new placement of `layer` at (x, y) on `shared`, as a filter's CreatePlacement makes it; null
// without memory.
template<class Placement, class Shared>
QuellarPtr<> MakePlacement(const QuellarPtr<Shared>& shared, InterfaceView* layer, int32_t x, int32_t y)
{
    auto* made = shared ? new (std::nothrow) Placement(shared) : nullptr;
    if (!made)
        return nullptr;
    QuellarPtr<OSDPlacementInterface> placement(made);
    made->SetLayer(layer);
    made->SetPosition(x, y);
    return placement;
}

} // namespace quellar
