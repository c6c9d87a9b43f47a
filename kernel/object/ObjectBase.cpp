/*
 * Holds the services pointer in one atomic; the release store and acquire load let readers see a
 * fully built object.
 */
#include "kernel/object/ObjectBase.h"

#include <atomic>

namespace quellar {

namespace {
std::atomic<QuellarServices*> g_processServices{nullptr};
}

QuellarServices* ProcessServices()
{
    return g_processServices.load(std::memory_order_acquire);
}

void SetProcessServices(QuellarServices* services)
{
    g_processServices.store(services, std::memory_order_release);
}

} // namespace quellar
