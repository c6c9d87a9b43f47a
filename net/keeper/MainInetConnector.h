#pragma once

#include "kernel/arith/Ticks.h"
#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "kernel/thread/IdleHandler.h"
#include "net/interfaces/ConnectionKeeperInterface.h"
#include "net/interfaces/InetConnectorInterface.h"

#include <vector>

namespace quellar {

class ConnectionHold;

// The process-wide keeper of the data connection. Network users take a hold and connect through
// it; the connection comes up once for all of them and goes down when nobody has held it for
// 30 s (5 s after a failed attempt, which also blocks new attempts until then).
class MainInetConnector final
    : public LockableObjectBase
    , public ConnectionKeeperInterface
    , public IdleHandlerInterface
    , public ClassInfoView<"MainInetConnector", ConnectionKeeperInterface::kId, 1> {
public:
    static constexpr InterfaceId kIdleHandlerId = 11;
    static constexpr int32_t kIdleReleaseMs = 30'000;
    static constexpr int32_t kFailedReleaseMs = 5'000;
    static constexpr int32_t kAttempts = 2;

    MainInetConnector();
    ~MainInetConnector() override;

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    QuellarPtr<ConnectionHoldInterface>& Acquire(QuellarPtr<ConnectionHoldInterface>& out) override;
    // The idle release.
    int32_t OnIdle() override;

    // The hold's operations.
    ResultCode Status();
    ResultCode Connect(ConnectionHold* hold, int32_t timeoutMs, const char16_t* probeUrl);
    ResultCode Release(ConnectionHold* hold);

private:
    Ticks Now() const;
    void RemoveLocked(ConnectionHold* hold);

    // Not counted references: a hold takes itself off when it dies.
    std::vector<ConnectionHold*> clients_;
    QuellarPtr<InetConnectorInterface> connector_;
    Ticks lastActivity_ = 0;
    bool failed_ = false;
};

// One user's hold on the connection; it keeps the keeper alive.
class ConnectionHold final
    : public ObjectBase
    , public ConnectionHoldInterface {
public:
    explicit ConnectionHold(MainInetConnector* keeper);
    ~ConnectionHold() override;

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    ResultCode Status() override;
    ResultCode Connect(int32_t timeoutMs, const char16_t* probeUrl) override;
    ResultCode Release() override;

private:
    MainInetConnector* keeper() const { return static_cast<MainInetConnector*>(keeper_.get()); }

    QuellarPtr<ConnectionKeeperInterface> keeper_;
};

} // namespace quellar
