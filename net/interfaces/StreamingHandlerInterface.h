#pragma once

#include "kernel/object/InterfaceView.h"
#include "kernel/object/QuellarPtr.h"

#include <cstdint>

namespace quellar {

// Interface 624: a client that fetches a live stream for the streaming manager and fills its
// streaming buffer, record by record while the stream header arrives and in blocks afterwards.
class StreamingHandlerInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 624;

    // Step results besides the negative failures.
    static constexpr ResultCode kHeaderComplete = 1;
    static constexpr ResultCode kProgress = 2;
    static constexpr ResultCode kNoDataYet = 3;
    static constexpr ResultCode kBufferTooSmall = 4;
    static constexpr ResultCode kEnded = 6;
    static constexpr ResultCode kSeekDone = 7;
    // RequestSeek's answer when the server seeks and the buffer keeps its bytes.
    static constexpr ResultCode kServerSeek = 29;

    static constexpr int32_t kStepHeader = 0;
    static constexpr int32_t kStepPump = 1;
    static constexpr int32_t kStepSeek = 2;

    virtual ResultCode SetClient(InterfaceView* client) = 0;
    // The streaming buffer the stream goes into.
    virtual ResultCode SetBuffer(InterfaceView* buffer) = 0;
    // 0 when the handler takes the URL, -1 when not.
    virtual ResultCode Open(int32_t unused, const char16_t* url) = 0;
    // The object answering the splitter's seek control, for seeks through the stream's index.
    virtual ResultCode SetSeeking(InterfaceView* splitter) = 0;
    // Milliseconds of data the manager should keep buffered; 0 when the handler has no advice.
    virtual int32_t GetBufferingTime() = 0;
    virtual ResultCode Connect() = 0;
    // -2: the handler starts no work of its own.
    virtual ResultCode Start() = 0;
    // kStepHeader: one header record; kStepSeek: the pending seek; anything else pumps data.
    virtual ResultCode Step(int32_t mode) = 0;
    virtual ResultCode SetEventSink(InterfaceView* sink) = 0;

protected:
    using InterfaceView::InterfaceView;
    ~StreamingHandlerInterface() = default;
};

// Interface 626: waiting for a handler's source to have bytes.
class ReadableWaitInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 626;

    // 0 when readable, 1 when nothing came within `ms`, -1 on failure.
    virtual ResultCode WaitReadable(int32_t ms) = 0;

protected:
    using InterfaceView::InterfaceView;
    ~ReadableWaitInterface() = default;
};

} // namespace quellar
