#pragma once

#include "kernel/stream/StreamInterfaces.h"
#include "kernel/string/QuellarString.h"

namespace quellar {

// Interface 100: opens a URL for writing (mode as the drivers define it; callers pass 3).
class FileCreateInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 100;

    virtual QuellarPtr<WriteStreamInterface>& Create(QuellarPtr<WriteStreamInterface>& out, const QuellarUString* url, int32_t mode) = 0;

protected:
    using InterfaceView::InterfaceView;
    ~FileCreateInterface() = default;
};

} // namespace quellar
