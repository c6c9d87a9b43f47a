/*
 * Gives the media tests an in-memory byte vector behind DataBufferInterface. Code under test sets
 * its size or copies bytes in, then reads the storage through GetData and GetDataSize; the
 * positioned reads have no implementation. BufferOf wraps ready-made bytes in one call.
 */
#pragma once

// A stand-in for the framework's data buffer (32) while no library registers one; the media tests
// and the media fuzz entry point serialise types into it.

#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "kernel/object/QuellarPtr.h"
#include "kernel/stream/DataBufferInterface.h"

#include <cstdint>
#include <vector>

namespace quellar::testing {

// A byte buffer answering the size and data operations of 32.
class TestDataBuffer final
    : public ObjectBase
    , public DataBufferInterface
    , public ClassInfoView<"QuellarDataBuffer", DataBufferInterface::kId> {
public:
    TestDataBuffer()
        : DataBufferInterface(ownRefBlock())
        , ClassInfoView(ownRefBlock())
    {
    }

    void Destroy() override { DestroyObject(this); }
    // Both accepted ids give the same DataBufferInterface pointer; any other id is left to the
    // class info view.
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        if (id == DataBufferInterface::kId || id == kAnyInterfaceId)
            return static_cast<DataBufferInterface*>(this);
        return AnswerClassInfo(id);
    }

    ResultCode Read(void*, int32_t, int32_t*) override { return NotImplementedStub(); }
    int32_t GetPosition() override { return NotImplementedStub(); }
    int32_t GetRewindLimit() override { return NotImplementedStub(); }
    ResultCode SeekBack(int32_t) override { return NotImplementedStub(); }
    ResultCode SavePosition() override { return NotImplementedStub(); }
    int32_t BytesSinceSaved() override { return NotImplementedStub(); }
    ResultCode ReadAt(void*, int32_t, int64_t) override { return NotImplementedStub(); }
    ResultCode SetSize(int32_t size) override
    {
        if (size < 0)
            return Result::InvalidArgument;
        // Growth keeps the old bytes and adds zeros. It may move the storage, so fetch GetData
        // again afterwards.
        bytes_.resize(size);
        return Result::Ok;
    }
    ResultCode CopyIn(const void* bytes, int32_t size) override
    {
        // Replaces the whole content, so the size becomes exactly `size`. The source must not lie
        // inside this buffer's own storage, and `size` must not be negative.
        bytes_.assign(static_cast<const uint8_t*>(bytes), static_cast<const uint8_t*>(bytes) + size);
        return Result::Ok;
    }
    ResultCode SetSourceObject(InterfaceView*) override { return NotImplementedStub(); }
    ResultCode ReadAll(InterfaceView*) override { return NotImplementedStub(); }
    int32_t GetDataSize() override { return static_cast<int32_t>(bytes_.size()); }
    // Valid until the next SetSize or CopyIn, and possibly null while the buffer is empty.
    uint8_t* GetData() override { return bytes_.data(); }
    void SetGrowthFlags(uint32_t) override { }

private:
    std::vector<uint8_t> bytes_;
};

inline QuellarPtr<DataBufferInterface> BufferOf(const uint8_t* bytes, size_t size)
{
    QuellarPtr<DataBufferInterface> buffer(new TestDataBuffer);
    // The interface counts in int32_t, so `size` must fit in one.
    buffer->CopyIn(bytes, static_cast<int32_t>(size));
    return buffer;
}

inline QuellarPtr<DataBufferInterface> BufferOf(const std::vector<uint8_t>& bytes)
{
    return BufferOf(bytes.data(), bytes.size());
}

} // namespace quellar::testing
