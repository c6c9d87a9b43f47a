#pragma once

#include "kernel/object/InterfaceView.h"

namespace quellar {

// Interface 26: objects that hold a value.
class ValueInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 26;

    virtual uint32_t GetHash() = 0;
    // 1 when the other object holds an equal value, else 0 (also for null).
    virtual int32_t Equals(InterfaceView* other) = 0;

protected:
    using InterfaceView::InterfaceView;
    ~ValueInterface() = default;
};

} // namespace quellar
