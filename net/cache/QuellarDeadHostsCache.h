#pragma once

#include "kernel/arith/Ticks.h"
#include "kernel/clock/DateTimeInterface.h"
#include "kernel/container/QuellarSmartBank.h"
#include "kernel/meter/ThroughputMeter.h"
#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "kernel/thread/IdleHandler.h"
#include "net/interfaces/BanEventSinkInterface.h"
#include "net/interfaces/DeadHostsCacheInterface.h"
#include "net/interfaces/SocketInterface.h"
#include "services/xml/XMLInterfaces.h"

#include <memory>
#include <vector>

namespace quellar {


// The process's memory of failed peers and of the connections each accepted peer holds. Bans of
// failed peers run on the wall clock, connection counts, per-host bans and the garbage of refused
// sockets on the kernel clock. Its idle handler sweeps the garbage and forgets idle hosts.
class QuellarDeadHostsCache final
    : public LockableObjectBase
    , public DeadHostsCacheInterface
    , public IdleHandlerInterface
    , public ClassInfoView<"QuellarDeadHostsCache", DeadHostsCacheInterface::kId, 1> {
public:
    static constexpr InterfaceId kIdleHandlerId = 11;
    static constexpr int64_t kDefaultBanMs = 10'000;
    // A host record without connections is forgotten this long after its last one (60 s).
    static constexpr Ticks kIdleHostTime = 600'000'000;
    // A refused socket is dropped this long after it was kept (600 s).
    static constexpr Ticks kGarbageLifetime = 6'000'000'000;
    static constexpr int32_t kDrainChunk = 256;
    // What one sweep reads at most from one refused socket, so that a peer that keeps sending
    // cannot hold the housekeeping of every other object.
    static constexpr int32_t kDrainPerSweep = 64 * 1024;

    QuellarDeadHostsCache();
    ~QuellarDeadHostsCache() override;

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    ResultCode ReportFailure(const char16_t* host, int32_t port, int32_t udp, int32_t ms) override;
    ResultCode Forgive(const char16_t* host, int32_t port, int32_t udp) override;
    int32_t IsAllowed(const char16_t* host, int32_t port, int32_t udp) override;
    ResultCode SetDefaultBan(int32_t ms) override;
    ResultCode AddWhite(const char16_t* host) override;
    ResultCode RemoveWhite(const char16_t* host) override;
    ResultCode SetLimits(int32_t perHost, int32_t perMinute, uint32_t banLow, int32_t banHigh) override;
    ResultCode RegisterConnection(const char16_t* host) override;
    ResultCode ReleaseConnection(const char16_t* host) override;
    ResultCode AddGarbage(const char16_t* host, SocketInterface* socket) override;
    ResultCode WriteStatistics(XMLTagInterface* element, int32_t mode) override;

    // The sweep.
    int32_t OnIdle() override;

    // Ban entries held, ended ones included until they are looked at.
    int32_t BanCount();

private:
    struct HostRecord {
        QuellarPtr<QuellarUString> host;
        int32_t open = 0;
        Ticks banEnd = -1; // negative: no ban
        Ticks lastConnection = 0;
        bool white = false;
        ThroughputMeter connections;
    };
    struct GarbageRecord {
        QuellarPtr<SocketInterface> socket;
        Ticks added;
    };

    Ticks Now() const;
    WallClockMs WallNow() const;
    HostRecord* FindHost(const char16_t* host) const;
    bool IsWhite(const char16_t* host) const;
    // Connections per minute from the record's meter.
    static int32_t PerMinute(const HostRecord& record);
    ResultCode ReleaseConnectionLocked(const char16_t* host);
    // Fills an element with a host's attributes.
    void WriteHost(XMLTagInterface* element, const HostRecord& record, Ticks now) const;
    // Whether the key's ban runs; an ended one is removed when `forget` is set.
    bool IsBanned(const QuellarPtr<QuellarUString>& key, WallClockMs now, bool forget);

    // Key text -> QuellarInt64 ban end in wall-clock ms.
    QuellarPtr<BankInterface> bans_;
    int64_t defaultBanMs_ = kDefaultBanMs;
    // Host text -> the same text.
    QuellarPtr<BankInterface> white_;
    std::vector<std::unique_ptr<HostRecord>> hosts_;
    std::vector<GarbageRecord> garbage_;
    int32_t perHostLimit_ = -1;
    int32_t perMinuteLimit_ = -1;
    Ticks banLength_ = -1;
    int32_t totalOpen_ = 0;
    // Both set once at creation.
    const QuellarPtr<BanEventSinkInterface> eventSink_;
    const QuellarPtr<SystemDateTimeInterface> dateTime_;
};

} // namespace quellar
