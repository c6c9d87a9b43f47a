/*
 * Stores the two numbers of each OnData call in order of arrival. A writing thread may deliver a
 * call while the test thread asks for the list, so one mutex guards both sides. The other two
 * listener operations answer NotImplemented and leave no record.
 */
#pragma once

#include "kernel/object/ObjectBase.h"
#include "services/stream/StreamingBuffer.h"

#include <mutex>
#include <utility>
#include <vector>

namespace quellar::testing {

// Records every notification a StreamingBuffer gives its listener.
class RecordingListener final
    : public ObjectBase
    , public StreamingBufferListener {
public:
    RecordingListener()
        : StreamingBufferListener(ownRefBlock())
    {
    }
    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        return id == kAnyInterfaceId ? static_cast<StreamingBufferListener*>(this) : nullptr;
    }
    ResultCode OnListenerOperation2() override { return Result::NotImplemented; }
    ResultCode OnListenerOperation3() override { return Result::NotImplemented; }
    ResultCode OnData(int32_t writePosition, int32_t stored) override
    {
        std::lock_guard<std::mutex> guard(mutex);
        calls.emplace_back(writePosition, stored);
        return Result::Ok;
    }

    // Returns a copy made under the lock, so the caller can compare it while new calls arrive.
    std::vector<std::pair<int32_t, int32_t>> Calls()
    {
        std::lock_guard<std::mutex> guard(mutex);
        return calls;
    }

private:
    std::mutex mutex;
    std::vector<std::pair<int32_t, int32_t>> calls;
};

} // namespace quellar::testing
