#pragma once

#include "kernel/object/QuellarPtr.h"
#include <cstdint>

namespace quellar {

// Interface 109: further application-path queries, asked of the ApplicationPathInterface provider.
// No driver of this system answers it.
class ApplicationPathExInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 109;

    virtual QuellarPtr<>& QueryPathEx(QuellarPtr<>& out, intptr_t argument) = 0;
    virtual int32_t QueryValueEx(intptr_t first, intptr_t second) = 0;

protected:
    using InterfaceView::InterfaceView;
    ~ApplicationPathExInterface() = default;
};

} // namespace quellar
