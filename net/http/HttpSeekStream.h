#pragma once

#include "kernel/clock/ReferenceClock.h"
#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "net/interfaces/ConnectionKeeperInterface.h"
#include "net/interfaces/HttpSeekStreamInterface.h"

#include <optional>
#include <string>

namespace quellar {

// One HTTP resource read without blocking: a GET over TCP (or reliable UDP for the "u" and "o"
// schemes), a response head read within 10 s, then the body handed out as it arrives, chunked
// transfer decoded, and re-requested with a Range field to seek. A rate limit is only signalled
// (14), never enforced by cutting reads. Cancel may come from any thread; the lock is let go
// around connecting, writing the request and reading the head so that it can get in.
class HttpSeekStream final
    : public LockableObjectBase
    , public HttpSeekStreamInterface
    , public DeferredOpenInterface
    , public StreamInfoInterface
    , public RangeSeekInterface
    , public SeekableStreamInterface
    , public StreamErrorInterface
    , public OutputStreamInterface
    , public FlushInterface
    , public BufferLevelInterface
    , public ClassInfoView<"HttpSeekStream", HttpSeekStreamInterface::kId> {
public:
    // Interface of the reliable-UDP socket class; created by id, answering 148.
    static constexpr InterfaceId kReliableUdpSocketId = 173;
    static constexpr int32_t kMostRedirects = 10;
    static constexpr int32_t kHeadTimeoutMs = 10'000;
    static constexpr int32_t kFallbackHandshakeMs = 1'000;
    static constexpr int32_t kKeeperTimeoutMs = 30'000;
    static constexpr int32_t kReadAhead = 1360;
    // What GetWritableBytes answers while a send can leave at once.
    static constexpr int32_t kWritableBytes = 1360;
    static constexpr int32_t kUdpBanMs = 3'600'000;
    static constexpr int32_t kKindSeekable = 3;
    static constexpr uint32_t kRangeNotSatisfiable = 416;
    // A rate unit is 1024 bits per second: ticks x units / this = bytes allowed.
    static constexpr int64_t kTicksPerUnitByte = 78'125;
    // Results besides the common ones.
    static constexpr ResultCode kNoSocketUnit = -61;
    static constexpr ResultCode kOtherServerError = -62;
    static constexpr ResultCode kOtherClientError = -63;
    static constexpr ResultCode kNotFound = -64;
    static constexpr ResultCode kUnauthorized = -65;
    static constexpr ResultCode kUnavailable = -66;
    static constexpr ResultCode kMethodNotAllowed = -67;

    HttpSeekStream();
    ~HttpSeekStream() override;

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    // The main view.
    ResultCode Read(void* buffer, int32_t size, int32_t* count) override;
    ResultCode Open(const char16_t* url, HttpHeaderInterface* header, int32_t defer) override;
    ResultCode WaitReadable(int32_t ms) override;
    int32_t BytesReady() override;
    ResultCode SetRateLimit(int32_t units) override;
    QuellarPtr<HttpResponseInterface>& GetResponse(QuellarPtr<HttpResponseInterface>& out) override;
    QuellarPtr<SocketStreamInterface>& GetSocketStream(QuellarPtr<SocketStreamInterface>& out) override;

    // The cancel and deferred-open view.
    ResultCode Cancel() override;
    ResultCode OpenDeferred() override;

    // The stream-information view.
    int32_t GetKind() override;
    ResultCode Skip(int32_t count, int32_t* skipped) override { return Read(nullptr, count, skipped); }
    int32_t GetAvailable() override;
    int32_t IsEnd(int32_t count) override;
    ResultCode Peek(int32_t size, int32_t* count, uint8_t** pointer, int32_t alignMask) override;
    ResultCode ReleasePeek() override;
    int64_t GetPosition64() override;

    // The range-seek and seekable views.
    ResultCode SeekTo(int64_t start, int32_t length) override;
    int64_t GetSize() override;
    ResultCode Seek(int64_t position) override { return SeekTo(position, -1); }
    int64_t GetPosition() override;

    // The stream-error view.
    ResultCode ReportError(ResultCode code) override;

    // The write, flush and buffer-level views.
    ResultCode Write(const void* data, int32_t size) override;
    ResultCode Flush() override;
    int32_t GetWritableBytes() override;

private:
    // The objects of one connection; dropped together, always after the lock is let go.
    struct Connection {
        QuellarPtr<SocketInterface> socket;
        QuellarPtr<SocketStreamInterface> stream;
        QuellarPtr<StreamInfoInterface> streamInfo;
        QuellarPtr<HttpResponseInterface> response;
    };
    struct DeferredOpen {
        std::u16string url;
        QuellarPtr<HttpHeaderInterface> header;
    };
    // What a reset takes out, released when it goes out of scope after the lock.
    struct Dropped {
        Connection connection;
        std::optional<DeferredOpen> deferred;
        QuellarPtr<HttpHeaderInterface> header;
    };
    struct Redirect {
        bool wanted = false;
        std::u16string location;
    };

    ResultCode OpenAt(std::u16string url, int64_t start, int32_t length, const QuellarPtr<HttpHeaderInterface>& header);
    ResultCode OpenOnce(const std::u16string& url, int64_t start, int32_t length,
        const QuellarPtr<HttpHeaderInterface>& header, Redirect& redirect);
    // Steps of OpenOnce; each answers the open's result so far.
    ResultCode ConnectTransport(const char16_t* host, int32_t port, char16_t transport,
        QuellarPtr<SocketInterface>& socket);
    ResultCode ConnectSocket(const QuellarPtr<SocketInterface>& socket, const char16_t* host, int32_t port);
    ResultCode SendRequest(SocketStreamInterface& stream, std::u16string_view target, const std::u16string& hostField,
        int64_t start, int32_t length, const QuellarPtr<HttpHeaderInterface>& header);
    ResultCode ReadHead(SocketStreamInterface& stream, QuellarPtr<HttpResponseInterface>& response);
    void TakeHold();
    void ResetLocked(Dropped& dropped);
    bool Cancelled();
    // 0 with a chunk size, 14 while the line is still arriving, -1 for a line that is not a
    // chunk-size line or data that ends before one.
    ResultCode ReadChunkLineLocked();
    // Answers a chunked read's framing before data: 0 when data may follow (the read size is
    // cut to the chunk), else the read's result. A bad line closes the connection.
    ResultCode PrepareChunkLocked(int32_t& size, Dropped& dropped);
    // The part of `size` the next read or peek may ask for (at most the current chunk), or why none.
    ResultCode BodyWantedLocked(int32_t& size, Dropped& dropped);
    // A read's result, with the end of the data turned into -1 where the body is not complete.
    ResultCode CutIsFailureLocked(ResultCode result) const;
    // INT64_MAX without a limit.
    int64_t AllowanceLocked();

    QuellarPtr<ConnectionHoldInterface> hold_;
    QuellarPtr<ReferenceClockInterface> rateClock_;
    Connection connection_;
    std::optional<DeferredOpen> deferred_;
    std::u16string url_;
    QuellarPtr<HttpHeaderInterface> header_;
    int64_t position_ = 0;
    int64_t remaining_ = -1;
    int64_t totalSize_ = -1;
    int64_t bytesRead_ = 0;
    int32_t rateLimit_ = 0;
    bool seekable_ = false;
    bool cancelled_ = false;
    bool chunked_ = false;
    int64_t chunkRemaining_ = -1;
    // A chunk-size line received in part, kept across reads.
    std::string chunkLine_;
    // The CR LF after a chunk's data is still to come before the next size line.
    bool chunkDataEnded_ = false;
};

} // namespace quellar
