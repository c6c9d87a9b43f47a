/*
 * Shares one data connection among the users in the process. A ConnectionHold forwards its calls
 * to the keeper and passes itself along, so that Connect can enter it in clients_ and Release can
 * take it off again. OnIdle drops the connector once that list is empty and enough time has passed
 * since lastActivity_. The list, the connector, the time and the failure flag are read and changed
 * under the object lock.
 */
#include "net/keeper/MainInetConnector.h"

#include "kernel/services/Create.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <new>

namespace quellar {

MainInetConnector::MainInetConnector()
    : ConnectionKeeperInterface(ownRefBlock())
    , IdleHandlerInterface(ownRefBlock())
    , ClassInfoView(ownRefBlock())
{
    if (services())
        services()->RegisterIdleHandler(static_cast<IdleHandlerInterface*>(this));
}

MainInetConnector::~MainInetConnector()
{
    if (services())
        services()->UnregisterIdleHandler(static_cast<IdleHandlerInterface*>(this));
}

InterfaceView* MainInetConnector::QueryInterface(InterfaceId id)
{
    switch (id) {
    case ConnectionKeeperInterface::kId:
    case kAnyInterfaceId:
        return static_cast<ConnectionKeeperInterface*>(this);
    case kIdleHandlerId:
        return static_cast<IdleHandlerInterface*>(this);
    default:
        return AnswerClassInfo(id);
    }
}

Ticks MainInetConnector::Now() const
{
    return services() ? services()->GetTime() : 0;
}

QuellarPtr<ConnectionHoldInterface>& MainInetConnector::Acquire(QuellarPtr<ConnectionHoldInterface>& out)
{
    out = QuellarPtr<ConnectionHoldInterface>(new (std::nothrow) ConnectionHold(this));
    return out;
}

void MainInetConnector::RemoveLocked(ConnectionHold* hold)
{
    // Does nothing for a hold that is not listed, so an explicit Release followed by the one in
    // the hold's destructor is harmless.
    clients_.erase(std::remove(clients_.begin(), clients_.end(), hold), clients_.end());
}

ResultCode MainInetConnector::Status()
{
    ObjectLock guard(lock());
    // Asking for the status counts as activity too and puts off the idle release.
    lastActivity_ = Now();
    return connector_ ? connector_->Check() : Result::Failed;
}

ResultCode MainInetConnector::Connect(ConnectionHold* hold, int32_t timeoutMs, const char16_t* probeUrl)
{
    // Replaced connectors die after the lock is let go.
    std::vector<QuellarPtr<InetConnectorInterface>> replaced;
    // Held for the whole call, so that concurrent users wait for one outcome.
    ObjectLock guard(lock());
    // Both conditions are needed: once OnIdle has dropped the failed connector, failed_ alone no
    // longer blocks, and the next call tries again.
    if (connector_ && failed_)
        return Result::Failed;
    // A hold is listed once however often it connects, so a single Release is enough to take it
    // off.
    if (std::find(clients_.begin(), clients_.end(), hold) == clients_.end())
        clients_.push_back(hold);
    const ResultCode status = connector_ ? connector_->Check() : Result::Failed;
    lastActivity_ = Now();
    ResultCode result = Result::Ok;
    if (status < 0) {
        result = Result::Failed;
        for (int32_t attempt = 0; attempt < kAttempts; ++attempt) {
            if (connector_) {
                connector_->Release();
                replaced.push_back(std::move(connector_));
            }
            CreateInstance(connector_);
            // Without a connector the attempt counts as failed, because `result` still holds the
            // earlier failure.
            if (!connector_)
                continue;
            result = connector_->Connect(timeoutMs, probeUrl);
            if (result >= 0)
                break;
        }
    }
    lastActivity_ = Now();
    failed_ = result < 0;
    if (result < 0)
        RemoveLocked(hold);
    return result;
}

ResultCode MainInetConnector::Release(ConnectionHold* hold)
{
    ObjectLock guard(lock());
    RemoveLocked(hold);
    lastActivity_ = Now();
    return Result::Ok;
}

int32_t MainInetConnector::OnIdle()
{
    // Declared before the guard, so the connector is destroyed after the lock has been let go.
    QuellarPtr<InetConnectorInterface> dropped;
    ObjectLock guard(lock());
    if (!clients_.empty() || !connector_)
        return Result::Ok;
    // The absolute value copes with a clock that was set back.
    const int64_t elapsedMs = std::min<int64_t>(std::llabs(Now() - lastActivity_) / kTicksPerMs,
        std::numeric_limits<int32_t>::max());
    if (elapsedMs > (failed_ ? kFailedReleaseMs : kIdleReleaseMs)) {
        connector_->Release();
        dropped = std::move(connector_);
    }
    return Result::Ok;
}

ConnectionHold::ConnectionHold(MainInetConnector* keeper)
    : ConnectionHoldInterface(ownRefBlock())
    , keeper_(static_cast<ConnectionKeeperInterface*>(keeper))
{
}

ConnectionHold::~ConnectionHold()
{
    // clients_ holds bare pointers; without this the list would keep a dead hold and OnIdle would
    // not see it empty.
    keeper()->Release(this);
}

InterfaceView* ConnectionHold::QueryInterface(InterfaceId id)
{
    if (id == ConnectionHoldInterface::kId || id == kAnyInterfaceId)
        return static_cast<ConnectionHoldInterface*>(this);
    return nullptr;
}

ResultCode ConnectionHold::Status()
{
    return keeper()->Status();
}

ResultCode ConnectionHold::Connect(int32_t timeoutMs, const char16_t* probeUrl)
{
    return keeper()->Connect(this, timeoutMs, probeUrl);
}

ResultCode ConnectionHold::Release()
{
    return keeper()->Release(this);
}

} // namespace quellar
