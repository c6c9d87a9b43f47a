#pragma once

#include "kernel/object/InterfaceView.h"

#include <cstdint>

namespace quellar {

// Views in order, borrowed: whoever hands the span out keeps them alive while it does not change.
struct ViewSpan {
    InterfaceView* const* slots = nullptr;
    int32_t count = 0;

    InterfaceView* const* begin() const { return slots; }
    InterfaceView* const* end() const { return slots + count; }
};

} // namespace quellar
