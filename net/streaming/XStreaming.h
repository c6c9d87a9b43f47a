#pragma once

#include "kernel/arith/Ticks.h"
#include "kernel/memory/QuellarMemBlock.h"
#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "kernel/object/StatusInterfaces.h"
#include "media/stage/MediaPositionInterfaces.h"
#include "media/stage/XStreamInterfaces.h"
#include "net/interfaces/ConnectionKeeperInterface.h"
#include "net/interfaces/HttpSeekStreamInterface.h"
#include "net/interfaces/StreamingHandlerInterface.h"
#include "services/stream/StreamingBuffer.h"

#include <string>
#include <vector>

namespace quellar {

// Fetches an X-stream over one HTTP request ("xttp", "xttpu", "xttpt", "xttpo") into the
// streaming manager's buffer: whole records while the header arrives, blocks afterwards. While
// the stream runs it writes short control requests on the same connection (pause and resume,
// buffer-full notices, server seeks) and serves seeks inside the stream through its index.
class XStreaming final
    : public LockableObjectBase
    , public StreamingHandlerInterface
    , public CancelInterface
    , public MediaPositionInterface
    , public SeekCapabilityInterface
    , public MediaStateInterface
    , public ReadableWaitInterface
    , public StreamErrorInterface
    , public StatusTextInterface
    , public ClassInfoView<"XStreaming", StreamingHandlerInterface::kId> {
public:
    static constexpr int32_t kBufferingMs = 20'000;
    static constexpr int32_t kPumpBytes = 65'536;
    static constexpr Ticks kNoticeInterval = 30'000'000;
    static constexpr int32_t kKeeperTimeoutMs = 30'000;
    // Hold codes of SetState.
    static constexpr int32_t kHold = 12;
    static constexpr int32_t kRelease = 13;

    XStreaming();

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    ResultCode SetClient(InterfaceView* client) override;
    ResultCode SetBuffer(InterfaceView* buffer) override;
    ResultCode Open(int32_t unused, const char16_t* url) override;
    ResultCode SetSeeking(InterfaceView* splitter) override;
    int32_t GetBufferingTime() override;
    ResultCode Connect() override;
    ResultCode Start() override { return -2; }
    ResultCode Step(int32_t mode) override;
    ResultCode SetEventSink(InterfaceView*) override { return 0; }

    ResultCode Cancel() override;

    Ticks GetDuration() override;
    ResultCode SetPosition(Ticks time, int32_t direction) override { return RequestSeek(time, direction); }
    Ticks GetPosition() override;
    ResultCode RequestSeek(Ticks time, int32_t direction);

    int32_t CanSeek() override;

    ResultCode SetState(int32_t state) override;
    int32_t GetState() override { return -1; }

    ResultCode WaitReadable(int32_t ms) override;
    ResultCode ReportError(ResultCode code) override;
    QuellarPtr<QuellarUString>& GetStatusText(QuellarPtr<QuellarUString>& out) override;

private:
    enum class SeekMode { Index, LoadChunk, ServerCommand, Reopen };

    // The objects of the current request, taken under the lock and used without it.
    struct Transport {
        QuellarPtr<HttpSeekStreamInterface> stream;
        QuellarPtr<StreamInfoInterface> info;
        QuellarPtr<StreamingBufferInterface> buffer;
        QuellarPtr<BufferLevelInterface> bufferLevel;
        QuellarPtr<WriteStreamInterface> bufferWrite;
    };

    Transport TakeTransport();
    void TakeHold();
    // Opens the URL with the request header and reads the reply fields.
    ResultCode MakeRequest();
    void ReadReplyFields(HttpResponseInterface* response);
    // 0 with `size` bytes at `pointer`, kNoDataYet, or kEnded.
    static ResultCode PeekExactly(StreamInfoInterface& info, int32_t size, uint8_t** pointer);
    ResultCode StepHeader(const Transport& transport);
    ResultCode StepPump(const Transport& transport);
    ResultCode StepSeek(const Transport& transport);
    ResultCode StepIndexSeek(const Transport& transport);
    ResultCode StepLoadChunk(const Transport& transport);
    ResultCode StepServerCommand(const Transport& transport);
    ResultCode StepReopen();
    // Writes a control request when the stream can take it now.
    static bool WriteControl(HttpSeekStreamInterface& stream, const std::string& request);
    void ResetSplitter(int32_t skip);

    QuellarPtr<> client_;
    QuellarPtr<StreamingBufferInterface> buffer_;
    QuellarPtr<BufferLevelInterface> bufferLevel_;
    QuellarPtr<WriteStreamInterface> bufferWrite_;
    std::u16string url_;
    std::u16string host_;
    QuellarPtr<ConnectionHoldInterface> hold_;
    QuellarPtr<HttpSeekStreamInterface> stream_;
    QuellarPtr<HttpHeaderInterface> header_;
    QuellarPtr<XSeekControlInterface> seekControl_;
    QuellarPtr<XSeekingInterface> index_;

    bool holdRequested_ = false;
    bool holdSent_ = false;
    bool serverSeeking_ = false;
    bool serverStartSeeking_ = false;
    bool noticesWanted_ = false;
    bool noticePending_ = false;

    Ticks startTime_ = NoMediaTime;
    Ticks duration_ = NoMediaTime;
    int32_t startDirection_ = 0;

    Ticks seekTime_ = NoMediaTime;
    int32_t seekDirection_ = 0;
    SeekMode seekMode_ = SeekMode::Index;
    QuellarMemBlock chunk_;
    // The records of the header phase, for the selector. Only the header steps and the request,
    // both on the manager's opening thread, touch it.
    std::vector<uint8_t> headerRecords_;
    int32_t chunkRead_ = 0;

    Ticks lastNotice_ = NoMediaTime;
    int32_t bufferingMs_ = 0;
};

} // namespace quellar
