#pragma once

#include "kernel/object/InterfaceView.h"

#include <cstdint>

namespace quellar {

// Interface 20: one fixed number a class states about itself (the X-stream splitter 8,000, the
// splitter managers 5,000). Nothing in this system asks for it; plug-in modules may.
class ClassConstantInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 20;

    virtual int32_t GetClassConstant() = 0;

protected:
    using InterfaceView::InterfaceView;
    ~ClassConstantInterface() = default;
};

} // namespace quellar
