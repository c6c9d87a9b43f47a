#pragma once

#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "tvclient/service/ServiceHostHealth.h"
#include "tvclient/service/ServiceInterfaces.h"

namespace quellar {

// The device classification (560), one shared instance per process. The facts are gathered on
// the first query and after each change of the manual speed; the class is derived anew from the
// cached facts on every query.
class QuellarTVClass final
    : public LockableObjectBase
    , public TVClassInterface
    , public HostHealthHolderInterface
    , public ClassInfoView<"QuellarTVClass", TVClassInterface::kId, 1> {
public:
    QuellarTVClass();

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    ResultCode GetInfo(TVClassInfo* out) override;
    int32_t GetDeviceClass(const TVClassInfo* info) override;
    uint32_t GetStreamProfile(int32_t deviceClass) override;
    UStringPtr& GetCodecName(UStringPtr& out, int32_t deviceClass) override;
    int32_t GetPlatformClass() override;
    int32_t GetSpeedGrade(int32_t deviceClass) override;
    ResultCode SetManualSpeed(int32_t grade) override;
    ResultCode SetToken(InterfaceView* token) override;
    QuellarPtr<>& GetToken(QuellarPtr<>& out) override;

    // How the service's hosts answered lately (ServiceHealth finds it).
    ServiceHostHealth& HostHealth() override { return hostHealth_; }

private:
    TVClassInfo Gather();

    QuellarPtr<> token_;
    int32_t manualSpeed_ = -1;
    bool infoValid_ = false;
    TVClassInfo info_;
    ServiceHostHealth hostHealth_;
};

} // namespace quellar
