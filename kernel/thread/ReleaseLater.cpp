#include "kernel/thread/ReleaseLater.h"

#include "kernel/services/QuellarServices.h"
#include "kernel/thread/GarbageCollector.h"

namespace quellar {

bool ReleaseLater(QuellarPtr<>&& object)
{
    InterfaceView* view = object.get();
    if (!view)
        return true;
    QuellarServices* services = ProcessServices();
    QuellarPtr<GarbageCollector> collector = services ? services->Collector() : nullptr;
    // Registered first, so the collector's reference keeps the object alive across the drop.
    if (!collector || collector->Register(view) != Result::Ok)
        return false;
    object = nullptr;
    collector->Unregister(view);
    return true;
}

} // namespace quellar
