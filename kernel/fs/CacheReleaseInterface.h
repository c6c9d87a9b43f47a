#pragma once

#include "kernel/object/InterfaceView.h"

namespace quellar {

// Interface 27: drops what a driver keeps between operations (ZipFS: its opened archives). The
// application calls it while it compacts memory.
class CacheReleaseInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 27;

    // The flags are not used; 0.
    virtual ResultCode ReleaseCaches(int32_t flags) = 0;

protected:
    using InterfaceView::InterfaceView;
    ~CacheReleaseInterface() = default;
};

} // namespace quellar
