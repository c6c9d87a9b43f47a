#pragma once

#include "kernel/container/ContainerInterfaces.h"
#include "kernel/control/ControlInterfaces.h"

namespace quellar {

class XMLTagInterface;

// Interface 413: named properties with values and listeners, and their property documents. Its
// main view is also a property host (414), whose five operations come first.
class PropertyManagerInterface : public PropertyHostInterface {
public:
    static constexpr InterfaceId kId = 413;

    virtual QuellarPtr<XMLTagInterface>& SaveXML(QuellarPtr<XMLTagInterface>& out) = 0;           // 7
    virtual ResultCode LoadXML(XMLTagInterface* element, intptr_t acceptUndeclared) = 0;        // 8
    // Hands pending values to host, or with null delivers them to the local listeners.
    virtual ResultCode FlushTo(PropertyHostInterface* host) = 0;                               // 9
    virtual int32_t Has(QuellarUString* name) = 0;                                             // 10
    virtual ResultCode NotifyAll() = 0;                                                        // 11
    virtual ResultCode Declare(QuellarUString* name, InterfaceView* value) = 0;                // 12
    virtual int32_t IsNotLocal(InterfaceView* requester, QuellarUString* name) = 0;            // 13
    virtual ResultCode Clear(intptr_t unused) = 0;                                             // 14
    virtual QuellarPtr<EnumeratorInterface>& GetAll(QuellarPtr<EnumeratorInterface>& out) = 0;  // 15
    virtual QuellarPtr<PropertyManagerInterface>& Clone(QuellarPtr<PropertyManagerInterface>& out) = 0; // 16

protected:
    using PropertyHostInterface::PropertyHostInterface;
    ~PropertyManagerInterface() = default;
};

} // namespace quellar
