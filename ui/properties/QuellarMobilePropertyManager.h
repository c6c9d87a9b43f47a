#pragma once

#include "kernel/container/QuellarSmartBank.h"
#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "ui/interfaces/PropertyManagerInterface.h"

namespace quellar {

class PropertyRecord;

// Named properties with values and listeners, in name order. Set values reach the listeners at
// once; posted ones wait for FlushTo. Takes no lock of its own: the bank and the listener arrays
// lock each single step, and callers sharing a manager between threads serialise themselves.
class QuellarMobilePropertyManager final
    : public LockableObjectBase
    , public PropertyManagerInterface
    , public ClassInfoView<"QuellarMobilePropertyManager", PropertyManagerInterface::kId> {
public:
    QuellarMobilePropertyManager();

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    ResultCode Subscribe(PropertyListenerInterface* listener, QuellarUString* name) override;
    ResultCode Unsubscribe(PropertyListenerInterface* listener, QuellarUString* name) override;
    QuellarPtr<>& GetProperty(QuellarPtr<>& out, InterfaceView* requester, QuellarUString* name) override;
    ResultCode SetProperty(InterfaceView* sender, QuellarUString* name, InterfaceView* value) override;
    ResultCode PostProperty(InterfaceView* sender, QuellarUString* name, InterfaceView* value) override;
    QuellarPtr<XMLTagInterface>& SaveXML(QuellarPtr<XMLTagInterface>& out) override;
    ResultCode LoadXML(XMLTagInterface* element, intptr_t acceptUndeclared) override;
    ResultCode FlushTo(PropertyHostInterface* host) override;
    int32_t Has(QuellarUString* name) override;
    ResultCode NotifyAll() override;
    ResultCode Declare(QuellarUString* name, InterfaceView* value) override;
    int32_t IsNotLocal(InterfaceView* requester, QuellarUString* name) override;
    ResultCode Clear(intptr_t unused) override;
    QuellarPtr<EnumeratorInterface>& GetAll(QuellarPtr<EnumeratorInterface>& out) override;
    QuellarPtr<PropertyManagerInterface>& Clone(QuellarPtr<PropertyManagerInterface>& out) override;

private:
    QuellarPtr<PropertyRecord> Find(QuellarUString* name);
    // The record of name after storing value in it, made (declared) when missing; null when out
    // of memory.
    QuellarPtr<PropertyRecord> Store(QuellarUString* name, InterfaceView* value);
    // Tells the listeners of every declared record (pending ones only when onlyPending) and
    // clears every pending flag: the first negative listener result, else the last one.
    ResultCode DeliverLocally(bool onlyPending);

    const QuellarPtr<BankInterface> records_;
    uint8_t postsDelivered_ = 0;
    // A record may be pending: set by a post, cleared by a pass that delivers them all.
    bool postsPending_ = false;
};

} // namespace quellar
