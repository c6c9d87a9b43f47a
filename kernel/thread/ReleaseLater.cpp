#include "kernel/thread/ReleaseLater.h"

#include "kernel/services/QuellarServices.h"
#include "kernel/thread/GarbageCollector.h"

namespace quellar {

bool ReleaseLater(QuellarPtr<>&& object)
{
    if (!object)
        return true;
    QuellarServices* services = ProcessServices();
    QuellarPtr<GarbageCollector> collector = services ? services->Collector() : nullptr;
    // One step rather than Register, drop and Unregister: a collection running in between would
    // take the registration away and let the object die before it is queued.
    return collector && collector->HandOver(object) == Result::Ok;
}

} // namespace quellar
