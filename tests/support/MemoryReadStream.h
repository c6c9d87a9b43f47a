/*
 * Serves a private copy of a byte buffer through the stream interfaces, in sequence or at absolute
 * offsets. Read, SeekBack and SavePosition share one position, which stays between 0 and the
 * buffer's size; ReadAt neither uses nor moves it. Asked for more than is left, Read gives what
 * there is, while ReadAt fails and copies nothing.
 */
#pragma once

// A read-only stream over bytes the test owns, answering 186/190/188, for code that reads through
// RandomReadStreamInterface (image loaders, parsers) in tests and fuzz entry points.

#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "kernel/stream/StreamInterfaces.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace quellar::testing {

class MemoryReadStream final
    : public ObjectBase
    , public RandomReadStreamInterface {
public:
    MemoryReadStream(const uint8_t* data, size_t size)
        : RandomReadStreamInterface(ownRefBlock())
        , bytes_(data, data + size)
    {
    }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        if (id == RandomReadStreamInterface::kId || id == RewindableStreamInterface::kId
            || id == ReadStreamInterface::kId || id == kAnyInterfaceId)
            return static_cast<RandomReadStreamInterface*>(this);
        return nullptr;
    }

    ResultCode Read(void* buffer, int32_t size, int32_t* count) override
    {
        const int64_t left = static_cast<int64_t>(bytes_.size()) - position_;
        // With 10 bytes and the position at 8, a read of 5 gives 2 and Ok, and the next gives 0
        // and EndOfData. A read of size 0 also answers EndOfData.
        const int32_t n = size < 0 ? 0 : static_cast<int32_t>(std::min<int64_t>(size, left));
        if (count)
            *count = n;
        if (n == 0)
            return size < 0 ? Result::Failed : Result::EndOfData;
        // Without a buffer the position still advances, so such a read skips bytes.
        if (buffer)
            std::memcpy(buffer, bytes_.data() + position_, static_cast<size_t>(n));
        position_ += n;
        return Result::Ok;
    }
    int32_t GetPosition() override { return static_cast<int32_t>(position_); }
    int32_t GetRewindLimit() override { return 0x7FFFFFFF; }
    ResultCode SeekBack(int32_t count) override
    {
        if (count < 0 || count > position_)
            return Result::Failed;
        position_ -= count;
        return Result::Ok;
    }
    ResultCode SavePosition() override
    {
        saved_ = position_;
        return Result::Ok;
    }
    // Counts from the start until a position is saved, and is negative after seeking back past the
    // saved one.
    int32_t BytesSinceSaved() override { return static_cast<int32_t>(position_ - saved_); }
    ResultCode ReadAt(void* buffer, int32_t size, int64_t position) override
    {
        // Compares the size with what is left instead of adding it to the position, which could
        // overflow. With 10 bytes, 3 at position 8 fail, and 0 at position 10 succeed.
        if (size < 0 || position < 0 || position > static_cast<int64_t>(bytes_.size())
            || size > static_cast<int64_t>(bytes_.size()) - position)
            return Result::Failed;
        if (buffer && size > 0)
            std::memcpy(buffer, bytes_.data() + position, static_cast<size_t>(size));
        return Result::Ok;
    }

private:
    std::vector<uint8_t> bytes_;
    int64_t position_ = 0;
    int64_t saved_ = 0;
};

} // namespace quellar::testing
