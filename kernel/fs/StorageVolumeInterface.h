#pragma once

#include "kernel/container/QuellarSmartArray.h"
#include "kernel/string/QuellarString.h"

namespace quellar {

// Interface 108: what the volumes holding the files can tell.
class StorageVolumeInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 108;

    // Free bytes, also stored in `value` (when not null); -1 when unknown.
    virtual int64_t GetFreeSpace(const QuellarUString* url, int64_t* value) = 0;
    // 0 when unknown.
    virtual int32_t GetVolumeKind(const QuellarUString* url) = 0;
    // The folder texts of removable volumes.
    virtual QuellarPtr<QuellarSmartArray>& GetStorageCards(QuellarPtr<QuellarSmartArray>& out) = 0;

protected:
    using InterfaceView::InterfaceView;
    ~StorageVolumeInterface() = default;
};

} // namespace quellar
