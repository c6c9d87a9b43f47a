/*
 * Delivers numbered notifications to the listeners subscribed to each id and passes posted events
 * to one handler. ids_ and lists_ run in parallel, and ListenersLocked searches them for the list
 * of an id. The methods share one pattern: read or change the lists under the lock, keep
 * references to whatever must be called, then call it after unlocking. The notifier hears when an
 * id gets its first listener and when it loses its last, so it can follow which ids are in use.
 */
#include "ui/controls/ControlServices.h"

#include "kernel/services/Create.h"

#include <cstring>
#include <utility>
#include <vector>

namespace quellar {

ControlServices::ControlServices()
    : ControlServicesInterface(ownRefBlock())
    , ClassInfoView(ownRefBlock())
    , lists_(Create<QuellarSmartArray>())
{
}

InterfaceView* ControlServices::QueryInterface(InterfaceId id)
{
    if (id == ControlServicesInterface::kId || id == EventSinkInterface::kId || id == kAnyInterfaceId)
        return static_cast<ControlServicesInterface*>(this);
    return AnswerClassInfo(id);
}

int32_t ControlServices::IdCount() const
{
    return ids_.size() / static_cast<int32_t>(sizeof(int32_t));
}

int32_t ControlServices::IdAt(int32_t index) const
{
    // The ids are packed in a block of bytes, so the value is copied out instead of being read
    // through a cast pointer. The index is not checked; callers stay below IdCount.
    int32_t id = 0;
    std::memcpy(&id, ids_.data() + index * sizeof(int32_t), sizeof id);
    return id;
}

// The caller must hold the lock, since ids_ and lists_ have to match during the search. If id 5
// was subscribed first and id 9 second, the listeners of 9 are element 1 of lists_.
QuellarPtr<QuellarSmartArray> ControlServices::ListenersLocked(int32_t id)
{
    for (int32_t index = 0; lists_ && index < IdCount(); ++index) {
        if (IdAt(index) == id) {
            QuellarPtr<> list;
            lists_->GetAt(list, index);
            return QueryAs<QuellarSmartArray>(list);
        }
    }
    return {};
}

ResultCode ControlServices::HandleEvent(InterfaceView* event)
{
    QuellarPtr<EventSinkInterface> handler;
    {
        // The reference taken here keeps the handler alive through the call even if SetHandler
        // replaces it meanwhile.
        ObjectLock guard(lock());
        handler = handler_;
    }
    // Outside the lock: a posting thread never waits for more than a notification in progress.
    return handler ? handler->HandleEvent(event) : Result::Failed;
}

void ControlServices::SetNotifier(ControlNotifierInterface* notifier)
{
    // The one replaced is released after unlocking.
    QuellarPtr<ControlNotifierInterface> previous(notifier);
    // Declared after previous and therefore destroyed before it: the lock is gone by the time the
    // old notifier is released. Swapping the two declarations would run its release under the
    // lock.
    ObjectLock guard(lock());
    std::swap(previous, notifier_);
}

void ControlServices::SetHandler(EventSinkInterface* handler)
{
    QuellarPtr<EventSinkInterface> previous(handler);
    // The same order of declarations as in SetNotifier, for the same reason.
    ObjectLock guard(lock());
    std::swap(previous, handler_);
}

// The notifier and the listeners are called after unlocking: they may take locks of their own
// under which others subscribe.
void ControlServices::Subscribe(ControlNotifyInterface* listener, int32_t id)
{
    if (!listener || !lists_)
        return;
    QuellarPtr<ControlNotifierInterface> first;
    {
        ObjectLock guard(lock());
        QuellarPtr<QuellarSmartArray> listeners = ListenersLocked(id);
        if (!listeners) {
            listeners = Create<QuellarSmartArray>();
            if (!listeners || !ids_.Append(&id, sizeof id))
                return;
            // The id is already appended at this point. If the list cannot be added, the id is
            // taken off again, otherwise each later id would be paired with the wrong list.
            if (lists_->Add(listeners.get()) < 0) {
                ids_.Resize(ids_.size() - static_cast<int32_t>(sizeof id));
                return;
            }
        }
        // Counted before the removal below, so a sole listener that subscribes again does not look
        // like a first one. Emptied lists stay in place, so an id whose listeners all left reports
        // a first listener again when somebody returns.
        const int32_t before = listeners->Count();
        // A repeated subscription moves the listener to the end; the array keeps it alive
        // meanwhile through this caller's own reference.
        listeners->RemoveAll(listener, nullptr);
        listeners->Add(listener);
        if (before == 0)
            first = notifier_;
    }
    if (first)
        first->OnFirstListener(id);
}

void ControlServices::Unsubscribe(ControlNotifyInterface* listener, int32_t id)
{
    // The listener may lose its last reference here: drop it after unlocking.
    const QuellarPtr<> keep(listener);
    QuellarPtr<ControlNotifierInterface> last;
    {
        ObjectLock guard(lock());
        const QuellarPtr<QuellarSmartArray> listeners = ListenersLocked(id);
        // Leaving early for an unknown listener also keeps OnNoListener from being repeated for a
        // list that was already empty.
        if (!listeners || listeners->IndexOf(listener, nullptr) < 0)
            return;
        listeners->RemoveAll(listener, nullptr);
        if (listeners->Count() == 0)
            last = notifier_;
    }
    if (last)
        last->OnNoListener(id);
}

// Returns 0 when the listener is subscribed and 1 when it is not, so the result must not be read
// as a boolean.
int32_t ControlServices::CheckSubscription(ControlNotifyInterface* listener, int32_t id)
{
    ObjectLock guard(lock());
    const QuellarPtr<QuellarSmartArray> listeners = ListenersLocked(id);
    return listeners && listeners->IndexOf(listener, nullptr) >= 0 ? 0 : 1;
}

void ControlServices::UnsubscribeAll()
{
    // The emptied listeners are released after unlocking.
    std::vector<QuellarPtr<>> removed;
    std::vector<int32_t> emptied;
    QuellarPtr<ControlNotifierInterface> notifier;
    {
        ObjectLock guard(lock());
        notifier = notifier_;
        for (int32_t index = 0; lists_ && index < IdCount(); ++index) {
            QuellarPtr<> stored;
            const auto listeners = QueryAs<QuellarSmartArray>(lists_->GetAt(stored, index));
            if (!listeners || listeners->Count() == 0)
                continue;
            // The clone takes over the references before Clear drops them, so no listener is
            // destroyed while the lock is held. The emptied list keeps its place in lists_, and
            // with it the pairing with ids_.
            QuellarPtr<> copy;
            listeners->Clone(copy, 1);
            removed.push_back(std::move(copy));
            listeners->Clear();
            emptied.push_back(IdAt(index));
        }
    }
    // Only ids that had listeners are reported, each once; the notifier was copied under the same
    // lock as the lists were emptied.
    for (const int32_t id : emptied) {
        if (notifier)
            notifier->OnNoListener(id);
    }
}

// Works on a snapshot that holds a reference to each listener. One that is unsubscribed during the
// round is still called in it, and one that subscribes during the round waits for the next Notify.
void ControlServices::Notify(int32_t id)
{
    std::vector<QuellarPtr<>> called;
    {
        ObjectLock guard(lock());
        const QuellarPtr<QuellarSmartArray> listeners = ListenersLocked(id);
        QuellarPtr<EnumeratorInterface> pass;
        if (!listeners || !listeners->GetEnumerator(pass, 1))
            return;
        while (pass->MoveNext() == 1) {
            InterfaceView* listener = nullptr;
            pass->Current(listener);
            if (listener)
                called.emplace_back(listener);
        }
    }
    // Subscribe is what fills these lists, and it takes nothing but ControlNotifyInterface
    // pointers, which makes the cast valid.
    for (const QuellarPtr<>& listener : called)
        static_cast<ControlNotifyInterface*>(listener.get())->Notify(id);
}

void ControlServices::CopySubscriptionsFrom(ControlServicesInterface* other)
{
    // Only this class's lists can be read; another implementation of the id has nothing to copy.
    auto* info = other ? static_cast<ClassInfoInterface*>(other->QueryInterface(ClassInfoInterface::kId)) : nullptr;
    if (!info || info->GetClassName() != kClassName)
        return;
    auto* source = static_cast<ControlServices*>(other);
    if (source == this)
        return;
    // Pairs are taken under the source's lock and subscribed here under this one, never both.
    std::vector<std::pair<QuellarPtr<>, int32_t>> pairs;
    {
        ObjectLock guard(source->lock());
        for (int32_t index = 0; source->lists_ && index < source->IdCount(); ++index) {
            QuellarPtr<> stored;
            const auto listeners = QueryAs<QuellarSmartArray>(source->lists_->GetAt(stored, index));
            for (int32_t at = 0; listeners && at < listeners->Count(); ++at) {
                QuellarPtr<> listener;
                listeners->GetAt(listener, at);
                pairs.emplace_back(std::move(listener), source->IdAt(index));
            }
        }
    }
    // Going through Subscribe merges listeners already present here and tells this object's
    // notifier about ids that become used. The source keeps its subscriptions.
    for (const auto& [listener, id] : pairs)
        Subscribe(static_cast<ControlNotifyInterface*>(listener.get()), id);
}

} // namespace quellar
