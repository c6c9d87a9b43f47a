#pragma once

#include "kernel/object/QuellarPtr.h"
#include "kernel/stream/StreamInterfaces.h"
#include "net/interfaces/HttpInterfaces.h"

#include <cstdint>

namespace quellar {

// Interface 154, also answered as 186: one HTTP resource read piece by piece without blocking and
// re-positioned by asking for it again with a Range field. Slot 2 is the read stream's Read:
// 0 with bytes, 14 when nothing can be delivered now (no data yet, or ahead of the rate limit),
// -4 at the end of the body, -1 without an open stream. Operation n is vtable slot n.
class HttpSeekStreamInterface : public ReadStreamInterface {
public:
    static constexpr InterfaceId kId = 154;

    // Slot 3: clears the cancelled flag. With `defer` 0 opens `url` from its start to its end and
    // answers the open's result; otherwise only stores {url, header} for OpenDeferred and answers 0.
    // `header`, when given, becomes the request's header itself, so the fields the stream adds
    // land in the caller's object.
    virtual ResultCode Open(const char16_t* url, HttpHeaderInterface* header, int32_t defer) = 0;
    // Slot 4: 0 when the socket became readable or reached its end, 1 when nothing arrived within
    // `ms`, -1 on failure, without a socket or while a rate limit is set.
    virtual ResultCode WaitReadable(int32_t ms) = 0;
    // Slot 5: the bytes the socket stream can deliver now; 0 when none, -1 without a stream.
    virtual int32_t BytesReady() = 0;
    // Slot 6: in units of 1024 bits per second (128 bytes per second); 0 for none.
    virtual ResultCode SetRateLimit(int32_t units) = 0;
    // Slots 7 and 8: the response and the socket stream of the current open, or null.
    virtual QuellarPtr<HttpResponseInterface>& GetResponse(QuellarPtr<HttpResponseInterface>& out) = 0;
    virtual QuellarPtr<SocketStreamInterface>& GetSocketStream(QuellarPtr<SocketStreamInterface>& out) = 0;

protected:
    using ReadStreamInterface::ReadStreamInterface;
    ~HttpSeekStreamInterface() = default;
};

// Interface 187, answered on the same view as 12 (slot 2 is Cancel): carries out an open that was
// stored earlier.
class DeferredOpenInterface : public CancelInterface {
public:
    static constexpr InterfaceId kId = 187;

    // Slot 3: takes the stored open and opens it from the start to the end; -1 when none is stored.
    virtual ResultCode OpenDeferred() = 0;

protected:
    using CancelInterface::CancelInterface;
    ~DeferredOpenInterface() = default;
};

// Interface 207: a stream that can be asked for part of its source.
class RangeSeekInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 207;

    // Slot 2: reopens from `start` for `length` bytes (-1: to the end); -1 when the stream cannot
    // seek.
    virtual ResultCode SeekTo(int64_t start, int32_t length) = 0;

protected:
    using InterfaceView::InterfaceView;
    ~RangeSeekInterface() = default;
};

// Interface 1112: a reader tells its source about a failure it saw.
class StreamErrorInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 1112;

    // Slot 2: for -23 (a stall) the source reports its transport as failing and answers 0 when the
    // transport was allowed before, 1 when it was already banned; -1 for any other code.
    virtual ResultCode ReportError(ResultCode code) = 0;

protected:
    using InterfaceView::InterfaceView;
    ~StreamErrorInterface() = default;
};

} // namespace quellar
