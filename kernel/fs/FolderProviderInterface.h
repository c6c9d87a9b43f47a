#pragma once

#include "kernel/object/QuellarPtr.h"
#include <cstdint>

namespace quellar {

// Interface 101: a folder chosen by an argument. No driver of this system provides it.
class FolderProviderInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 101;

    virtual QuellarPtr<>& GetFolder(QuellarPtr<>& out, intptr_t argument) = 0;

protected:
    using InterfaceView::InterfaceView;
    ~FolderProviderInterface() = default;
};

} // namespace quellar
