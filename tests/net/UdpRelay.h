#pragma once

#include "net/rudp/RudpTypes.h"
#include "tests/net/LoopbackRelay.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

namespace quellar::testing {

// A relay (LoopbackRelay) whose rules are counts, not chances. Each direction counts its
// datagrams and, by number, drops every `dropEvery`-th, sends every `duplicateEvery`-th twice
// and holds every `reorderEvery`-th back until the next one has left; it also drops
// `burstLength` datagrams in a row from the `burstFrom`-th on, as a full queue does.
// The same rules give the same traffic on every run. It forwards at a limited rate, as a real
// link does.
//
// The periodic drop spares the reliable-UDP secondary channel (acknowledgements and resends): a
// drop due on one of its datagrams falls on the next datagram of another kind. Counted there, it
// would take a datagram out of every resend of a message longer than `dropEvery` datagrams, every
// time: a loss locked to the resends, as no random loss is, that leaves such a message forever
// undelivered.
class UdpRelay final : public LoopbackRelay {
public:
    struct Rules {
        int32_t dropEvery = 0;
        int32_t duplicateEvery = 0;
        int32_t reorderEvery = 0;
        int32_t burstFrom = 0;
        int32_t burstLength = 0;
    };

    UdpRelay(int32_t serverPort, Rules rules, Outage outage = {})
        : LoopbackRelay(serverPort, std::move(outage))
        , rules_(rules)
    {
        Start();
    }
    ~UdpRelay() override { Stop(); }

    int64_t dropped() const { return dropped_; }

private:
    struct Direction {
        int64_t count = 0;
        std::string held;
        bool holding = false;
        bool dropDue = false;
    };

    static bool IsSecondary(const std::string& bytes)
    {
        using namespace RudpDatagramHeader;
        if (bytes.size() < 4)
            return false;
        const uint32_t header = LoadLE32(reinterpret_cast<const uint8_t*>(bytes.data()));
        return !(header & kControl) && Index(header) == kSecondaryIndex;
    }

    void SendLimited(int32_t port, const std::string& bytes)
    {
        // A link of limited rate: a burst waits in the relay's large buffer instead of
        // overflowing the receiver's.
        if (++forwarded_ % kBurst == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        SendTo(port, bytes);
    }

    void Forward(Direction& direction, int32_t port, const std::string& bytes)
    {
        const int64_t number = ++direction.count;
        auto every = [number](int32_t k) { return k > 0 && number % k == 0; };
        if (every(rules_.dropEvery))
            direction.dropDue = true;
        const bool inBurst = number >= rules_.burstFrom && number < static_cast<int64_t>(rules_.burstFrom) + rules_.burstLength;
        const bool dueHere = direction.dropDue && !IsSecondary(bytes);
        if (inBurst || dueHere) {
            if (dueHere)
                direction.dropDue = false;
            ++dropped_;
            return;
        }
        if (every(rules_.reorderEvery) && !direction.holding) {
            direction.held = bytes;
            direction.holding = true;
            return;
        }
        SendLimited(port, bytes);
        if (every(rules_.duplicateEvery))
            SendLimited(port, bytes);
        if (direction.holding) {
            SendLimited(port, direction.held);
            direction.holding = false;
        }
    }

    void OnDatagram(bool toServer, int32_t port, std::string bytes) override
    {
        Forward(toServer ? toServer_ : toClient_, port, bytes);
    }

    static constexpr int64_t kBurst = 16;

    Rules rules_;
    int64_t forwarded_ = 0;
    Direction toServer_;
    Direction toClient_;
    std::atomic<int64_t> dropped_ {0};
};

} // namespace quellar::testing
