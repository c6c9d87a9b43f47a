#pragma once

// A socket that plays a script instead of a network: the input's bytes arrive in pieces with
// "nothing yet" (-16) answers between them, then the end of the stream (-4). Piece sizes and the
// -16s come from a small generator seeded by the input's first bytes, so a run never waits and
// always ends. Sends are taken whole and kept. Used by the HTTP fuzz entry points and tests.

#include "kernel/module/ClassRegistry.h"
#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "kernel/services/QuellarServices.h"
#include "net/NetClasses.h"
#include "net/interfaces/SocketInterface.h"
#include "platform/linux/PlatformClasses.h"
#include "services/ServicesClasses.h"
#include "tests/support/StubSocket.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace quellar::fuzzing {

class ScriptedSocket final
    : public ObjectBase
    , public testing::StubSocket
    , public ClassInfoView<"ScriptedSocket", SocketInterface::kId> {
public:
    // One step of the script: a piece of `size` bytes, or a -16 when size is 0.
    struct Step {
        int32_t size;
    };

    ScriptedSocket(const uint8_t* data, size_t size)
        : StubSocket(ownRefBlock())
        , ClassInfoView(ownRefBlock())
        , bytes_(data, data + size)
    {
        uint32_t state = 0x9E3779B9u;
        for (size_t i = 0; i < std::min<size_t>(size, 4); ++i)
            state = state * 31 + data[i];
        size_t left = size;
        while (left > 0) {
            state = state * 1664525u + 1013904223u;
            if ((state >> 28) < 4)
                steps_.push_back({0});
            const int32_t piece = static_cast<int32_t>(std::min<size_t>(left, 1 + ((state >> 16) % 600)));
            steps_.push_back({piece});
            left -= static_cast<size_t>(piece);
        }
    }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        return id == SocketInterface::kId || id == SocketInterface::kAlternateId || id == kAnyInterfaceId
            ? static_cast<SocketInterface*>(this)
            : AnswerClassInfo(id);
    }

    const std::string& sent() const { return sent_; }
    int32_t receives() const { return receives_; }

    ResultCode Receive(void* buffer, int32_t size, int32_t* count, uint32_t* address, int32_t* port) override
    {
        ++receives_;
        *count = 0;
        if (address)
            *address = 0x0100007F;
        if (port)
            *port = 80;
        if (step_ >= steps_.size())
            return Result::EndOfData;
        Step& step = steps_[step_];
        if (step.size == 0) {
            ++step_;
            return Result::NotReady;
        }
        const int32_t n = std::min(std::max(size, 0), step.size);
        std::memcpy(buffer, bytes_.data() + offset_, static_cast<size_t>(n));
        offset_ += static_cast<size_t>(n);
        step.size -= n;
        if (step.size == 0)
            ++step_;
        *count = n;
        return Result::Ok;
    }
    ResultCode Send(const void* buffer, int32_t size, int32_t* count) override
    {
        sent_.append(static_cast<const char*>(buffer), static_cast<size_t>(std::max(size, 0)));
        *count = size;
        return Result::Ok;
    }
    ResultCode Poll(int32_t* available, int32_t) override
    {
        *available = 0;
        if (step_ >= steps_.size())
            return Result::EndOfData;
        if (steps_[step_].size == 0) {
            ++step_;
            return Result::NotReady;
        }
        *available = steps_[step_].size;
        return NetResult::DataReady;
    }
    ResultCode WaitData(int32_t* available, int32_t) override { return Poll(available, 1); }
    ResultCode ConnectHost(const char16_t*, int32_t, int32_t, int32_t) override { return Result::Ok; }

private:
    std::vector<uint8_t> bytes_;
    std::vector<Step> steps_;
    size_t step_ = 0;
    size_t offset_ = 0;
    std::string sent_;
    int32_t receives_ = 0;
};

// Every socket made while this lives plays `data` as its script; the platform's socket class
// comes back afterwards. `data` must outlive it.
class ScopedScriptedSockets {
public:
    ScopedScriptedSockets(const uint8_t* data, size_t size)
        : previous_(ProcessServices()->classRegistry().Replace(SocketInterface::kId, 0, &Make))
    {
        Script() = {data, size};
    }
    ~ScopedScriptedSockets() { ProcessServices()->classRegistry().Replace(SocketInterface::kId, 0, previous_); }
    ScopedScriptedSockets(const ScopedScriptedSockets&) = delete;
    ScopedScriptedSockets& operator=(const ScopedScriptedSockets&) = delete;

private:
    struct Bytes {
        const uint8_t* data = nullptr;
        size_t size = 0;
    };
    static Bytes& Script()
    {
        static Bytes bytes;
        return bytes;
    }
    static ClassInfoInterface* Make() { return new (std::nothrow) ScriptedSocket(Script().data, Script().size); }

    ClassFactory previous_;
};

// One services object for the process, made at the first input and never torn down, with the
// platform's, the services' and the network's classes.
// `extra` registers more classes (fakes) before the services initialise.
inline QuellarServices* EnsureNetServices(void (*extra)(ClassRegistry&) = nullptr)
{
    static QuellarServices* const services = [extra] {
        static const struct {
            void* window = nullptr;
            void* instance = nullptr;
            void* frame = nullptr;
        } startupRecord;
        auto* made = new QuellarServices(&startupRecord, size_t { 0 });
        SetProcessServices(made);
        RegisterServicesClasses(made->classRegistry());
        RegisterPlatformClasses(made->classRegistry());
        RegisterNetClasses(made->classRegistry());
        if (extra)
            extra(made->classRegistry());
        made->Initialize(0);
        return made;
    }();
    return services;
}

} // namespace quellar::fuzzing
