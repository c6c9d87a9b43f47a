#pragma once

// What the socket's files share: the mapping of system errors to results, the IPv4 address form, the error log
// line and the guard that lets a call wait outside the socket's lock.

#include "platform/linux/net/InetSocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>

namespace quellar {

namespace inetsocket {

ResultCode MapSocketError(int error);

inline sockaddr_in MakeAddress(uint32_t address, int32_t port)
{
    sockaddr_in in {};
    in.sin_family = AF_INET;
    in.sin_port = htons(static_cast<uint16_t>(port));
    in.sin_addr.s_addr = address;
    return in;
}

void LogLine(const char16_t* prefix, int error);

} // namespace inetsocket

class InetSocket::OutsideLock {
public:
    explicit OutsideLock(InetSocket& socket)
        : socket_(socket)
    {
        ++socket_.waiters_;
        socket_.lock().Unlock();
    }
    ~OutsideLock()
    {
        socket_.lock().Lock();
        if (--socket_.waiters_ == 0 && socket_.closePending_) {
            socket_.closePending_ = false;
            socket_.CloseDescriptorLocked();
        }
    }
    OutsideLock(const OutsideLock&) = delete;
    OutsideLock& operator=(const OutsideLock&) = delete;

private:
    InetSocket& socket_;
};

} // namespace quellar
