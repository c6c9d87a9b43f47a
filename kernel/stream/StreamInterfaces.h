#pragma once

#include "kernel/object/InterfaceView.h"

#include <cstdint>

namespace quellar {

// The byte-stream interfaces the kernel reads through. Counts of one call are int32, positions and
// sizes of whole streams int64 (-1: the stream cannot tell). The wider read interfaces extend the
// narrower ones on the same view.

// Interface 186: sequential reading. 0 when bytes were delivered, -4 at the end with a count of
// 0; a null buffer skips. `count` may be null.
class ReadStreamInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 186;

    virtual ResultCode Read(void* buffer, int32_t size, int32_t* count) = 0;

protected:
    using InterfaceView::InterfaceView;
    ~ReadStreamInterface() = default;
};

// Interface 190: stepping back and a saved position.
class RewindableStreamInterface : public ReadStreamInterface {
public:
    static constexpr InterfaceId kId = 190;

    virtual int32_t GetPosition() = 0;
    // The largest distance SeekBack can ever accept; 0x7FFFFFFF for no limit.
    virtual int32_t GetRewindLimit() = 0;
    virtual ResultCode SeekBack(int32_t count) = 0;
    virtual ResultCode SavePosition() = 0;
    virtual int32_t BytesSinceSaved() = 0;

protected:
    using ReadStreamInterface::ReadStreamInterface;
    ~RewindableStreamInterface() = default;
};

// Interface 188: exactly `size` bytes at a position.
class RandomReadStreamInterface : public RewindableStreamInterface {
public:
    static constexpr InterfaceId kId = 188;

    virtual ResultCode ReadAt(void* buffer, int32_t size, int64_t position) = 0;

protected:
    using RewindableStreamInterface::RewindableStreamInterface;
    ~RandomReadStreamInterface() = default;
};

// Interface 206: size, seek and position of a whole stream.
class SeekableStreamInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 206;

    virtual int64_t GetSize() = 0;
    virtual ResultCode Seek(int64_t position) = 0;
    virtual int64_t GetPosition() = 0;

protected:
    using InterfaceView::InterfaceView;
    ~SeekableStreamInterface() = default;
};

} // namespace quellar
