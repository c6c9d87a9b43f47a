#pragma once

#include "kernel/container/QuellarSmartArray.h"
#include "kernel/container/QuellarSmartBank.h"
#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "kernel/value/BoxedValues.h"
#include "services/small/SmallServiceInterfaces.h"

namespace quellar {

// Listeners by code: a bank from the code (a QuellarInt) to an array of listeners in subscription
// order.
class QuellarMobileNotificator final
    : public LockableObjectBase
    , public NotificatorInterface
    , public ClassInfoView<"QuellarMobileNotificator", NotificatorInterface::kId, 2> {
public:
    QuellarMobileNotificator();

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    ResultCode Notify(int32_t code, uint32_t param) override;
    ResultCode Subscribe(int32_t code, NotificationListener* listener) override;
    ResultCode Unsubscribe(int32_t code, NotificationListener* listener) override;

private:
    QuellarPtr<QuellarSmartArray> ListenersLocked(int32_t code);

    // The look-up key, reused under the lock; never stored in the bank.
    const QuellarPtr<QuellarInt> key_;
    const QuellarPtr<BankInterface> listeners_;
};

} // namespace quellar
