#pragma once

#include "kernel/stream/StreamInterfaces.h"
#include "kernel/string/QuellarString.h"

namespace quellar {

// Interface 93: opens a URL for reading. The mode is a word of driver-defined flags passed through
// unchanged (2: deliver a stream only when the resource was obtained, 16: do not wait, 32: drop
// cached archives first). Null when nothing was opened.
class FileOpenInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 93;

    virtual QuellarPtr<ReadStreamInterface>& Open(QuellarPtr<ReadStreamInterface>& out, const QuellarUString* url, int32_t mode) = 0;

protected:
    using InterfaceView::InterfaceView;
    ~FileOpenInterface() = default;
};

} // namespace quellar
