#pragma once

#include "kernel/arith/Ticks.h"
#include "kernel/event/EventSink.h"
#include "kernel/lock/QuellarLock.h"
#include "kernel/object/ObjectBase.h"
#include "media/events/MediaEventInterfaces.h"

#include <vector>

namespace quellar {

// Tells the user-interface thread that preview pictures are waiting: one shared event 440 at a
// time, at most one per interval, with every item that got a picture meanwhile kept in a list
// that the event's handler takes.
class MobilePreviewNotifier {
public:
    MobilePreviewNotifier();

    void SetTarget(EventSinkInterface* target);
    void SetInterval(Ticks interval);

    // Notes an item with a new picture and posts event 440 when none is outstanding and the last
    // one is more than the interval ago. The event goes out after the lock is released, so a
    // target that handles it at once may take the pending items.
    void Notify(InterfaceView* item);
    // The items noted since the last call; the next picture may post a new event.
    std::vector<QuellarPtr<>> TakePending();

private:
    QuellarLock lock_;
    QuellarPtr<EventSinkInterface> target_;
    QuellarPtr<MediaEventFactoryInterface> eventFactory_;
    std::vector<QuellarPtr<>> pending_;
    bool posted_ = false;
    // The kernel clock starts near 0, so the first picture would otherwise wait for an interval
    // to pass since the start, and be lost when no other follows.
    bool everPosted_ = false;
    Ticks lastPost_ = 0;
    Ticks interval_ = 0;
};

} // namespace quellar
