#pragma once

#include "kernel/container/QuellarSmartArray.h"

namespace quellar {

// What FileManagementInterface::WatchChanges hands out. It has no id of its own (its object answers
// only 1 with this view), so it carries no kId: a query by id could not tell it from any other view.
class ChangeWatcherInterface : public InterfaceView {
public:
    // A token (an empty array) when the folder changed since the last call, else null.
    virtual QuellarPtr<QuellarSmartArray>& CheckChanged(QuellarPtr<QuellarSmartArray>& out) = 0;

protected:
    using InterfaceView::InterfaceView;
    ~ChangeWatcherInterface() = default;
};

} // namespace quellar
