#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace quellar::testing {

// An outage, which any relay can have: nothing passes (one way or both) for `ms` from the datagram
// after the `after`-th on, as on a mobile link at a cell change. A loss by time, not by count, so
// that what the links send meanwhile (resends backing off) is lost too.
struct RelayOutage {
    enum class Ways { ToServer, ToClient, Both };
    int64_t after = 0;
    int64_t ms = 0;
    Ways ways = Ways::Both;
    // Milliseconds of the clock the outage is timed by: the steady clock when empty.
    std::function<int64_t()> clock;
};

// A UDP relay on 127.0.0.1 between one client (whoever sends first) and a server port: its socket,
// with buffers large enough that only the relay's own rules (and its outage) drop datagrams, and
// the thread that hands each received datagram to the relay's rules with the port it is for. A
// relay starts the thread once its own members are made and stops it before they go.
class LoopbackRelay {
public:
    using Outage = RelayOutage;
    using Ways = RelayOutage::Ways;

    explicit LoopbackRelay(int32_t serverPort, Outage outage = {})
        : serverPort_(serverPort)
        , outage_(std::move(outage))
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
    }
    virtual ~LoopbackRelay() { close(fd_); }
    LoopbackRelay(const LoopbackRelay&) = delete;
    LoopbackRelay& operator=(const LoopbackRelay&) = delete;

    int32_t port() const { return port_; }
    // Datagrams the outage swallowed.
    int64_t silenced() const { return silenced_; }
    // When the outage began on its clock (ms), or -1 while it did not.
    int64_t outageStart() const { return outageStart_; }
    // Whether the outage has begun at `now` on its clock and ended less than `afterMs` before.
    bool InOutage(int64_t now, int64_t afterMs = 0) const
    {
        const int64_t start = outageStart_;
        return start >= 0 && now - start < outage_.ms + afterMs;
    }

protected:
    // On the relay's thread: a datagram from one side for `port`, the other side.
    virtual void OnDatagram(bool toServer, int32_t port, std::string bytes) = 0;
    // On the relay's thread before each wait: the longest it may wait for a datagram, in ms.
    virtual int32_t OnIdle() { return 20; }

    void Start()
    {
        thread_ = std::thread([this] { Run(); });
    }
    void Stop()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    void SendTo(int32_t port, const std::string& bytes)
    {
        const sockaddr_in target = Address(port);
        sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&target), sizeof target);
    }

private:
    static sockaddr_in Address(int32_t port)
    {
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = inet_addr("127.0.0.1");
        address.sin_port = htons(static_cast<uint16_t>(port));
        return address;
    }

    void Run()
    {
        std::vector<char> buffer(65'536);
        int32_t clientPort = 0;
        while (!stop_) {
            pollfd fd {fd_, POLLIN, 0};
            if (poll(&fd, 1, OnIdle()) <= 0)
                continue;
            sockaddr_in from {};
            socklen_t length = sizeof from;
            const ssize_t received = recvfrom(fd_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &length);
            if (received <= 0)
                continue;
            std::string bytes(buffer.data(), static_cast<size_t>(received));
            const int32_t fromPort = ntohs(from.sin_port);
            if (Silenced(fromPort != serverPort_)) {
                ++silenced_;
                continue;
            }
            if (fromPort == serverPort_) {
                if (clientPort != 0)
                    OnDatagram(false, clientPort, std::move(bytes));
            } else {
                clientPort = fromPort;
                OnDatagram(true, serverPort_, std::move(bytes));
            }
        }
    }

    int64_t OutageNow() const
    {
        if (outage_.clock)
            return outage_.clock();
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }

    bool Silenced(bool toServer)
    {
        if (outage_.ms <= 0 || ++carried_ <= outage_.after || outageOver_)
            return false;
        const int64_t now = OutageNow();
        if (outageStart_ < 0)
            outageStart_ = now;
        if (now - outageStart_ >= outage_.ms) {
            outageOver_ = true;
            return false;
        }
        return outage_.ways == Ways::Both || (outage_.ways == Ways::ToServer) == toServer;
    }

    int32_t serverPort_;
    Outage outage_;
    int64_t carried_ = 0;
    std::atomic<int64_t> outageStart_ {-1};
    bool outageOver_ = false;
    std::atomic<int64_t> silenced_ {0};
    int fd_;
    int32_t port_ = 0;
    std::atomic<bool> stop_ {false};
    std::thread thread_;
};

} // namespace quellar::testing
