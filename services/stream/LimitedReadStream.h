#pragma once

#include "kernel/object/ObjectBase.h"
#include "kernel/object/QuellarPtr.h"
#include "kernel/object/ResultCode.h"
#include "kernel/stream/StreamInterfaces.h"

#include <cstdint>
#include <utility>

namespace quellar {

// Passes a stream's reads on until more than `limit` bytes have come, then fails them: a reply
// from the network is read whole, and must not take all memory.
class LimitedReadStream final
    : public ObjectBase
    , public ReadStreamInterface {
public:
    LimitedReadStream(QuellarPtr<ReadStreamInterface> source, int64_t limit)
        : ReadStreamInterface(ownRefBlock())
        , source_(std::move(source))
        , left_(limit)
    {
    }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        if (id == ReadStreamInterface::kId || id == kAnyInterfaceId)
            return static_cast<ReadStreamInterface*>(this);
        return nullptr;
    }

    ResultCode Read(void* buffer, int32_t size, int32_t* count) override
    {
        int32_t read = 0;
        const ResultCode result = source_->Read(buffer, size, &read);
        if (count)
            *count = read;
        left_ -= read;
        return left_ < 0 ? Result::Refused : result;
    }

private:
    QuellarPtr<ReadStreamInterface> source_;
    int64_t left_;
};

} // namespace quellar
