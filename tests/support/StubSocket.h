#pragma once

// The common ground of the fake sockets in tests and fuzz entry points.

#include "kernel/object/ResultCode.h"
#include "net/interfaces/SocketInterface.h"

namespace quellar::testing {

// A socket that is connected and has nothing to do: a fake derives from it (after ObjectBase,
// whose RefBlock it takes) and writes only the operations its test plays. Moving bytes is always
// the fake's own; hosts, listening and gathered sends are not implemented, and what remains
// answers as a quiet connected socket.
class StubSocket : public SocketInterface {
public:
    ResultCode SetTimeout(int32_t) override { return Result::Ok; }
    ResultCode WaitWritable(int32_t* count) override
    {
        *count = 1;
        return Result::Ok;
    }
    ResultCode Close() override { return Result::Ok; }
    ResultCode Connect(uint32_t, int32_t, int32_t, int32_t) override { return Result::Ok; }
    ResultCode ConnectHost(const char16_t*, int32_t, int32_t, int32_t) override { return NotImplementedStub(); }
    ResultCode Listen(const char16_t*, int32_t, int32_t) override { return NotImplementedStub(); }
    ResultCode Accept(QuellarPtr<SocketInterface>& out) override
    {
        out = nullptr;
        return NotImplementedStub();
    }
    int32_t Option(int32_t, int32_t) override { return 0; }
    int32_t IsConnected() override { return 1; }
    int32_t GetAddress(QuellarPtr<QuellarUString>*, int32_t*, int32_t*) override { return 0; }
    int32_t JoinMulticast(uint32_t, uint32_t) override { return 0; }
    int32_t LeaveMulticast(uint32_t, uint32_t) override { return 0; }
    ResultCode SetBlocking(int32_t) override { return Result::Ok; }
    uint32_t ResolveHost(const char*) override { return 0; }
    QuellarPtr<QuellarString>& ResolveToText(QuellarPtr<QuellarString>& out, const char*) override
    {
        return out = nullptr;
    }
    QuellarPtr<QuellarString>& GetHostName(QuellarPtr<QuellarString>& out) override { return out = nullptr; }
    ResultCode SendGather(const void* const*, const int32_t*, int32_t) override { return NotImplementedStub(); }

protected:
    explicit StubSocket(RefBlock* block)
        : SocketInterface(block)
    {
    }
    ~StubSocket() = default;
};

} // namespace quellar::testing
