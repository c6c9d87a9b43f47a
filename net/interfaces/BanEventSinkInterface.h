#pragma once

#include "kernel/object/InterfaceView.h"

namespace quellar {

class XMLTagInterface;

// Interface 543: where the dead-host cache reports bans. No class of the program provides it; a
// plug-in module may. Only slot 7 is called; the slots before it are the sink's own.
class BanEventSinkInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 543;

    virtual ResultCode Unspecified2() = 0;
    virtual ResultCode Unspecified3() = 0;
    virtual ResultCode Unspecified4() = 0;
    virtual ResultCode Unspecified5() = 0;
    virtual ResultCode Unspecified6() = 0;
    // Slot 7: one event as an element ("ban" with its attributes).
    virtual ResultCode PostEvent(XMLTagInterface* event) = 0;

protected:
    using InterfaceView::InterfaceView;
    ~BanEventSinkInterface() = default;
};

} // namespace quellar
