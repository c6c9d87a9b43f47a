#pragma once

#include "kernel/object/QuellarPtr.h"
#include "kernel/stream/StreamInterfaces.h"
#include "kernel/string/QuellarString.h"

#include <cstdint>

namespace quellar {

// Interface 935: the process-wide log, a shared instance. Callers ask IsDisabled first and build
// a line only when it answers 0. The same view is an output stream (197, 213) whose bytes become
// captured "OUTPUT: " lines.
class LoggerInterface : public OutputStreamInterface {
public:
    static constexpr InterfaceId kId = 935;

    // The write-stream entry: captured program output.
    ResultCode Write(const void* data, int32_t size) override = 0;
    virtual ResultCode StartCapture(uint32_t codePage) = 0;
    // `url` is the log file's URL text (a QuellarUString).
    virtual ResultCode Open(InterfaceView* url, intptr_t unused1, intptr_t unused2, uint8_t createNew,
        int64_t sizeHint) = 0;
    // One time-stamped line.
    virtual ResultCode Log(const QuellarUString* text) = 0;
    // Text without a stamp; a negative length runs up to the first 0 unit.
    virtual ResultCode WriteRaw(const char16_t* text, int32_t length, int32_t newLine) = 0;
    virtual ResultCode AddSummaryLine(const QuellarUString* text) = 0;
    virtual ResultCode SetLastErrorText(const QuellarUString* text) = 0;
    virtual QuellarPtr<QuellarUString>& GetLastErrorText(QuellarPtr<QuellarUString>& out) = 0;
    virtual ResultCode SetBackupURL(const QuellarUString* url) = 0;
    virtual int64_t GetTime() = 0;
    // 1 while no log is attached, else 0.
    virtual int32_t IsDisabled() = 0;
    virtual ResultCode AttachWriter(InterfaceView* stream) = 0;

protected:
    using OutputStreamInterface::OutputStreamInterface;
    ~LoggerInterface() = default;
};

} // namespace quellar
