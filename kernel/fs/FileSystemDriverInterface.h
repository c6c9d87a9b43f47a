#pragma once

#include "kernel/string/QuellarString.h"

namespace quellar {

// Interface 90: a file-system driver. The FileSystem asks its drivers in implementation order and
// hands a URL to the first that accepts it. URLs are plain strings; each driver decides from the
// text alone whether it serves one.
class FileSystemDriverInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 90;

    // 0 when the driver serves the URL; anything else (-24, -1, -13 for null) when it does not.
    virtual ResultCode Accepts(const QuellarUString* url) = 0;

protected:
    using InterfaceView::InterfaceView;
    ~FileSystemDriverInterface() = default;
};

} // namespace quellar
