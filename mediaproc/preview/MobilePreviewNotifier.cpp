/*
 * Collects items with new pictures and limits how often the target is told. Notify adds to the
 * list and may send one event; TakePending empties the list and allows the next. Both run under
 * lock_, so they may come from different threads.
 */
#include "mediaproc/preview/MobilePreviewNotifier.h"
#include "kernel/services/Create.h"
#include "kernel/services/QuellarServices.h"
#include "media/stage/OutputPath.h"

#include <algorithm>

namespace quellar {

MobilePreviewNotifier::MobilePreviewNotifier()
    : eventFactory_(Create<MediaEventFactoryInterface>())
{
}

void MobilePreviewNotifier::SetTarget(EventSinkInterface* target)
{
    ReplaceLocked(lock_, target_, QuellarPtr<EventSinkInterface>(target));
}

void MobilePreviewNotifier::SetInterval(Ticks interval)
{
    ScopedLock<QuellarLock> guard(lock_);
    interval_ = interval;
}

void MobilePreviewNotifier::Notify(InterfaceView* item)
{
    QuellarPtr<EventSinkInterface> target;
    MediaEventFactoryInterface::EventPtr event;
    {
        ScopedLock<QuellarLock> guard(lock_);
        // An item is listed once however many pictures it gets, and stays listed when no event
        // goes out below.
        if (std::none_of(pending_.begin(), pending_.end(), [item](const QuellarPtr<>& p) { return p.get() == item; }))
            pending_.emplace_back(item);
        const Ticks now = ProcessServices()->GetTime();
        const Ticks since = now - lastPost_;
        // The distance is taken without its sign: with the last post at 5000, the clock set back
        // to 3000 and an interval of 100, 2000 exceeds 100 and the event goes out instead of
        // waiting for the clock to catch up.
        if (posted_ || !target_ || !eventFactory_ || (everPosted_ && (since < 0 ? -since : since) <= interval_))
            return;
        lastPost_ = now;
        everPosted_ = true;
        posted_ = true;
        target = target_;
        eventFactory_->Event440(event);
    }
    if (event)
        target->HandleEvent(event.get());
}

std::vector<QuellarPtr<>> MobilePreviewNotifier::TakePending()
{
    std::vector<QuellarPtr<>> taken;
    ScopedLock<QuellarLock> guard(lock_);
    taken.swap(pending_);
    posted_ = false;
    return taken;
}

} // namespace quellar
