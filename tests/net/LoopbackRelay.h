#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace quellar::testing {

// A UDP relay on 127.0.0.1 between one client (whoever sends first) and a server port: its socket,
// with buffers large enough that only the relay's own rules drop datagrams, and the thread that
// hands each received datagram to the relay's rules with the port it is for. A relay starts the
// thread once its own members are made and stops it before they go.
class LoopbackRelay {
public:
    explicit LoopbackRelay(int32_t serverPort)
        : serverPort_(serverPort)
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
            if (fromPort == serverPort_) {
                if (clientPort != 0)
                    OnDatagram(false, clientPort, std::move(bytes));
            } else {
                clientPort = fromPort;
                OnDatagram(true, serverPort_, std::move(bytes));
            }
        }
    }

    int32_t serverPort_;
    int fd_;
    int32_t port_ = 0;
    std::atomic<bool> stop_ {false};
    std::thread thread_;
};

} // namespace quellar::testing
