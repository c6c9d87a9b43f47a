#pragma once

#include "kernel/object/InterfaceView.h"

#include <cstdint>

namespace quellar {

// Interface 9402: the HTTP status of the reply a stream reads, for a reader that hands over the
// body of an error reply as it hands over any other, so that its caller can still say which
// error the server answered.
class HttpReplyStatusInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 9402;

    // The status code of the reply's head (also when its body was cut afterwards); 0 while no
    // reply has come, or when the request failed without one.
    virtual uint32_t GetReplyStatus() = 0;

protected:
    using InterfaceView::InterfaceView;
    ~HttpReplyStatusInterface() = default;
};

} // namespace quellar
