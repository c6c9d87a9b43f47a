#pragma once

#include "kernel/memory/QuellarMemBlock.h"
#include "kernel/meter/ThroughputMeter.h"
#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "kernel/stream/StreamInterfaces.h"
#include "kernel/string/QuellarString.h"
#include "kernel/thread/PlatformSignal.h"

namespace quellar {

// What a StreamingBuffer tells about arrivals. Only OnData is called by the buffer; the two
// operations before it belong to the streaming manager that implements the listener, and are
// declared so that OnData keeps its slot (4).
class StreamingBufferListener : public InterfaceView {
public:
    // A listener operation the buffer never calls.
    virtual ResultCode OnListenerOperation2() = 0;
    // A listener operation the buffer never calls.
    virtual ResultCode OnListenerOperation3() = 0;
    // After each store: (the stream's write index after it, not reduced modulo the capacity;
    // the bytes stored); (0, 1) at the end of the stream; (0, 0) from NotifyListener.
    virtual ResultCode OnData(int32_t writePosition, int32_t stored) = 0;

protected:
    using InterfaceView::InterfaceView;
    ~StreamingBufferListener() = default;
};

// Interface 33, also answered as 671: the ring buffer between a network writer and a splitter
// reading a live stream. Its first operations are StreamInfoInterface's.
class StreamingBufferInterface : public StreamInfoInterface {
public:
    static constexpr InterfaceId kId = 33;
    static constexpr InterfaceId kAliasId = 671;
    static constexpr bool IsAliasId(InterfaceId id) { return id == kAliasId; }

    virtual ResultCode SetListener(StreamingBufferListener* listener) = 0;
    virtual ResultCode SetEndOfStream() = 0;
    // Forgets the data, the end of stream, the outstanding peek and the totals; capacity, position,
    // listener, tee and pacing stay.
    virtual ResultCode Reset() = 0;
    // Each out pointer may be null.
    virtual ResultCode GetState(int32_t* capacity, int32_t* stored, int32_t* peeked) = 0;
    virtual ResultCode NotifyListener() = 0;
    // While set, writes are dropped (the tee still gets them) and writers never wait.
    virtual ResultCode SetDiscard(int32_t flag) = 0;
    // The stream position of the next byte to be read; -1 (the start) leaves it unknown.
    virtual ResultCode SetPosition(int64_t position) = 0;
    // Sizes the ring, then Reset; -13 for a negative size, -1 when the memory is not there.
    virtual ResultCode SetCapacity(int32_t bytes) = 0;
    // Changes the capacity keeping the unread bytes and the totals; -1 when more bytes are stored
    // than fit or a peek is outstanding, -13 for a negative size.
    virtual ResultCode Resize(int32_t bytes) = 0;
    // Frames (writes) per second in 1/256 units and bytes per second of what arrived.
    virtual ResultCode GetRates(int32_t* framesPerSecond256, int32_t* bytesPerSecond) = 0;
    // The meter's status text ("fps: ... bps: ...").
    virtual QuellarPtr<QuellarUString>& FormatRates(QuellarPtr<QuellarUString>& out) = 0;
    // The pacing rule's lead and rate (1/256 units, the low 24 bits of *rate, sign-extended).
    virtual ResultCode SetPacing(int32_t lead, const int32_t* rate) = 0;
    virtual ResultCode GetTotals(int64_t* read, int64_t* written) = 0;
    virtual ResultCode ResetTotals() = 0;
    // The next write that stores bytes passes the pacing rule.
    virtual ResultCode AllowOneWrite() = 0;
    virtual ResultCode SetPacingEnabled(int32_t flag) = 0;
    // 0x7FFFFFFF while discarding, else the free bytes of the ring.
    virtual int32_t GetFreeSpace() = 0;
    // Peek from `offset` bytes after the read position: 14 when fewer bytes than asked are there
    // because the stream ended (or the request exceeds the capacity), -10 while a peek is
    // outstanding, -13 for a negative size or offset or an unusable alignMask.
    virtual ResultCode PeekAt(int32_t size, int32_t offset, int32_t* count, uint8_t** pointer, int32_t alignMask) = 0;
    virtual ResultCode SetMeterWindow(int32_t milliseconds) = 0;
    // Receives a copy of every write; null stops the copies.
    virtual ResultCode SetTee(WriteStreamInterface* stream) = 0;

protected:
    using StreamInfoInterface::StreamInfoInterface;
    ~StreamingBufferInterface() = default;
};

// One writer thread and one reader thread move a live stream through the ring. Each side waits
// for the other in polls of 10 ms with the lock released; every change that may release a waiter
// raises the signals, so a wait usually ends as soon as there is something to do. Callers
// never hold the object's lock across a call (a waiting operation releases it only once).
class StreamingBuffer final
    : public LockableObjectBase
    , public StreamingBufferInterface
    , public ReadStreamInterface
    , public WriteStreamInterface
    , public BufferLevelInterface
    , public ClassInfoView<"StreamingBuffer", StreamingBufferInterface::kId> {
public:
    StreamingBuffer();

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    int32_t GetKind() override { return kKindLive; }
    ResultCode Skip(int32_t count, int32_t* skipped) override { return Read(nullptr, count, skipped); }
    int32_t GetAvailable() override;
    int32_t IsEnd(int32_t count) override;
    ResultCode Peek(int32_t size, int32_t* count, uint8_t** pointer, int32_t alignMask) override
    {
        return PeekAt(size, 0, count, pointer, alignMask);
    }
    ResultCode ReleasePeek() override;
    int64_t GetPosition64() override;

    ResultCode SetListener(StreamingBufferListener* listener) override;
    ResultCode SetEndOfStream() override;
    ResultCode Reset() override;
    ResultCode GetState(int32_t* capacity, int32_t* stored, int32_t* peeked) override;
    ResultCode NotifyListener() override;
    ResultCode SetDiscard(int32_t flag) override;
    ResultCode SetPosition(int64_t position) override;
    ResultCode SetCapacity(int32_t bytes) override;
    ResultCode Resize(int32_t bytes) override;
    ResultCode GetRates(int32_t* framesPerSecond256, int32_t* bytesPerSecond) override;
    QuellarPtr<QuellarUString>& FormatRates(QuellarPtr<QuellarUString>& out) override;
    ResultCode SetPacing(int32_t lead, const int32_t* rate) override;
    ResultCode GetTotals(int64_t* read, int64_t* written) override;
    ResultCode ResetTotals() override;
    ResultCode AllowOneWrite() override;
    ResultCode SetPacingEnabled(int32_t flag) override;
    int32_t GetFreeSpace() override;
    ResultCode PeekAt(int32_t size, int32_t offset, int32_t* count, uint8_t** pointer, int32_t alignMask) override;
    ResultCode SetMeterWindow(int32_t milliseconds) override;
    ResultCode SetTee(WriteStreamInterface* stream) override;

    ResultCode Read(void* buffer, int32_t size, int32_t* count) override;
    ResultCode Write(const void* data, int32_t size) override;
    int32_t GetWritableBytes() override;

private:
    int32_t capacity() const { return ring_.size(); }
    bool PacingAllowsLocked() const;
    // Copies n bytes in at the write index (nothing for null data) and tells the listener.
    void StoreLocked(const uint8_t* data, int32_t n);
    void ResetLocked();
    bool SetCapacityLocked(int32_t bytes);
    // Releases the lock for one poll of `signal`.
    void WaitUnlocked(PlatformSignalInterface* signal);
    void Raise();

    QuellarPtr<StreamingBufferListener> listener_;
    // The reader waits on signal_, the writer on writerSignal_; every change raises both. With one
    // auto-reset signal a writer that stored part of its bytes and then waited would take the raise
    // meant for the reader almost every time, and the reader would sit out its whole poll.
    QuellarPtr<PlatformSignalInterface> signal_;
    QuellarPtr<PlatformSignalInterface> writerSignal_;
    QuellarPtr<WriteStreamInterface> tee_;
    int64_t position_ = -1;
    ThroughputMeter meter_;
    QuellarMemBlock ring_;
    QuellarMemBlock peekBlock_;
    int32_t readIndex_ = 0;
    int32_t writeIndex_ = 0;
    int32_t stored_ = 0;
    bool discard_ = false;
    bool endOfStream_ = false;
    bool oneShot_ = false;
    bool pacingEnabled_ = false;
    int32_t lead_ = 0;
    int32_t rate_ = 0;
    int64_t written_ = 0;
    int64_t read_ = 0;
    int32_t peeked_ = 0;
};

} // namespace quellar
