/*
 * Keeps a record for a host from its first reported failure until its next success, with one mutex
 * over the map and the catalogue count. ReportFailure creates or advances the record,
 * ReportSuccess removes it, and MayRequest and IsDown look it up without creating one.
 * ServiceHealth gives callers access to the shared instance.
 */
#include "tvclient/service/ServiceHostHealth.h"

#include "kernel/services/Create.h"
#include "kernel/value/QuellarRandom.h"

namespace quellar {

bool ServiceHostHealth::MayRequest(const std::u16string& host, int64_t nowMs)
{
    std::lock_guard guard(mutex_);
    const auto found = hosts_.find(host);
    return found == hosts_.end() || !found->second.backoff.IsWaiting(nowMs);
}

int64_t ServiceHostHealth::ReportFailure(const std::u16string& host, int64_t nowMs, bool down)
{
    // Drawn before the lock: the generator is a shared instance with a lock of its own.
    int32_t draw = 0;
    if (const auto random = Create<QuellarRandom>())
        draw = random->Next();
    std::lock_guard guard(mutex_);
    HostState& state = hosts_[host];
    state.down = down;
    return state.backoff.Fail(nowMs, draw);
}

void ServiceHostHealth::ReportSuccess(const std::u16string& host)
{
    std::lock_guard guard(mutex_);
    // Dropping the record clears the pause and the down mark together, so the next failure starts
    // again from the shortest pause.
    hosts_.erase(host);
}

bool ServiceHostHealth::IsDown(const std::u16string& host)
{
    std::lock_guard guard(mutex_);
    const auto found = hosts_.find(host);
    return found != hosts_.end() && found->second.down;
}

void ServiceHostHealth::ReportCatalogue()
{
    std::lock_guard guard(mutex_);
    ++catalogues_;
}

int64_t ServiceHostHealth::CataloguesDelivered()
{
    std::lock_guard guard(mutex_);
    return catalogues_;
}

ServiceHealth::ServiceHealth()
    : owner_(Create<TVClassInterface>())
{
    // `health_` stays null when the object cannot be created or does not answer this interface, so
    // callers test the ServiceHealth before using its arrow.
    if (InterfaceView* holder = owner_ ? owner_->QueryInterface(HostHealthHolderInterface::kId) : nullptr)
        health_ = &static_cast<HostHealthHolderInterface*>(holder)->HostHealth();
}

} // namespace quellar
