#pragma once

#include "tests/net/LoopbackRelay.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <queue>
#include <random>
#include <string>
#include <vector>

namespace quellar::testing {

// A relay (LoopbackRelay) that impairs the traffic as a poor network does, at random from a fixed
// seed: it drops, duplicates, truncates and flips one byte (among the first `flipWithin`, 0: any)
// of the given shares of the datagrams (in per mille) and holds each one back by a delay drawn from
// 0 .. `delayMs`, which reorders them.
class ImpairedRelay final : public LoopbackRelay {
public:
    struct Rules {
        int32_t lossPerMille = 0;
        int32_t duplicatePerMille = 0;
        int32_t truncatePerMille = 0;
        int32_t delayMs = 0;
        uint32_t seed = 1;
        int32_t flipPerMille = 0;
        int32_t flipWithin = 0;
    };

    ImpairedRelay(int32_t serverPort, Rules rules, Outage outage = {})
        : LoopbackRelay(serverPort, std::move(outage))
        , rules_(rules)
        , random_(rules.seed)
    {
        Start();
    }
    ~ImpairedRelay() override { Stop(); }

    int64_t dropped() const { return dropped_; }
    int64_t truncated() const { return truncated_; }
    int64_t flipped() const { return flipped_; }

private:
    using Clock = std::chrono::steady_clock;
    struct Held {
        Clock::time_point due;
        int64_t order;
        int32_t port;
        std::string bytes;
        bool operator>(const Held& other) const { return due != other.due ? due > other.due : order > other.order; }
    };

    bool Chance(int32_t perMille) { return perMille > 0 && static_cast<int32_t>(random_() % 1000) < perMille; }

    void Hold(int32_t port, std::string bytes)
    {
        const auto delay = rules_.delayMs > 0 ? std::chrono::microseconds(random_() % (rules_.delayMs * 1000 + 1))
                                              : std::chrono::microseconds(0);
        held_.push({Clock::now() + delay, order_++, port, std::move(bytes)});
    }

    void OnDatagram(bool, int32_t port, std::string bytes) override
    {
        if (Chance(rules_.lossPerMille)) {
            ++dropped_;
            return;
        }
        if (Chance(rules_.truncatePerMille) && bytes.size() > 1) {
            bytes.resize(1 + random_() % (bytes.size() - 1));
            ++truncated_;
        }
        if (Chance(rules_.flipPerMille) && !bytes.empty()) {
            const size_t within = rules_.flipWithin > 0 ? std::min<size_t>(rules_.flipWithin, bytes.size()) : bytes.size();
            bytes[random_() % within] ^= static_cast<char>(1 + random_() % 255);
            ++flipped_;
        }
        if (Chance(rules_.duplicatePerMille))
            Hold(port, bytes);
        Hold(port, std::move(bytes));
    }

    // Sends what is due and waits no longer than until the next one is.
    int32_t OnIdle() override
    {
        const auto now = Clock::now();
        while (!held_.empty() && held_.top().due <= now) {
            SendTo(held_.top().port, held_.top().bytes);
            held_.pop();
        }
        if (held_.empty())
            return 20;
        const auto until = std::chrono::duration_cast<std::chrono::milliseconds>(held_.top().due - Clock::now());
        return static_cast<int32_t>(std::clamp<int64_t>(until.count(), 0, 20));
    }

    Rules rules_;
    std::minstd_rand random_;
    int64_t order_ = 0;
    std::priority_queue<Held, std::vector<Held>, std::greater<Held>> held_;
    std::atomic<int64_t> dropped_ {0};
    std::atomic<int64_t> truncated_ {0};
    std::atomic<int64_t> flipped_ {0};
};

} // namespace quellar::testing
