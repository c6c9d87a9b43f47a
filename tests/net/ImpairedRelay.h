#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <queue>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace quellar::testing {

// A UDP relay on 127.0.0.1 between one client (whoever sends first) and a server port that
// impairs the traffic as a poor network does, at random from a fixed seed: it drops, duplicates
// and truncates the given shares of the datagrams (in per mille) and holds each one back by a
// delay drawn from 0 .. `delayMs`, which reorders them.
class ImpairedRelay {
public:
    struct Rules {
        int32_t lossPerMille = 0;
        int32_t duplicatePerMille = 0;
        int32_t truncatePerMille = 0;
        int32_t delayMs = 0;
        uint32_t seed = 1;
    };

    ImpairedRelay(int32_t serverPort, Rules rules)
        : serverPort_(serverPort)
        , rules_(rules)
        , random_(rules.seed)
        , fd_(socket(AF_INET, SOCK_DGRAM, 0))
    {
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
    ~ImpairedRelay()
    {
        stop_ = true;
        thread_.join();
        close(fd_);
    }
    ImpairedRelay(const ImpairedRelay&) = delete;
    ImpairedRelay& operator=(const ImpairedRelay&) = delete;

    int32_t port() const { return port_; }
    int64_t dropped() const { return dropped_; }
    int64_t truncated() const { return truncated_; }

private:
    using Clock = std::chrono::steady_clock;
    struct Held {
        Clock::time_point due;
        int64_t order;
        int32_t port;
        std::string bytes;
        bool operator>(const Held& other) const { return due != other.due ? due > other.due : order > other.order; }
    };

    static sockaddr_in Address(int32_t port)
    {
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = inet_addr("127.0.0.1");
        address.sin_port = htons(static_cast<uint16_t>(port));
        return address;
    }

    bool Chance(int32_t perMille) { return perMille > 0 && static_cast<int32_t>(random_() % 1000) < perMille; }

    void Hold(int32_t port, std::string bytes)
    {
        const auto delay = rules_.delayMs > 0 ? std::chrono::microseconds(random_() % (rules_.delayMs * 1000 + 1))
                                              : std::chrono::microseconds(0);
        held_.push({Clock::now() + delay, order_++, port, std::move(bytes)});
    }

    void Forward(int32_t port, std::string bytes)
    {
        if (Chance(rules_.lossPerMille)) {
            ++dropped_;
            return;
        }
        if (Chance(rules_.truncatePerMille) && bytes.size() > 1) {
            bytes.resize(1 + random_() % (bytes.size() - 1));
            ++truncated_;
        }
        if (Chance(rules_.duplicatePerMille))
            Hold(port, bytes);
        Hold(port, std::move(bytes));
    }

    void SendDue()
    {
        const auto now = Clock::now();
        while (!held_.empty() && held_.top().due <= now) {
            const sockaddr_in target = Address(held_.top().port);
            sendto(fd_, held_.top().bytes.data(), held_.top().bytes.size(), 0, reinterpret_cast<const sockaddr*>(&target),
                sizeof target);
            held_.pop();
        }
    }

    void Run()
    {
        std::vector<char> buffer(65'536);
        int32_t clientPort = 0;
        while (!stop_) {
            SendDue();
            int waitMs = 20;
            if (!held_.empty()) {
                const auto until = std::chrono::duration_cast<std::chrono::milliseconds>(held_.top().due - Clock::now());
                waitMs = static_cast<int>(std::clamp<int64_t>(until.count(), 0, 20));
            }
            pollfd fd {fd_, POLLIN, 0};
            if (poll(&fd, 1, waitMs) <= 0)
                continue;
            sockaddr_in from {};
            socklen_t length = sizeof from;
            const ssize_t received = recvfrom(fd_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &length);
            if (received <= 0)
                continue;
            std::string bytes(buffer.data(), static_cast<size_t>(received));
            const int32_t fromPort = ntohs(from.sin_port);
            if (fromPort == serverPort_) {
                if (clientPort != 0)
                    Forward(clientPort, std::move(bytes));
            } else {
                clientPort = fromPort;
                Forward(serverPort_, std::move(bytes));
            }
        }
    }

    int32_t serverPort_;
    Rules rules_;
    std::minstd_rand random_;
    int fd_;
    int32_t port_ = 0;
    int64_t order_ = 0;
    std::priority_queue<Held, std::vector<Held>, std::greater<Held>> held_;
    std::atomic<bool> stop_ {false};
    std::atomic<int64_t> dropped_ {0};
    std::atomic<int64_t> truncated_ {0};
    std::thread thread_;
};

} // namespace quellar::testing
