#include "kernel/arith/Stopwatch.h"

#include "kernel/object/ObjectBase.h"
#include "kernel/services/QuellarServices.h"

namespace quellar {

namespace {

Ticks KernelTime()
{
    QuellarServices* services = ProcessServices();
    return services ? services->GetTime() : 0;
}

} // namespace

void Stopwatch::Start()
{
    start_ = KernelTime();
}

Ticks Stopwatch::Elapsed(bool restart)
{
    const Ticks now = KernelTime();
    const Ticks elapsed = started() ? now - start_ : NoMediaTime;
    if (restart)
        start_ = now;
    return elapsed;
}

bool Stopwatch::Expired(Ticks timeout, bool restart)
{
    const Ticks now = KernelTime();
    // Either direction counts: a clock set back by more than the timeout also expires it.
    const bool expired = !started() || (now >= start_ ? now - start_ : start_ - now) >= timeout;
    if (expired && restart)
        start_ = now;
    return expired;
}

} // namespace quellar
