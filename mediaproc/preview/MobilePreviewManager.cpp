/*
 * Keeps the preview items and carries their pictures from the playback side to the thread that
 * handles the event. A renderer notes its item in notifier_, which sends event 440 to the target;
 * the event comes back to HandleEvent, and Present takes the noted items and has each one set its
 * property. Items hold a plain pointer to notifier_, a member of the manager, so they must be
 * detached before the manager goes.
 */
#include "mediaproc/preview/MobilePreviewManager.h"

#include "kernel/arith/Ticks.h"
#include "kernel/services/Create.h"
#include "kernel/thread/ReleaseLater.h"
#include "mediaproc/preview/MobilePreviewItem.h"

#include <vector>

namespace quellar {

namespace {

// Only this manager makes items, and every item it announces is one of them.
MobilePreviewItem* ItemOf(InterfaceView* view)
{
    // Goes down in two steps because the item has two InterfaceView bases and a direct cast would
    // be ambiguous. Null stays null throughout.
    InterfaceView* item = view ? view->QueryInterface(MobilePreviewItemInterface::kId) : nullptr;
    return static_cast<MobilePreviewItem*>(static_cast<MobilePreviewItemInterface*>(item));
}

} // namespace

MobilePreviewManager::MobilePreviewManager()
    : MobilePreviewManagerInterface(ownRefBlock())
    , ClassInfoView(ownRefBlock())
    , items_(Create<BankInterface>())
{
}

MobilePreviewManager::~MobilePreviewManager()
{
    // References are collected first, so the items outlive the clearing of the bank and are
    // stopped afterwards.
    std::vector<QuellarPtr<MobilePreviewItemInterface>> items;
    if (items_) {
        QuellarPtr<EnumeratorInterface> values;
        items_->EnumerateValues(values, 1);
        while (values && values->MoveNext()) {
            InterfaceView* current = nullptr;
            values->Current(current);
            items.emplace_back(QueryAs<MobilePreviewItemInterface>(current));
        }
        items_->Clear();
    }
    for (const auto& item : items) {
        if (item) {
            item->Stop();
            // Somebody else may still hold the item and start it again, and its renderer must then
            // not reach the destroyed notifier.
            ItemOf(item.get())->DetachNotifier();
        }
    }
    // The pending list holds references to items too; they are let go here.
    notifier_.TakePending();
}

InterfaceView* MobilePreviewManager::QueryInterface(InterfaceId id)
{
    switch (id) {
    case kAnyInterfaceId:
    case EventSinkInterface::kId:
    case MobilePreviewManagerInterface::kId:
        return static_cast<MobilePreviewManagerInterface*>(this);
    default:
        return AnswerClassInfo(id);
    }
}

ResultCode MobilePreviewManager::HandleEvent(InterfaceView* event)
{
    // The event only says that something is waiting; which items have pictures comes from the
    // notifier's list.
    if (!event || !event->QueryInterface(440))
        return kNotHandled;
    Present();
    return kHandled;
}

void MobilePreviewManager::Present()
{
    // Taking the list also permits the next event, so a picture that arrives during the loop can
    // be announced again.
    std::vector<QuellarPtr<>> presentList = notifier_.TakePending();
    for (const QuellarPtr<>& view : presentList) {
        if (MobilePreviewItem* item = ItemOf(view.get()))
            item->Present();
    }
    // The event may arrive on a playback thread, and an item removed meanwhile would stop that
    // thread's own chain when its last reference went here.
    for (QuellarPtr<>& view : presentList)
        ReleaseLater(std::move(view));
}

ResultCode MobilePreviewManager::SetEventTarget(EventSinkInterface* target)
{
    notifier_.SetTarget(target);
    return Result::Ok;
}

ResultCode MobilePreviewManager::SetInterval(int32_t milliseconds)
{
    notifier_.SetInterval(Ticks(milliseconds) * kTicksPerMs);
    return Result::Ok;
}

QuellarPtr<MobilePreviewItemInterface>& MobilePreviewManager::CreateItem(QuellarPtr<MobilePreviewItemInterface>& out)
{
    out = QuellarPtr<MobilePreviewItemInterface>(new MobilePreviewItem(&notifier_));
    ObjectLock guard(lock());
    // The item is both key and value, so RemoveItem needs nothing but the pointer. If it cannot be
    // stored, the caller gets null and the new item is released.
    if (!items_ || items_->Set(out.get(), out.get()) < 0)
        out = nullptr;
    return out;
}

ResultCode MobilePreviewManager::RemoveItem(MobilePreviewItemInterface* item)
{
    if (!item)
        return Result::Ok;
    // Keeps the item alive when the bank held the last reference. Declared before the guard, it is
    // released after the lock, so a final destruction does not run under it.
    QuellarPtr<MobilePreviewItemInterface> kept(item);
    item->Stop();
    ItemOf(item)->DetachNotifier();
    ObjectLock guard(lock());
    if (items_)
        items_->Remove(item);
    return Result::Ok;
}

} // namespace quellar
