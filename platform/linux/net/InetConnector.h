#pragma once

#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "kernel/object/QuellarPtr.h"
#include "kernel/string/QuellarString.h"
#include "net/interfaces/InetConnectorInterface.h"

namespace quellar {

// The data connection on a desktop: there is no connection manager, so every destination counts
// as reachable once asked for. Nothing is contacted, the probe URL included, and no proxy is used.
class InetConnector final
    : public LockableObjectBase
    , public InetConnectorInterface
    , public ClassInfoView<"InetConnector", InetConnectorInterface::kId> {
public:
    InetConnector();

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    ResultCode Connect(int32_t timeoutMs, const char16_t* url) override;
    ResultCode Check() override;
    ResultCode Release() override;

private:
    // The URL of the last successful Connect; null before one and after Release.
    QuellarPtr<QuellarUString> url_;
};

} // namespace quellar
