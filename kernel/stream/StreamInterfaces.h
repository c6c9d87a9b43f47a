#pragma once

#include "kernel/log/FlushInterface.h"
#include "kernel/object/QuellarPtr.h"

#include <cstdint>

namespace quellar {

// The byte-stream interfaces of every subsystem. Counts of one call are int32, positions and sizes
// of whole streams int64 (-1: the stream cannot tell). 32-bit positions and distances are clamped
// to 0x7FFFFFFF, which also stands for "no limit". An interface that extends another is answered
// on the same view, so a holder of the wider view may call the narrower one's operations.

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

// The 206 view of a class that also answers 190. 206's GetPosition (int64) and 190's GetPosition
// (int32) cannot both be overridden in one class, so the class holds this view as a member (after
// its other bases, sharing their RefBlock) and implements StreamSize, StreamSeek and
// StreamPosition; Destroy and QueryInterface go to the owner as well.
template<class Owner>
class SeekableStreamAdapter final : public SeekableStreamInterface {
public:
    SeekableStreamAdapter(Owner& owner, RefBlock* block)
        : SeekableStreamInterface(block)
        , owner_(owner)
    {
    }

    void Destroy() override { owner_.Destroy(); }
    InterfaceView* QueryInterface(InterfaceId id) override { return owner_.QueryInterface(id); }
    int64_t GetSize() override { return owner_.StreamSize(); }
    ResultCode Seek(int64_t position) override { return owner_.StreamSeek(position); }
    int64_t GetPosition() override { return owner_.StreamPosition(); }

private:
    Owner& owner_;
};

// Interface 197: sequential writing. 0 when all `size` bytes were written; -1 for null data, a
// size below 1 or a short write.
class WriteStreamInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 197;

    virtual ResultCode Write(const void* data, int32_t size) = 0;

protected:
    using InterfaceView::InterfaceView;
    ~WriteStreamInterface() = default;
};

// Interface 196: length and writing at a position, extending the stream as needed.
class RandomWriteStreamInterface : public WriteStreamInterface {
public:
    static constexpr InterfaceId kId = 196;

    virtual ResultCode SetLength(int64_t length) = 0;
    virtual ResultCode WriteAt(const void* data, int32_t size, int64_t position) = 0;

protected:
    using WriteStreamInterface::WriteStreamInterface;
    ~RandomWriteStreamInterface() = default;
};

// Interface 213: a write stream whose output can be flushed; its object answers 71 for the same
// output.
class OutputStreamInterface : public WriteStreamInterface {
public:
    static constexpr InterfaceId kId = 213;

protected:
    using WriteStreamInterface::WriteStreamInterface;
    ~OutputStreamInterface() = default;
};

// Interface 12: makes operations waiting on the object return.
class CancelInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 12;

    virtual ResultCode Cancel() = 0;

protected:
    using InterfaceView::InterfaceView;
    ~CancelInterface() = default;
};

// Interface 205, also answered as 189: what a readable stream holds and a look ahead into it.
class StreamInfoInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 205;
    static constexpr InterfaceId kDataId = 189;
    static constexpr bool IsAliasId(InterfaceId id) { return id == kDataId; }

    static constexpr int32_t kKindLive = 1;
    static constexpr int32_t kKindStored = 2;

    virtual int32_t GetKind() = 0;
    // Read with a null buffer.
    virtual ResultCode Skip(int32_t count, int32_t* skipped) = 0;
    virtual int32_t GetAvailable() = 0;
    // 1 when at most `count` more bytes remain and no more will arrive.
    virtual int32_t IsEnd(int32_t count) = 0;
    // The next `size` bytes at `pointer` (its address AND `alignMask` is 0) without consuming
    // them, valid until ReleasePeek. A second Peek before ReleasePeek is refused.
    virtual ResultCode Peek(int32_t size, int32_t* count, uint8_t** pointer, int32_t alignMask) = 0;
    virtual ResultCode ReleasePeek() = 0;
    virtual int64_t GetPosition64() = 0;

protected:
    using InterfaceView::InterfaceView;
    ~StreamInfoInterface() = default;
};

// Interface 199: how many bytes a writer can write now without waiting.
class BufferLevelInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 199;

    virtual int32_t GetWritableBytes() = 0;

protected:
    using InterfaceView::InterfaceView;
    ~BufferLevelInterface() = default;
};

// Interface 45: the buffer inside a stream stage.
class BufferSizeInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 45;

    // Sets the size and empties the buffer.
    virtual ResultCode SetBufferSize(int32_t bytes) = 0;
    virtual int32_t GetBufferSize() = 0;
    virtual int32_t GetBufferedBytes() = 0;

protected:
    using InterfaceView::InterfaceView;
    ~BufferSizeInterface() = default;
};

// Interface 210: the stream an adapter reads from; null detaches.
class StreamSourceInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 210;

    virtual ResultCode SetSource(InterfaceView* stream) = 0;

protected:
    using InterfaceView::InterfaceView;
    ~StreamSourceInterface() = default;
};

// Interface 200: the write stream an object writes into.
class StreamTargetInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 200;

    virtual ResultCode SetTarget(InterfaceView* stream) = 0;

protected:
    using InterfaceView::InterfaceView;
    ~StreamTargetInterface() = default;
};

// Interface 283: the object naming where the data comes from, as a rule the source's URL text.
class StreamOriginInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 283;

    virtual QuellarPtr<>& GetOrigin(QuellarPtr<>& out) = 0;

protected:
    using InterfaceView::InterfaceView;
    ~StreamOriginInterface() = default;
};

// Interface 284: sets the object that 283 answers.
class StreamOriginSetterInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 284;

    virtual ResultCode SetOrigin(InterfaceView* origin) = 0;

protected:
    using InterfaceView::InterfaceView;
    ~StreamOriginSetterInterface() = default;
};

} // namespace quellar
