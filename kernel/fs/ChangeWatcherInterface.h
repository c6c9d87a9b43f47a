#pragma once

#include "kernel/container/QuellarSmartArray.h"

namespace quellar {

// What FileManagementInterface::WatchChanges hands out. It has no id of its own: its object answers
// only 1 with this view.
class ChangeWatcherInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 1;

    // A token (an empty array) when the folder changed since the last call, else null.
    virtual QuellarPtr<QuellarSmartArray>& CheckChanged(QuellarPtr<QuellarSmartArray>& out) = 0;

protected:
    using InterfaceView::InterfaceView;
    ~ChangeWatcherInterface() = default;
};

} // namespace quellar
