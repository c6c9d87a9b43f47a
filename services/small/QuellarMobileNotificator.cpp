/*
 * Passes notifications on to listeners subscribed by integer code: a bank maps each code to an
 * array of listeners, made at the first Subscribe and removed once Unsubscribe empties it. The
 * lock covers the bank, its arrays and the shared look-up key, but Notify leaves it before calling
 * listeners, so they may call back into this object.
 */
#include "services/small/QuellarMobileNotificator.h"

#include "kernel/container/QuellarSmartArray.h"
#include "kernel/services/Create.h"

namespace quellar {

namespace {

constexpr InterfaceId kIntComparatorId = 685;

QuellarPtr<BankInterface> MakeBank()
{
    auto bank = Create<BankInterface>();
    if (const auto comparator = Create<ComparatorInterface>(kIntComparatorId); bank && comparator)
        bank->SetKeyComparator(comparator.get());
    return bank;
}

} // namespace

QuellarMobileNotificator::QuellarMobileNotificator()
    : NotificatorInterface(ownRefBlock())
    , ClassInfoView(ownRefBlock())
    , key_(Create<QuellarInt>())
    , listeners_(MakeBank())
{
}

InterfaceView* QuellarMobileNotificator::QueryInterface(InterfaceId id)
{
    if (id == NotificatorInterface::kId || id == kAnyInterfaceId)
        return static_cast<NotificatorInterface*>(this);
    return AnswerClassInfo(id);
}

// Writes the code into the shared key_, so it must be called under the lock; Unsubscribe relies on
// key_ still holding that code. Gives null when the code has no array.
QuellarPtr<QuellarSmartArray> QuellarMobileNotificator::ListenersLocked(int32_t code)
{
    if (!key_ || !listeners_)
        return {};
    key_->Set(code);
    QuellarPtr<> found;
    listeners_->Get(found, key_.get());
    return QueryAs<QuellarSmartArray>(found);
}

ResultCode QuellarMobileNotificator::Notify(int32_t code, uint32_t param)
{
    QuellarPtr<EnumeratorInterface> pass;
    {
        ObjectLock guard(lock());
        if (const auto listeners = ListenersLocked(code))
            listeners->GetEnumerator(pass, 0);
    }
    // The enumerator keeps the contents of this moment: listeners may (un)subscribe meanwhile.
    while (pass && pass->MoveNext() == 1) {
        InterfaceView* entry = nullptr;
        pass->Current(entry);
        if (entry)
            static_cast<NotificationListener*>(entry)->OnNotification(code, param);
    }
    return Result::Ok;
}

ResultCode QuellarMobileNotificator::Subscribe(int32_t code, NotificationListener* listener)
{
    ObjectLock guard(lock());
    QuellarPtr<QuellarSmartArray> listeners = ListenersLocked(code);
    if (!listeners) {
        listeners = Create<QuellarSmartArray>();
        // The entry needs a key of its own, because each look-up rewrites key_.
        const auto key = Create<QuellarInt>();
        if (!listeners || !key)
            return Result::Ok;
        key->Set(code);
        listeners_->Set(key.get(), listeners.get());
    }
    listeners->Add(listener);
    return Result::Ok;
}

ResultCode QuellarMobileNotificator::Unsubscribe(int32_t code, NotificationListener* listener)
{
    // Listeners removed here may hold their last reference in the array: release after unlocking.
    QuellarPtr<> previous;
    // Outlives the lock's scope as well: once the emptied array leaves the bank, this may be its
    // last reference.
    QuellarPtr<QuellarSmartArray> listeners;
    {
        ObjectLock guard(lock());
        listeners = ListenersLocked(code);
        if (!listeners)
            return Result::Ok;
        // The copy must come before RemoveAll, or it would no longer hold the removed listeners.
        listeners->Clone(previous, 0);
        listeners->RemoveAll(listener, nullptr);
        if (listeners->Count() == 0)
            listeners_->Remove(key_.get());
    }
    return Result::Ok;
}

} // namespace quellar
