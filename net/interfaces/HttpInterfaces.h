#pragma once

#include "kernel/object/QuellarPtr.h"
#include "kernel/stream/DataBufferInterface.h"
#include "kernel/stream/StreamInterfaces.h"
#include "kernel/string/QuellarString.h"
#include "net/interfaces/SocketInterface.h"

#include <cstdint>

namespace quellar {

class QuellarSmartArray;
class QuellarUStringBuilder;
class BankInterface;

// Results of the HTTP layer besides the common ones.
namespace HttpResult {
constexpr ResultCode BadRequestLine = -9; // a request line without two spaces
constexpr ResultCode FieldExists = -17;   // AddNew on a field that is present
constexpr ResultCode NoHeadYet = 15;      // a session's response head has not arrived
} // namespace HttpResult

// Interface 150: the ordered header fields of one message. Names compare exactly first, then
// ignoring ASCII case. Operation n is vtable slot n.
class HttpHeaderInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 150;
    static constexpr int32_t kLongestLine = 65'536;

    virtual QuellarPtr<HttpHeaderInterface>& Clone(QuellarPtr<HttpHeaderInterface>& out) = 0;
    // One line without its CR and LF; bytes 0 and 0x80-0xFF read as '_'. -1 past kLongestLine.
    virtual ResultCode ReadLine(ReadStreamInterface* stream, QuellarPtr<QuellarUString>& line) = 0;
    // Fields up to the empty line or the end of the data.
    virtual ResultCode ReadFields(ReadStreamInterface* stream) = 0;
    virtual ResultCode WriteTo(WriteStreamInterface* stream) = 0;
    virtual ResultCode FormatTo(QuellarUStringBuilder* builder) = 0;
    virtual QuellarPtr<QuellarUString>& GetValue(QuellarPtr<QuellarUString>& out, const char16_t* name) = 0;
    virtual QuellarPtr<QuellarUString>& GetParameter(QuellarPtr<QuellarUString>& out, const char16_t* name,
        const char16_t* parameter) = 0;
    virtual QuellarPtr<QuellarSmartArray>& GetNames(QuellarPtr<QuellarSmartArray>& out) = 0;
    virtual QuellarPtr<QuellarSmartArray>& GetValues(QuellarPtr<QuellarSmartArray>& out) = 0;
    // Add, AddNew and Set refuse a name or value holding CR, LF or NUL with -13.
    virtual ResultCode Add(const char16_t* name, const char16_t* value) = 0;
    virtual ResultCode AddNew(const char16_t* name, const char16_t* value) = 0;
    virtual ResultCode Set(const char16_t* name, const char16_t* value) = 0;
    virtual ResultCode Remove(const char16_t* name) = 0;
    virtual ResultCode Clear() = 0;

protected:
    using InterfaceView::InterfaceView;
    ~HttpHeaderInterface() = default;
};

// Interface 149: a request line with its fields; both the client and the server half.
class HttpRequestInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 149;

    virtual QuellarPtr<HttpRequestInterface>& Clone(QuellarPtr<HttpRequestInterface>& out) = 0;
    virtual ResultCode ClearHeaders() = 0;
    virtual QuellarPtr<HttpHeaderInterface>& GetHeader(QuellarPtr<HttpHeaderInterface>& out) = 0;
    virtual ResultCode SetHeader(HttpHeaderInterface* header) = 0;
    virtual ResultCode SetMethod(const char16_t* method) = 0;
    virtual QuellarPtr<QuellarUString>& GetMethod(QuellarPtr<QuellarUString>& out) = 0;
    virtual ResultCode SetTarget(const char16_t* target) = 0;
    virtual ResultCode SetPath(const char16_t* path) = 0;
    virtual QuellarPtr<QuellarUString>& GetTarget(QuellarPtr<QuellarUString>& out) = 0;
    virtual QuellarPtr<QuellarUString>& GetPath(QuellarPtr<QuellarUString>& out) = 0;
    virtual QuellarPtr<QuellarUString>& GetHostURL(QuellarPtr<QuellarUString>& out) = 0;
    virtual ResultCode SetRange(int64_t start, int64_t length) = 0;
    virtual ResultCode SetVersion(const char16_t* version) = 0;
    virtual QuellarPtr<QuellarUString>& GetVersion(QuellarPtr<QuellarUString>& out) = 0;
    // Reads a whole request head.
    virtual ResultCode Parse(ReadStreamInterface* stream) = 0;
    // Collects a head from a non-blocking stream: 14 while more is needed, then Parse's result.
    virtual ResultCode Feed(ReadStreamInterface* stream) = 0;
    // -13 for a null stream, or a method, target or version holding CR, LF or NUL.
    virtual ResultCode WriteTo(WriteStreamInterface* stream) = 0;

protected:
    using InterfaceView::InterfaceView;
    ~HttpRequestInterface() = default;
};

// Interface 151: a status line with its fields.
class HttpResponseInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 151;
    // The largest response head ReadFrom accepts, status line and fields together.
    static constexpr int32_t kLongestHead = 65'536;

    virtual ResultCode ReadFrom(ReadStreamInterface* stream) = 0;
    virtual ResultCode WriteTo(WriteStreamInterface* stream) = 0;
    virtual QuellarPtr<QuellarUString>& GetVersion(QuellarPtr<QuellarUString>& out) = 0;
    virtual ResultCode SetVersion(const char16_t* version) = 0;
    virtual uint32_t GetStatus() = 0;
    virtual ResultCode SetStatus(uint32_t code) = 0;
    virtual QuellarPtr<QuellarUString>& GetReason(QuellarPtr<QuellarUString>& out) = 0;
    virtual ResultCode SetReason(const char16_t* reason) = 0;
    virtual QuellarPtr<QuellarUString>& Dump(QuellarPtr<QuellarUString>& out) = 0;
    // -1 without the field; saturates at 2^63 - 1.
    virtual int64_t GetContentLength() = 0;
    virtual QuellarPtr<QuellarUString>& GetContentType(QuellarPtr<QuellarUString>& out) = 0;
    virtual ResultCode SetContentType(const char16_t* type) = 0;
    virtual ResultCode SetContentTypeFor(const char16_t* fileName) = 0;
    virtual QuellarPtr<HttpHeaderInterface>& GetHeader(QuellarPtr<HttpHeaderInterface>& out) = 0;
    virtual ResultCode SetHeader(HttpHeaderInterface* header) = 0;
    virtual QuellarPtr<QuellarUString>& GetPragmaDirective(QuellarPtr<QuellarUString>& out,
        const char16_t* directive) = 0;
    virtual ResultCode Redirect(const char16_t* url) = 0;
    virtual QuellarPtr<QuellarUString>& GetLocation(QuellarPtr<QuellarUString>& out) = 0;
    virtual ResultCode SetNoCache() = 0;
    virtual ResultCode SetMaxAge(int32_t seconds) = 0;
    virtual ResultCode SetAttachment(const char16_t* fileName) = 0;
    // expires: milliseconds since 1970; a null value deletes the cookie.
    virtual ResultCode SetCookie(const char16_t* name, const char16_t* value, const char16_t* path,
        int64_t expires) = 0;
    virtual ResultCode SetTag(uint32_t tag) = 0;
    virtual uint32_t GetTag() = 0;
    virtual int32_t IsChunked() = 0;

protected:
    using InterfaceView::InterfaceView;
    ~HttpResponseInterface() = default;
};

// Interface 147: a socket read and written as a buffered stream. Slot 2 is the read stream's
// Read. 14: fewer bytes than asked; 19: bytes are available.
class SocketStreamInterface : public ReadStreamInterface {
public:
    static constexpr InterfaceId kId = 147;
    static constexpr int32_t kDefaultReadAhead = 1360;

    virtual ResultCode SetSocket(SocketInterface* socket) = 0;
    virtual QuellarPtr<SocketInterface>& GetSocket(QuellarPtr<SocketInterface>& out) = 0;
    virtual ResultCode ReadLocked(void* buffer, int32_t size, int32_t* count) = 0;
    virtual ResultCode ReadFrom(void* buffer, int32_t size, int32_t* count, uint32_t* address, int32_t* port) = 0;
    virtual ResultCode ReadAll(void* buffer, int32_t size, uint32_t* address, int32_t* port) = 0;
    virtual ResultCode ReadExact(void* buffer, int32_t size) = 0;
    virtual ResultCode Peek(void* buffer, int32_t size, int32_t* count, uint32_t* address, int32_t* port,
        int32_t rewind) = 0;
    virtual ResultCode EndPeek(int32_t rewind) = 0;
    virtual ResultCode ResetTotal() = 0;
    virtual int32_t GetTotal() = 0;
    virtual ResultCode Available(int32_t* count, int32_t noWait) = 0;
    virtual ResultCode SetReadAheadSize(int32_t size) = 0;
    virtual ResultCode SetReadAhead(int32_t size) = 0;
    // No effect.
    virtual ResultCode Reserved16() = 0;
    // No effect.
    virtual ResultCode Reserved17() = 0;
    virtual ResultCode SetWriteThreshold(int32_t threshold, int32_t unused) = 0;
    virtual int32_t PendingWriteBytes() = 0;
    virtual ResultCode Write(const void* data, int32_t length, int32_t reliable) = 0;
    virtual ResultCode CanWrite() = 0;
    virtual ResultCode WriteAll(const void* data, int32_t length, int32_t timeoutMs, int32_t chunk) = 0;

protected:
    using ReadStreamInterface::ReadStreamInterface;
    ~SocketStreamInterface() = default;
};

// Interface 733: turns a text into its encoded form (Base64 for Basic authorisation). No class of
// this program implements it; a plug-in module may.
class TextEncoderInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 733;

    virtual QuellarPtr<QuellarUString>& Encode(QuellarPtr<QuellarUString>& out, const char16_t* text) = 0;

protected:
    using InterfaceView::InterfaceView;
    ~TextEncoderInterface() = default;
};

// Interface 175: one HTTP exchange as a value.
class HttpClientQueryInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 175;
    static constexpr int32_t kLongestGet = 530;

    virtual ResultCode SetURL(const char16_t* url) = 0;
    virtual ResultCode SetFields(BankInterface* fields) = 0;
    virtual ResultCode SetField(InterfaceView* name, InterfaceView* data) = 0;
    virtual ResultCode SetFieldText(const char16_t* name, const char16_t* text) = 0;
    virtual ResultCode SetAttempts(int32_t attempts) = 0;
    virtual ResultCode SetRedirectBudget(int32_t budget) = 0;
    virtual ResultCode SetBodyLimit(int32_t limit) = 0;
    virtual QuellarPtr<HttpRequestInterface>& GetRequest(QuellarPtr<HttpRequestInterface>& out) = 0;
    virtual QuellarPtr<>& GetURL(QuellarPtr<>& out) = 0;
    virtual QuellarPtr<QuellarUString>& GetURLText(QuellarPtr<QuellarUString>& out) = 0;
    virtual QuellarPtr<QuellarUString>& GetHostKey(QuellarPtr<QuellarUString>& out) = 0;
    virtual ResultCode BuildBody(QuellarPtr<DataBufferInterface>& body) = 0;
    virtual QuellarPtr<BankInterface>& GetFields(QuellarPtr<BankInterface>& out) = 0;
    virtual QuellarPtr<DataBufferInterface>& GetField(QuellarPtr<DataBufferInterface>& out, const char16_t* name) = 0;
    virtual int32_t GetAttempts() = 0;
    virtual int32_t UseRedirect() = 0;
    virtual int32_t GetBodyLimit() = 0;
    virtual ResultCode SetResult(ResultCode result) = 0;
    virtual ResultCode GetResult() = 0;
    virtual ResultCode SetError(const char16_t* text) = 0;
    virtual QuellarPtr<QuellarUString>& GetError(QuellarPtr<QuellarUString>& out) = 0;
    virtual ResultCode SetBody(InterfaceView* stream) = 0;
    virtual QuellarPtr<>& GetBody(QuellarPtr<>& out) = 0;
    virtual QuellarPtr<HttpResponseInterface>& GetResponse(QuellarPtr<HttpResponseInterface>& out) = 0;
    virtual ResultCode SetElapsed(int64_t ticks) = 0;
    virtual int64_t GetElapsed() = 0;

protected:
    using InterfaceView::InterfaceView;
    ~HttpClientQueryInterface() = default;
};

// Interface 153: pipelined requests over one TCP connection, driven by Pump. Slot 2 is the
// origin slot of 283.
class HttpSessionInterface : public StreamOriginInterface {
public:
    static constexpr InterfaceId kId = 153;
    // A response head larger than this fails the session.
    static constexpr int32_t kLongestHead = 65'536;

    enum State : int32_t { New = 0, Connected = 1, Waiting = 2, HeadParsed = 3, Closed = 4, Failed = 5 };

    virtual ResultCode Open(const char16_t* url, int32_t reconnect) = 0;
    virtual int32_t IsSameServer(const char16_t* url) = 0;
    virtual int32_t Send(HttpRequestInterface* request) = 0;
    virtual ResultCode TakeResponse(int32_t ticket, QuellarPtr<HttpResponseInterface>& out) = 0;
    virtual QuellarPtr<SocketStreamInterface>& GetBodyStream(QuellarPtr<SocketStreamInterface>& out, int32_t ticket) = 0;
    virtual ResultCode Finish(int32_t ticket) = 0;
    virtual ResultCode Pump() = 0;
    virtual int32_t IsAlive() = 0;

protected:
    using StreamOriginInterface::StreamOriginInterface;
    ~HttpSessionInterface() = default;
};

} // namespace quellar
