#pragma once

#include "kernel/services/Create.h"
#include "net/interfaces/ReliableUdpSocketInterface.h"
#include "net/rudp/RudpHandshake.h"
#include "services/ServicesClasses.h"
#include "tests/net/NetFixture.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace quellar::testing {

// Keeps the manual kernel clock moving from a thread of its own, for the tests that run whole
// connections: their acknowledgement, resend and flush timers go by the kernel clock. `fastMs`
// steps take the place of `stepMs` ones while `fast` holds, so that an outage of seconds, and the
// resends backing off through it, take a fraction of that.
class ClockRunner {
public:
    // The longest a link's resends back off: after an outage, the kernel clock may run fast for as
    // long, without a link's stall rule ever seeing a stall that the outage did not make.
    static constexpr int64_t kResendBackOffMs = 3000;

    explicit ClockRunner(os::testing::ManualClock& clock, int32_t stepMs = 5, int32_t fastMs = 0,
        std::function<bool()> fast = {})
        : thread_([this, &clock, stepMs, fastMs, fast = std::move(fast)] {
            while (!stop_) {
                clock.Advance(fast && fast() ? fastMs : stepMs);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        })
    {
    }
    ~ClockRunner()
    {
        stop_ = true;
        thread_.join();
    }
    ClockRunner(const ClockRunner&) = delete;
    ClockRunner& operator=(const ClockRunner&) = delete;

private:
    std::atomic<bool> stop_ {false};
    std::thread thread_;
};

class RudpSocketFixture : public NetFixture {
protected:
    // The HTTP pieces some tests serve with need the services' data buffers.
    void BeforeInitialize(ClassRegistry& registry) override
    {
        NetFixture::BeforeInitialize(registry);
        RegisterServicesClasses(registry);
    }

    static QuellarPtr<ReliableUdpSocketInterface> NewRudp() { return Create<ReliableUdpSocketInterface>(); }

    // A listener on 127.0.0.1 at a port the kernel picks, `prepare`d before it listens.
    static QuellarPtr<ReliableUdpSocketInterface> RudpListener(
        int32_t* port, int32_t parityGroup = 0, const std::function<void(ReliableUdpSocketInterface&)>& prepare = {})
    {
        auto listener = NewRudp();
        if (!listener)
            return {};
        if (prepare)
            prepare(*listener);
        if (parityGroup != 0) {
            uint32_t words[RudpSessionParameters::kWords];
            listener->GetParameters(words);
            words[RudpSessionParameters::ParityGroup] = static_cast<uint32_t>(parityGroup);
            listener->SetParameters(words);
        }
        if (listener->Listen(u"127.0.0.1", 0, -1) < 0 || !listener->GetAddress(nullptr, port, nullptr) || *port == 0)
            return {};
        return listener;
    }

    // A ceiling for work of other threads that a sanitizer build on a busy machine still meets.
    static constexpr std::chrono::seconds kPatience {60};

    // Accept, retried until the listener's thread has taken the peer's connect record.
    static QuellarPtr<SocketInterface> AcceptRudp(SocketInterface* listener)
    {
        QuellarPtr<SocketInterface> accepted;
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (listener->Accept(accepted) == Result::NotReady && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return accepted;
    }

    // Waits until `ready` holds or the ceiling passed, for work of other threads.
    template<class Condition>
    static bool Eventually(Condition ready)
    {
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (!ready()) {
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
};

} // namespace quellar::testing
