#pragma once

#include "kernel/container/QuellarSmartArray.h"
#include "kernel/lock/QuellarLock.h"
#include "kernel/object/QuellarPtr.h"

#include <vector>

namespace quellar {

// The programme lists the main page's loader built off-screen and posted, until the user-interface
// thread takes their events. Such a list is a control tree of its own under a control-services
// object of its own, and both hold each other: the controls keep the services as their context,
// the services' subscriptions keep the controls, and rows made off-screen keep their container as
// host. Only taking the tree apart frees it, so whoever drops a list without showing it calls
// Discard, and the lists whose events never come back (the window closed first, the application
// ends) are discarded here.
//
// A record is {list, token, running index, services}.
class OffscreenLists {
public:
    enum Slot : int32_t { List = 0, Token = 1, Running = 2, Services = 3 };

    OffscreenLists() = default;
    ~OffscreenLists() { DiscardAll(); }
    OffscreenLists(const OffscreenLists&) = delete;
    OffscreenLists& operator=(const OffscreenLists&) = delete;

    // Any thread: the record is about to be posted.
    void Add(QuellarSmartArray* record);
    // The record's event arrived: whoever took it shows or discards its list.
    void Remove(InterfaceView* record);
    // Discards every list still on its way. Its event may still arrive: discarding twice is harmless.
    void DiscardAll();

    // Takes apart the list of a record that will not be shown: detached, without context, and its
    // services without subscriptions. Not for a list that was swapped into the skin.
    static void Discard(InterfaceView* record);
    // What a record holds at `slot`, or null.
    static QuellarPtr<> At(InterfaceView* record, Slot slot);

private:
    QuellarLock lock_;
    std::vector<QuellarPtr<QuellarSmartArray>> records_;
};

} // namespace quellar
