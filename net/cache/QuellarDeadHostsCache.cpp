/*
 * Keeps two separate records of network peers under one object lock. Failed peers go into a bank
 * of key texts with ban ends, written by ReportFailure and read by IsAllowed. Accepted peers get a
 * host record, in which RegisterConnection counts connections, applies the limits and may start a
 * ban of its own. Neither record consults the other, and the white list matters only to the
 * second. OnIdle, reached through the idle handler registered at construction, clears out refused
 * sockets and idle host records.
 */
#include "net/cache/QuellarDeadHostsCache.h"

#include "kernel/container/Comparators.h"
#include "kernel/services/Create.h"
#include "kernel/text/StringBuilder.h"
#include "kernel/text/StringFunctions.h"
#include "kernel/text/ToStringConverterInterface.h"
#include "kernel/value/BoxedValues.h"

#include <algorithm>
#include <cstdlib>
#include <new>

namespace quellar {

namespace {

// The connection meter's window: 10 s.
constexpr Ticks kConnectionWindow = 100'000'000;
constexpr InterfaceId kUStringComparatorId = 680;

// host, ":port" when the port is not 0, "(udp)" for UDP.
QuellarPtr<QuellarUString> MakeKey(const char16_t* host, int32_t port, int32_t udp)
{
    // Host "peer" with port 80 over UDP gives "peer:80(udp)". A null host with port 0 gives just
    // "(udp)", the key IsAllowed looks up for a ban on all UDP.
    QuellarUStringBuilder text;
    if (host)
        text.Insert(text.length(), host, -1);
    if (port != 0)
        text.AppendFormat(u":%i", port);
    if (udp)
        text.Insert(text.length(), u"(udp)", -1);
    QuellarPtr<QuellarUString> key;
    return text.ToUString(key);
}

QuellarPtr<QuellarUString> MakeText(const char16_t* text)
{
    QuellarPtr<QuellarUString> out;
    UString::FromText(out, text, -1);
    return out;
}

// Callers build a new string object for each lookup, so the bank is given a comparator for its
// keys. The result is null when the bank cannot be created, which is why the methods test bans_
// and white_ before use.
QuellarPtr<BankInterface> MakeTextBank()
{
    QuellarPtr<BankInterface> bank = Create<BankInterface>();
    const auto comparator = Create<ComparatorInterface>(kUStringComparatorId);
    if (bank && comparator)
        bank->SetKeyComparator(comparator.get());
    return bank;
}

} // namespace

QuellarDeadHostsCache::QuellarDeadHostsCache()
    : DeadHostsCacheInterface(ownRefBlock())
    , IdleHandlerInterface(ownRefBlock())
    , ClassInfoView(ownRefBlock())
    , bans_(MakeTextBank())
    , white_(MakeTextBank())
    , eventSink_(Create<BanEventSinkInterface>())
    , dateTime_(Create<SystemDateTimeInterface>())
{
    // Loopback starts out white, so the connection limits do not apply to it unless RemoveWhite
    // takes it off.
    if (white_) {
        const QuellarPtr<QuellarUString> loopback = MakeText(u"127.0.0.1");
        white_->Set(loopback.get(), loopback.get());
    }
    // Comes last, when the object is fully set up, because OnIdle may be called from here on. The
    // destructor withdraws the same interface pointer.
    if (services())
        services()->RegisterIdleHandler(static_cast<IdleHandlerInterface*>(this));
}

QuellarDeadHostsCache::~QuellarDeadHostsCache()
{
    if (services())
        services()->UnregisterIdleHandler(static_cast<IdleHandlerInterface*>(this));
}

InterfaceView* QuellarDeadHostsCache::QueryInterface(InterfaceId id)
{
    switch (id) {
    case DeadHostsCacheInterface::kId:
    case kAnyInterfaceId:
        return static_cast<DeadHostsCacheInterface*>(this);
    case kIdleHandlerId:
        return static_cast<IdleHandlerInterface*>(this);
    default:
        return AnswerClassInfo(id);
    }
}

Ticks QuellarDeadHostsCache::Now() const
{
    return services() ? services()->GetTime() : 0;
}

WallClockMs QuellarDeadHostsCache::WallNow() const
{
    // Without a date service the kernel clock, turned into milliseconds, stands in. As dateTime_
    // never changes, ban ends and the times they are compared with come from the same source.
    return dateTime_ ? dateTime_->ToWallClock(nullptr) : Now() / kTicksPerMs;
}

// The caller holds the lock. A missing entry, or a value that is not a QuellarInt64, means no ban.
// A ban whose end equals `now` is already over.
bool QuellarDeadHostsCache::IsBanned(const QuellarPtr<QuellarUString>& key, WallClockMs now, bool forget)
{
    if (!bans_ || !key)
        return false;
    QuellarPtr<> value;
    bans_->Get(value, key.get());
    const auto end = QueryAs<QuellarInt64>(value);
    if (!end)
        return false;
    if (end->Get() > now)
        return true;
    if (forget)
        bans_->Remove(key.get());
    return false;
}

ResultCode QuellarDeadHostsCache::ReportFailure(const char16_t* host, int32_t port, int32_t udp, int32_t ms)
{
    ObjectLock guard(lock());
    // A default of 0 or below turns the recording of failures off altogether, even when the caller
    // passes its own length.
    if (defaultBanMs_ <= 0 || !bans_)
        return Result::Ok;
    const int64_t length = ms < 1 ? defaultBanMs_ : ms;
    const WallClockMs end = WallNow() + length;
    const QuellarPtr<QuellarUString> key = MakeKey(host, port, udp);
    QuellarPtr<> value;
    bans_->Get(value, key.get());
    if (const auto existing = QueryAs<QuellarInt64>(value)) {
        // A new report can lengthen a ban but not shorten it. With a stored end of 30,000, a
        // failure at 15,000 for 10,000 ms ends at 25,000 and changes nothing.
        if (end > existing->Get())
            existing->Set(end);
        return Result::Ok;
    }
    const auto boxed = Create<QuellarInt64>();
    if (boxed && key) {
        boxed->Set(end);
        bans_->Set(key.get(), boxed.get());
    }
    return Result::Ok;
}

// Lifts only the ban stored under exactly this key. A ban on the host without a port, or on all
// UDP, stays in force.
ResultCode QuellarDeadHostsCache::Forgive(const char16_t* host, int32_t port, int32_t udp)
{
    const QuellarPtr<QuellarUString> key = MakeKey(host, port, udp);
    ObjectLock guard(lock());
    if (bans_ && key)
        bans_->Remove(key.get());
    return Result::Ok;
}

// Looks from the widest ban to the narrowest. For "peer", port 80, UDP, the keys are "(udp)",
// "peer(udp)" and "peer:80(udp)", and one running ban is enough to answer 0. Only the last lookup
// removes an ended ban, and only when a host was named; ended wider bans stay in the bank until
// asked for directly or forgiven.
int32_t QuellarDeadHostsCache::IsAllowed(const char16_t* host, int32_t port, int32_t udp)
{
    const bool named = host && host[0] != 0;
    ObjectLock guard(lock());
    const WallClockMs now = WallNow();
    if (udp && named && IsBanned(MakeKey(nullptr, 0, 1), now, false))
        return 0;
    if (named && port != 0 && IsBanned(MakeKey(host, 0, udp), now, false))
        return 0;
    return IsBanned(MakeKey(host, port, udp), now, named) ? 0 : 1;
}

int32_t QuellarDeadHostsCache::BanCount()
{
    ObjectLock guard(lock());
    return bans_ ? bans_->Count() : 0;
}

ResultCode QuellarDeadHostsCache::SetDefaultBan(int32_t ms)
{
    ObjectLock guard(lock());
    defaultBanMs_ = ms;
    return Result::Ok;
}

ResultCode QuellarDeadHostsCache::AddWhite(const char16_t* host)
{
    const QuellarPtr<QuellarUString> text = MakeText(host);
    ObjectLock guard(lock());
    if (white_ && text)
        white_->Set(text.get(), text.get());
    return Result::Ok;
}

ResultCode QuellarDeadHostsCache::RemoveWhite(const char16_t* host)
{
    const QuellarPtr<QuellarUString> text = MakeText(host);
    ObjectLock guard(lock());
    if (white_ && text)
        white_->Remove(text.get());
    return Result::Ok;
}

// A connection limit of 0 or below switches that check off.
ResultCode QuellarDeadHostsCache::SetLimits(int32_t perHost, int32_t perMinute, uint32_t banLow, int32_t banHigh)
{
    ObjectLock guard(lock());
    perHostLimit_ = perHost;
    perMinuteLimit_ = perMinute;
    // The ban length arrives as two halves of a 64-bit tick count. Going through uint32_t keeps
    // the sign of banHigh from spreading before the shift. A high half of 1 with a low half of 0
    // gives 4,294,967,296 ticks, about 429 s.
    banLength_ = static_cast<Ticks>((static_cast<uint64_t>(static_cast<uint32_t>(banHigh)) << 32) | banLow);
    return Result::Ok;
}

// Needs the lock, since it reads the white bank. The stored value is the host text itself, so only
// its presence counts.
bool QuellarDeadHostsCache::IsWhite(const char16_t* host) const
{
    if (!white_ || !host)
        return false;
    const QuellarPtr<QuellarUString> text = MakeText(host);
    QuellarPtr<> value;
    white_->Get(value, text.get());
    return value != nullptr;
}

// A linear search; the caller holds the lock. The record stays owned by hosts_, and the pointer
// survives growth of the vector because the records are allocated singly, but not a sweep that
// drops the record.
QuellarDeadHostsCache::HostRecord* QuellarDeadHostsCache::FindHost(const char16_t* host) const
{
    for (const std::unique_ptr<HostRecord>& record : hosts_) {
        if (UString::CompareText(record->host->text(), record->host->length(), host, -1) == 0)
            return record.get();
    }
    return nullptr;
}

int32_t QuellarDeadHostsCache::PerMinute(const HostRecord& record)
{
    int32_t rate256 = 0;
    record.connections.GetRates(&rate256, nullptr, nullptr, false, nullptr);
    // The meter gives connections per second in 1/256, so 128 means one every two seconds and
    // yields 30. The division truncates: 25 yields 5. The product is formed in 64 bits because it
    // could exceed 32.
    return static_cast<int32_t>(int64_t {rate256} * 60 / 256);
}

// Counts the connection first and judges it afterwards, so a per-host limit of 5 admits the fifth
// and refuses the sixth. An accepted connection must later be given back through
// ReleaseConnection; a refused one has already been taken off the open counts here.
ResultCode QuellarDeadHostsCache::RegisterConnection(const char16_t* host)
{
    if (!host)
        return Result::Failed;
    // Filled under the lock and posted after it. eventSink_ is const, so reading it there needs no
    // lock.
    QuellarPtr<XMLTagInterface> event;
    ResultCode result = Result::Ok;
    {
        ObjectLock guard(lock());
        const Ticks now = Now();
        HostRecord* record = FindHost(host);
        if (!record) {
            auto made = std::unique_ptr<HostRecord>(new (std::nothrow) HostRecord);
            if (!made)
                return Result::Failed;
            made->host = MakeText(host);
            if (!made->host)
                return Result::Failed;
            made->connections.SetWindow(kConnectionWindow);
            made->connections.SetUseClock(true);
            record = made.get();
            hosts_.push_back(std::move(made));
        }
        record->lastConnection = now;
        ++record->open;
        ++totalOpen_;
        // A refusal does not take this entry back, so refused attempts also count towards the
        // per-minute limit.
        record->connections.Add(1, false, NoMediaTime);

        bool refused = false;
        if (IsWhite(host)) {
            record->white = true;
        } else {
            if (perMinuteLimit_ > 0) {
                const int32_t perMinute = PerMinute(*record);
                refused = perMinute < 0 || perMinute > perMinuteLimit_;
            }
            if (perHostLimit_ > 0 && record->open > perHostLimit_)
                refused = true;
        }
        // With only a per-host limit and no ban length, the connection is refused but no ban
        // starts. With a per-minute limit and the default length of -1, the end set below lies in
        // the past and is cleared at once, so the refusal covers this call alone.
        if (refused && (banLength_ > 0 || perMinuteLimit_ > 0)) {
            // Read before the end is moved, so an attempt during a running ban extends it without
            // raising another event.
            const bool banned = record->banEnd >= 0 && record->banEnd > now;
            if (!banned && eventSink_) {
                event = Create<XMLTagInterface>();
                if (event) {
                    QuellarPtr<QuellarUString> name;
                    UString::FromLiteral(name, u"ban");
                    event->SetName(name.get());
                    QuellarPtr<QuellarUString> value;
                    event->SetAttribute(u"eventlevel", UString::FromLiteral(value, u"2").get());
                    event->SetAttribute(u"action", UString::FromLiteral(value, u"banned").get());
                    WriteHost(event.get(), *record, now);
                }
            }
            record->banEnd = now + banLength_;
        }
        // Applies to white hosts too: a ban that began before the host became white still refuses
        // it until its end.
        if (record->banEnd >= 0) {
            if (record->banEnd > now)
                refused = true;
            else
                record->banEnd = -1;
        }
        if (refused) {
            ReleaseConnectionLocked(host);
            result = NetResult::PeerRefused;
        }
    }
    // Outside the lock: the sink is a plug-in's and may call back.
    if (event)
        eventSink_->PostEvent(event.get());
    return result;
}

// The caller holds the lock, which lets RegisterConnection use this while it has the lock itself.
// Neither count drops below 0, and a known host is answered with 1.
ResultCode QuellarDeadHostsCache::ReleaseConnectionLocked(const char16_t* host)
{
    if (!host)
        return Result::Failed;
    HostRecord* record = FindHost(host);
    if (!record)
        return Result::Failed;
    if (record->open > 0)
        --record->open;
    if (totalOpen_ > 0)
        --totalOpen_;
    return 1;
}

ResultCode QuellarDeadHostsCache::ReleaseConnection(const char16_t* host)
{
    ObjectLock guard(lock());
    return ReleaseConnectionLocked(host);
}

ResultCode QuellarDeadHostsCache::AddGarbage(const char16_t*, SocketInterface* socket)
{
    if (!socket)
        return Result::Failed;
    // OnIdle reads from this socket while holding the lock, so a receive must not wait for data.
    socket->SetBlocking(0);
    ObjectLock guard(lock());
    garbage_.push_back({QuellarPtr<SocketInterface>(socket), Now()});
    return Result::Ok;
}

int32_t QuellarDeadHostsCache::OnIdle()
{
    // What the sweep drops dies after the lock is let go.
    std::vector<QuellarPtr<SocketInterface>> droppedSockets;
    std::vector<std::unique_ptr<HostRecord>> droppedHosts;
    // Must stay below the two vectors: locals are destroyed in reverse order, so the lock is
    // released before they let go of their contents.
    ObjectLock guard(lock());
    const Ticks now = Now();
    for (auto it = garbage_.begin(); it != garbage_.end();) {
        SocketInterface* socket = it->socket.get();
        bool drop = !socket->IsConnected();
        int32_t drained = 0;
        while (!drop && drained < kDrainPerSweep) {
            uint8_t chunk[kDrainChunk];
            int32_t count = 0;
            const ResultCode read = socket->Receive(chunk, kDrainChunk, &count, nullptr, nullptr);
            if (read == Result::NotReady)
                break;
            if (read < 0)
                drop = true;
            // An empty read counts as one byte, so the loop ends even if reads keep succeeding
            // without data. With full chunks the limit is reached after 256 reads.
            drained += std::max(count, 1);
        }
        // The absolute difference also drops a socket whose time of adding lies far ahead of the
        // clock.
        if (!drop && std::llabs(now - it->added) > kGarbageLifetime)
            drop = true;
        if (drop) {
            droppedSockets.push_back(std::move(it->socket));
            it = garbage_.erase(it);
        } else {
            ++it;
        }
    }
    for (auto it = hosts_.begin(); it != hosts_.end();) {
        HostRecord& record = **it;
        // A record with open connections or a running ban is kept whatever its age. A banEnd of -1
        // passes this test as well.
        if (record.open == 0 && record.banEnd <= now) {
            record.banEnd = -1;
            if (now - record.lastConnection > kIdleHostTime) {
                droppedHosts.push_back(std::move(*it));
                it = hosts_.erase(it);
                continue;
            }
        }
        ++it;
    }
    return Result::Ok;
}

// Used for both the ban event and the statistics, with the lock held. The remaining ban time is
// written only while a ban runs and its text can be made.
void QuellarDeadHostsCache::WriteHost(XMLTagInterface* element, const HostRecord& record, Ticks now) const
{
    element->SetAttribute(u"id", record.host.get());
    element->SetAttributeInt(u"count", record.open);
    if (record.banEnd >= 0 && record.banEnd > now) {
        const auto converter = Create<ToStringConverterInterface>();
        QuellarPtr<QuellarUString> suffix;
        UString::FromLiteral(suffix, u"d ");
        QuellarPtr<QuellarUString> left;
        if (converter)
            converter->DurationText(left, record.banEnd - now, suffix);
        if (left)
            element->SetAttribute(u"banned-left", left.get());
    }
    if (IsWhite(record.host->text())) {
        QuellarPtr<QuellarUString> yes;
        element->SetAttribute(u"white", UString::FromLiteral(yes, u"true").get());
    }
    element->SetAttributeInt(u"cpm", PerMinute(record));
}

// A mode of 0 or below writes only the totals, 1 adds an element for each host with a running ban,
// and higher modes add every host, fewest open connections first. If a child cannot be created the
// list stops there, but the totals are still written.
ResultCode QuellarDeadHostsCache::WriteStatistics(XMLTagInterface* element, int32_t mode)
{
    if (!element)
        return Result::Failed;
    ObjectLock guard(lock());
    const Ticks now = Now();
    std::vector<const HostRecord*> sorted;
    sorted.reserve(hosts_.size());
    int32_t banned = 0;
    int32_t perMinute = 0;
    for (const std::unique_ptr<HostRecord>& record : hosts_) {
        sorted.push_back(record.get());
        banned += record->banEnd > 0;
        perMinute += PerMinute(*record);
    }
    std::stable_sort(sorted.begin(), sorted.end(),
        [](const HostRecord* a, const HostRecord* b) { return a->open < b->open; });
    if (mode > 0) {
        for (const HostRecord* record : sorted) {
            if (mode == 1 && !(record->banEnd >= 0 && record->banEnd > now))
                continue;
            const auto child = Create<XMLTagInterface>();
            if (!child)
                break;
            QuellarPtr<QuellarUString> name;
            child->SetName(UString::FromLiteral(name, u"network").get());
            WriteHost(child.get(), *record, now);
            element->Add(child.get());
        }
    }
    element->SetAttributeInt(u"networks", static_cast<int32_t>(hosts_.size()));
    element->SetAttributeInt(u"connections", totalOpen_);
    element->SetAttributeInt(u"garbage", static_cast<int32_t>(garbage_.size()));
    element->SetAttributeInt(u"banned", banned);
    element->SetAttributeInt(u"cpm", perMinute);
    return Result::Ok;
}

} // namespace quellar
