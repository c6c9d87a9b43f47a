#pragma once

#include "kernel/object/ObjectBase.h"
#include "kernel/services/QuellarServices.h"
#include "kernel/stream/StreamInterfaces.h"

#include <cstdint>

namespace quellar {

// The read position, its saved mark and the random reads of a stream whose bytes lie in one block
// of memory: the rewindable and random-read operations of `Interface` (a RandomReadStreamInterface)
// for the buffers that differ only in where their block comes from. `Owner`, the object deriving
// from this, is a LockableObjectBase whose lock every operation takes, and tells under it its
// `DataLocked()`, how many of those bytes can be read (`ReadableLocked()`) and its size
// (`SizeLocked()`).
template<class Interface, class Owner>
class BlockReadCursor : public Interface {
public:
    int32_t GetPosition() override
    {
        ObjectLock guard(owner().lock());
        return position_;
    }

    ResultCode SeekBack(int32_t count) override
    {
        ObjectLock guard(owner().lock());
        if (count < 0 || count > position_)
            return Result::Failed;
        position_ -= count;
        return Result::Ok;
    }

    ResultCode SavePosition() override
    {
        ObjectLock guard(owner().lock());
        savedPosition_ = position_;
        return Result::Ok;
    }

    // -1 when the position lies before the saved one.
    int32_t BytesSinceSaved() override
    {
        ObjectLock guard(owner().lock());
        const int32_t since = position_ - savedPosition_;
        return since < 0 ? -1 : since;
    }

    ResultCode ReadAt(void* buffer, int32_t size, int64_t position) override
    {
        ObjectLock guard(owner().lock());
        return ReadAtLocked(buffer, size, position);
    }

    // The seekable view's operations (the owner's SeekableStreamAdapter calls them): the size is
    // the owner's `SizeLocked()`, and a seek goes anywhere from 0 to it.
    int64_t StreamSize()
    {
        ObjectLock guard(owner().lock());
        return owner().SizeLocked();
    }

    ResultCode StreamSeek(int64_t position)
    {
        ObjectLock guard(owner().lock());
        if (position < 0 || position > owner().SizeLocked())
            return Result::Failed;
        position_ = static_cast<int32_t>(position);
        return Result::Ok;
    }

    int64_t StreamPosition()
    {
        ObjectLock guard(owner().lock());
        return position_;
    }

protected:
    BlockReadCursor(RefBlock* block, int32_t start)
        : Interface(block)
        , position_(start)
    {
    }
    ~BlockReadCursor() = default;

    // Exactly `size` bytes from `position`, all within the readable bytes; a null buffer only checks.
    ResultCode ReadAtLocked(void* buffer, int32_t size, int64_t position)
    {
        if (size < 0 || position < 0 || position + size > owner().ReadableLocked())
            return Result::Failed;
        if (buffer && size > 0)
            ProcessServices()->MoveMemory(buffer, owner().DataLocked() + position, size);
        return Result::Ok;
    }

    int32_t position_;
    int32_t savedPosition_ = 0;

private:
    Owner& owner() { return static_cast<Owner&>(*this); }
};

} // namespace quellar
