#pragma once

#include "net/rudp/RudpTypes.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace quellar::testing {

// A UDP relay on 127.0.0.1 between one client (whoever sends first) and a server port. Each
// direction counts its datagrams and, by number, drops every `dropEvery`-th, sends every
// `duplicateEvery`-th twice and holds every `reorderEvery`-th back until the next one has left;
// it also drops `burstLength` datagrams in a row from the `burstFrom`-th on, as a full queue does.
// The same rules give the same traffic on every run. It forwards at a limited rate, as a real
// link does.
//
// The periodic drop spares the reliable-UDP secondary channel (acknowledgements and resends): a
// drop due on one of its datagrams falls on the next datagram of another kind. Counted there, it
// would take a datagram out of every resend of a message longer than `dropEvery` datagrams, every
// time: a loss locked to the resends, as no random loss is, that leaves such a message forever
// undelivered.
class UdpRelay {
public:
    struct Rules {
        int32_t dropEvery = 0;
        int32_t duplicateEvery = 0;
        int32_t reorderEvery = 0;
        int32_t burstFrom = 0;
        int32_t burstLength = 0;
    };

    UdpRelay(int32_t serverPort, Rules rules)
        : serverPort_(serverPort)
        , rules_(rules)
        , fd_(socket(AF_INET, SOCK_DGRAM, 0))
    {
        // Room for a burst of a whole send queue, so that only the rules drop datagrams.
        const int bytes = 8 * 1024 * 1024;
        setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
        setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
        sockaddr_in local = Address(0);
        bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local);
        socklen_t length = sizeof local;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length);
        port_ = ntohs(local.sin_port);
        thread_ = std::thread([this] { Run(); });
    }
    ~UdpRelay()
    {
        stop_ = true;
        thread_.join();
        close(fd_);
    }
    UdpRelay(const UdpRelay&) = delete;
    UdpRelay& operator=(const UdpRelay&) = delete;

    int32_t port() const { return port_; }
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

    static sockaddr_in Address(int32_t port)
    {
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = inet_addr("127.0.0.1");
        address.sin_port = htons(static_cast<uint16_t>(port));
        return address;
    }

    void SendTo(int32_t port, const std::string& bytes)
    {
        // A link of limited rate: a burst waits in the relay's large buffer instead of
        // overflowing the receiver's.
        if (++forwarded_ % kBurst == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const sockaddr_in target = Address(port);
        sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&target), sizeof target);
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
        SendTo(port, bytes);
        if (every(rules_.duplicateEvery))
            SendTo(port, bytes);
        if (direction.holding) {
            SendTo(port, direction.held);
            direction.holding = false;
        }
    }

    void Run()
    {
        std::vector<char> buffer(65'536);
        int32_t clientPort = 0;
        while (!stop_) {
            pollfd fd {fd_, POLLIN, 0};
            if (poll(&fd, 1, 20) <= 0)
                continue;
            sockaddr_in from {};
            socklen_t length = sizeof from;
            const ssize_t received = recvfrom(fd_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &length);
            if (received <= 0)
                continue;
            const std::string bytes(buffer.data(), static_cast<size_t>(received));
            const int32_t fromPort = ntohs(from.sin_port);
            if (fromPort == serverPort_) {
                if (clientPort != 0)
                    Forward(toClient_, clientPort, bytes);
            } else {
                clientPort = fromPort;
                Forward(toServer_, serverPort_, bytes);
            }
        }
    }

    static constexpr int64_t kBurst = 16;

    int32_t serverPort_;
    Rules rules_;
    int64_t forwarded_ = 0;
    int fd_;
    int32_t port_ = 0;
    Direction toServer_;
    Direction toClient_;
    std::atomic<bool> stop_ {false};
    std::atomic<int64_t> dropped_ {0};
    std::thread thread_;
};

} // namespace quellar::testing
