#pragma once

#include "kernel/log/FlushInterface.h"
#include "kernel/memory/QuellarMemBlock.h"
#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "net/interfaces/HttpInterfaces.h"
#include "net/interfaces/ReliableUdpSocketInterface.h"

namespace quellar {

// A socket as the framework's streams: reads go through a read buffer with read-ahead and a peek
// cursor; writes may gather in a pending buffer until a threshold's worth can leave at once.
class SocketStream final
    : public LockableObjectBase
    , public SocketStreamInterface
    , public OutputStreamInterface
    , public FlushInterface
    , public StreamInfoInterface
    , public ClassInfoView<"SocketStream", SocketStreamInterface::kId> {
public:
    // Consumed bytes in front of the buffered ones are moved out only past this, so that small
    // reads never pay for a copy.
    static constexpr int32_t kCompactAfter = 3073;

    SocketStream();

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    ResultCode Read(void* buffer, int32_t size, int32_t* count) override;
    ResultCode SetSocket(SocketInterface* socket) override;
    QuellarPtr<SocketInterface>& GetSocket(QuellarPtr<SocketInterface>& out) override;
    ResultCode ReadLocked(void* buffer, int32_t size, int32_t* count) override;
    ResultCode ReadFrom(void* buffer, int32_t size, int32_t* count, uint32_t* address, int32_t* port) override;
    ResultCode ReadAll(void* buffer, int32_t size, uint32_t* address, int32_t* port) override;
    ResultCode ReadExact(void* buffer, int32_t size) override;
    ResultCode Peek(void* buffer, int32_t size, int32_t* count, uint32_t* address, int32_t* port,
        int32_t rewind) override;
    ResultCode EndPeek(int32_t rewind) override;
    ResultCode ResetTotal() override;
    int32_t GetTotal() override;
    ResultCode Available(int32_t* count, int32_t noWait) override;
    ResultCode SetReadAheadSize(int32_t size) override;
    ResultCode SetReadAhead(int32_t size) override;
    ResultCode Reserved16() override { return Result::Ok; }
    ResultCode Reserved17() override { return Result::Ok; }
    ResultCode SetWriteThreshold(int32_t threshold, int32_t unused) override;
    int32_t PendingWriteBytes() override;
    ResultCode Write(const void* data, int32_t length, int32_t reliable) override;
    ResultCode CanWrite() override;
    ResultCode WriteAll(const void* data, int32_t length, int32_t timeoutMs, int32_t chunk) override;

    // The write view.
    ResultCode Write(const void* data, int32_t size) override { return Write(data, size, 1); }
    // The flush view.
    ResultCode Flush() override;
    // The stream-data view.
    int32_t GetKind() override { return 1; }
    ResultCode Skip(int32_t count, int32_t* skipped) override { return ReadFrom(nullptr, count, skipped, nullptr, nullptr); }
    int32_t GetAvailable() override;
    int32_t IsEnd(int32_t count) override;
    ResultCode Peek(int32_t size, int32_t* count, uint8_t** pointer, int32_t alignMask) override;
    ResultCode ReleasePeek() override { return Result::Ok; }
    int64_t GetPosition64() override { return -1; }

private:
    int32_t BufferedLocked() const { return end_ - position_; }
    int32_t AskLocked(int32_t wanted) const;
    // One receive appended at the end of the buffered bytes.
    ResultCode ReceiveLocked(int32_t wanted, int32_t* received);
    // One receive of at most `size` bytes into `destination`, noting where they came from.
    ResultCode ReceiveIntoLocked(uint8_t* destination, int32_t size, int32_t* received);
    ResultCode BufferLocked(int32_t wanted);
    ResultCode SendPendingLocked(bool forced);
    void KeepPendingLocked(const uint8_t* data, int32_t length);
    ResultCode WriteLocked(const void* data, int32_t length, int32_t reliable);
    ResultCode CanWriteLocked();

    QuellarPtr<SocketInterface> socket_;
    // The same socket when it is a reliable-UDP one: a write is then one message.
    QuellarPtr<ReliableUdpSocketInterface> messageSocket_;
    QuellarMemBlock pending_;
    int32_t threshold_ = 0;
    int32_t thresholdExtra_ = 0;
    int32_t lastWrite_ = 0;
    QuellarMemBlock readBuffer_;
    // Unread bytes are [position_, end_); the next byte to peek is at peek_.
    int32_t position_ = 0;
    int32_t end_ = 0;
    int32_t peek_ = 0;
    int32_t readAheadSize_ = kDefaultReadAhead;
    bool readAhead_ = false;
    int32_t total_ = 0;
    uint32_t sourceAddress_ = 0;
    int32_t sourcePort_ = 0;
};

} // namespace quellar
