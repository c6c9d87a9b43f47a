#pragma once

#include "kernel/clock/ReferenceClock.h"
#include "kernel/log/FlushInterface.h"
#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "kernel/services/LoggerInterface.h"
#include "kernel/stream/DataBufferInterface.h"
#include "services/text/TextStreamInterfaces.h"

#include <string>
#include <vector>

namespace quellar {

// The process-wide log: stamped UTF-8 lines in a file reached through the file system, or UTF-16
// lines in a stream the host attaches. Each line is closed by the next one with the time it stayed
// current. The previous run's log, copied to the backup URL when the logger dies, seeds a new log.
// Its recursive lock guards everything but the clock, so lines of different threads never mix.
class MPLogger final
    : public LockableObjectBase
    , public LoggerInterface
    , public FlushInterface
    , public ClassInfoView<"MPLogger", LoggerInterface::kId, 1> {
public:
    // The most of the backup a new log carries over.
    static constexpr int64_t kCarryOverBytes = 524'288;

    MPLogger();
    ~MPLogger() override;

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    ResultCode Write(const void* data, int32_t size) override;
    ResultCode StartCapture(uint32_t codePage) override;
    ResultCode Open(InterfaceView* url, intptr_t unused1, intptr_t unused2, uint8_t createNew,
        int64_t sizeHint) override;
    ResultCode Log(const QuellarUString* text) override;
    ResultCode WriteRaw(const char16_t* text, int32_t length, int32_t newLine) override;
    ResultCode AddSummaryLine(const QuellarUString* text) override;
    ResultCode SetLastErrorText(const QuellarUString* text) override;
    QuellarPtr<QuellarUString>& GetLastErrorText(QuellarPtr<QuellarUString>& out) override;
    ResultCode SetBackupURL(const QuellarUString* url) override;
    int64_t GetTime() override;
    int32_t IsDisabled() override;
    ResultCode AttachWriter(InterfaceView* stream) override;

    ResultCode Flush() override;

private:
    ResultCode LogText(std::u16string_view text);
    // Decodes what the capture buffer holds into the pending text and keeps only the bytes the
    // decoder left.
    void DecodeCaptured();

    QuellarPtr<StreamToStringInterface> captureConverter_;
    QuellarPtr<DataBufferInterface> captureBuffer_;
    int32_t captureCodePage_ = 0;
    std::u16string pendingCapture_;
    QuellarPtr<QuellarUString> backupUrl_;
    QuellarPtr<QuellarUString> lastError_;
    QuellarPtr<StringToStreamInterface> writer_;
    int64_t previousStamp_ = -1;
    const QuellarPtr<ReferenceClockInterface> clock_;
    QuellarPtr<QuellarUString> logUrl_;
    std::vector<QuellarPtr<QuellarUString>> summary_;
};

} // namespace quellar
