#pragma once

#include "kernel/object/InterfaceView.h"

namespace quellar {

class XMLTagInterface;

// Interface 543: where the dead-host cache reports bans. No class of the program provides it; a
// plug-in module may. Only slot 7 is called; the slots before it belong to the sink and are never
// called here.
class BanEventSinkInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 543;

    // A sink operation the dead-host cache never calls.
    virtual ResultCode Reserved2() = 0;
    // A sink operation the dead-host cache never calls.
    virtual ResultCode Reserved3() = 0;
    // A sink operation the dead-host cache never calls.
    virtual ResultCode Reserved4() = 0;
    // A sink operation the dead-host cache never calls.
    virtual ResultCode Reserved5() = 0;
    // A sink operation the dead-host cache never calls.
    virtual ResultCode Reserved6() = 0;
    // Slot 7: one event as an element ("ban" with its attributes).
    virtual ResultCode PostEvent(XMLTagInterface* event) = 0;

protected:
    using InterfaceView::InterfaceView;
    ~BanEventSinkInterface() = default;
};

} // namespace quellar
