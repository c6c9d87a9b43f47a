#pragma once

#include "kernel/stream/StreamInterfaces.h"
#include "kernel/string/QuellarString.h"

namespace quellar {

// Interface 110: a second way of opening, asked of the drivers that answer it.
class AlternateOpenInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 110;

    virtual QuellarPtr<ReadStreamInterface>& Open(QuellarPtr<ReadStreamInterface>& out, const QuellarUString* url, int32_t mode) = 0;

protected:
    using InterfaceView::InterfaceView;
    ~AlternateOpenInterface() = default;
};

} // namespace quellar
