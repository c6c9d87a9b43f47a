/*
 * Moves the reply of one HTTP request into a buffer in small steps, with the caller naming the
 * phase through Step's mode: header records, seek, or plain pumping. Open and SetBuffer supply the
 * URL and the target, and Connect comes after Open because it requests the stored URL. The reply's
 * fields decide which seeks and notices the server takes part in. SetSeeking brings in the
 * splitter's seek control and index; RequestSeek then chooses a seek mode and later seek steps
 * carry it out. Fields shared between callers are guarded by the object lock, and stream calls are
 * made on pointers copied out of it.
 */
#include "net/streaming/XStreaming.h"

#include "kernel/services/Create.h"
#include "kernel/services/QuellarServices.h"
#include "kernel/stream/DataBufferInterface.h"
#include "kernel/stream/StreamInterfaces.h"
#include "kernel/value/BoxedValues.h"
#include "net/interfaces/StreamSelectorInterface.h"
#include "net/http/HttpText.h"
#include "net/http/HttpUrl.h"
#include "net/xstream/XStreamFormat.h"

#include <algorithm>
#include <charconv>
#include <limits>

namespace quellar {

using namespace http;

namespace {

Ticks KernelNow()
{
    QuellarServices* services = ProcessServices();
    return services ? services->GetTime() : 0;
}

// A stream that offers one kind of stream several times (a channel at several bit rates) plays
// only the streams the selector chooses of its header; every decoder would run otherwise.
void ChooseStreams(StreamSelectorInterface& selector, const std::vector<uint8_t>& header)
{
    const auto data = Create<DataBufferInterface>();
    const auto numbers = Create<QuellarSmartArray>();
    const auto flags = Create<QuellarSmartArray>();
    const auto chosen = Create<QuellarSmartArray>();
    // The size test protects the cast to int32_t in the copy below.
    if (!data || !numbers || !flags || !chosen || header.size() > size_t(std::numeric_limits<int32_t>::max()))
        return;
    data->CopyIn(header.data(), int32_t(header.size()));
    // The selector's splitter has to read the header from its first byte.
    if (const auto seekable = QueryAs<SeekableStreamInterface>(data))
        seekable->Seek(0);
    // The arrays are read in parallel below, so unequal counts would pair a flag with the wrong
    // stream number. On a failure the filter stays as it was.
    if (selector.SelectStreams(data.get(), numbers.get(), flags.get()) != 0 || flags->Count() != numbers->Count())
        return;
    bool leftOut = false;
    for (int32_t i = 0; i < numbers->Count(); ++i) {
        QuellarPtr<> flag;
        flags->GetAt(flag, i);
        const auto value = QueryAs<QuellarInt>(flag);
        if (value && value->Get() == StreamSelectorInterface::kChosen) {
            QuellarPtr<> number;
            numbers->GetAt(number, i);
            chosen->Add(number.get());
        } else {
            leftOut = true;
        }
    }
    // A filter is set only when it drops something. Numbers 1, 2, 3 with 2 not chosen give the
    // filter 1, 3; with all three chosen the selector's filter is left alone.
    if (leftOut)
        selector.SetStreamFilter(chosen.get());
}

bool IsXScheme(std::u16string_view scheme)
{
    return scheme == u"xttp" || scheme == u"xttpu" || scheme == u"xttpt" || scheme == u"xttpo";
}

// A reply's milliseconds as ticks; unset when the value is not a plain decimal or the ticks
// would not fit.
Ticks MsField(std::u16string_view text)
{
    const std::string digits = ToWire(TrimSpaces(text));
    int64_t ms = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), ms);
    // The parser stops at the first character that is not a digit, so comparing `end` with the end
    // of the text is what rejects a value such as "12ab".
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size())
        return NoMediaTime;
    constexpr int64_t kTicksPerMs = 10'000;
    // Checked before multiplying, since signed overflow is undefined. The largest value accepted
    // is 922,337,203,685,477 ms.
    if (ms > std::numeric_limits<int64_t>::max() / kTicksPerMs || ms < std::numeric_limits<int64_t>::min() / kTicksPerMs + 1)
        return NoMediaTime;
    // For example, " 1500 " is trimmed, read as 1500 and returned as 15,000,000 ticks.
    return ms * kTicksPerMs;
}

// More lenient than MsField: text after the digits is ignored, and a value that is not a number or
// does not fit gives 0, because the parser leaves `value` untouched on an error.
int32_t IntField(std::u16string_view text)
{
    const std::string digits = ToWire(TrimSpaces(text));
    int32_t value = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), value);
    return value;
}

// A missing header or an absent field should read as empty text, which callers treat as "not
// given".
std::u16string FieldOf(HttpHeaderInterface* header, const char16_t* name)
{
    UStringPtr value;
    if (header)
        header->GetValue(value, name);
    return std::u16string(View(value.get()));
}

} // namespace

XStreaming::XStreaming()
    : StreamingHandlerInterface(ownRefBlock())
    , CancelInterface(ownRefBlock())
    , MediaPositionInterface(ownRefBlock())
    , SeekCapabilityInterface(ownRefBlock())
    , MediaStateInterface(ownRefBlock())
    , ReadableWaitInterface(ownRefBlock())
    , StreamErrorInterface(ownRefBlock())
    , StatusTextInterface(ownRefBlock())
    , ClassInfoView(ownRefBlock())
{
}

InterfaceView* XStreaming::QueryInterface(InterfaceId id)
{
    switch (id) {
    case StreamingHandlerInterface::kId:
    case kAnyInterfaceId:
        return static_cast<StreamingHandlerInterface*>(this);
    case CancelInterface::kId:
        return static_cast<CancelInterface*>(this);
    case MediaPositionInterface::kId:
        return static_cast<MediaPositionInterface*>(this);
    case SeekCapabilityInterface::kId:
        return static_cast<SeekCapabilityInterface*>(this);
    case MediaStateInterface::kId:
        return static_cast<MediaStateInterface*>(this);
    case ReadableWaitInterface::kId:
        return static_cast<ReadableWaitInterface*>(this);
    case StreamErrorInterface::kId:
        return static_cast<StreamErrorInterface*>(this);
    case StatusTextInterface::kId:
        return static_cast<StatusTextInterface*>(this);
    default:
        return AnswerClassInfo(id);
    }
}

ResultCode XStreaming::SetClient(InterfaceView* client)
{
    ObjectLock guard(lock());
    client_ = QuellarPtr<>(client);
    return 0;
}

// Keeps three views of the same buffer: one for position and free space, one for the writable
// count, one for writing. Step does nothing until all three are present.
ResultCode XStreaming::SetBuffer(InterfaceView* buffer)
{
    ObjectLock guard(lock());
    buffer_ = QueryAs<StreamingBufferInterface>(buffer);
    bufferLevel_ = QueryAs<BufferLevelInterface>(buffer);
    bufferWrite_ = QueryAs<WriteStreamInterface>(buffer);
    return 0;
}

// Checks and stores the address without any network traffic. The scheme is lowered before the
// comparison, so "XTTP" is accepted too. On failure the URL and host stored earlier stay in place.
ResultCode XStreaming::Open(int32_t, const char16_t* url)
{
    HttpUrlParts parts;
    if (!url || ParseHttpUrl(url, parts) < 0)
        return -1;
    UStringPtr scheme;
    parts.url->GetScheme(scheme);
    if (!IsXScheme(Lower(View(scheme.get()))))
        return -1;
    ObjectLock guard(lock());
    url_ = url;
    host_ = View(parts.host.get());
    return 0;
}

// Takes the splitter's seek control and, through it, the index. An object without the control
// clears both fields, which also turns off the seeks that depend on them.
ResultCode XStreaming::SetSeeking(InterfaceView* splitter)
{
    QuellarPtr<XSeekControlInterface> control = QueryAs<XSeekControlInterface>(splitter);
    QuellarPtr<XSeekingInterface> index;
    if (control)
        control->GetSeeking(index);
    Ticks start;
    {
        ObjectLock guard(lock());
        seekControl_ = control;
        index_ = index;
        start = startTime_;
    }
    // The reply named a start later than zero, so the splitter is reset before it goes on. The
    // call is made outside the lock, on the local pointer.
    if (control && start != NoMediaTime && start > 0)
        control->Reset(1);
    return 0;
}

int32_t XStreaming::GetBufferingTime()
{
    ObjectLock guard(lock());
    return bufferingMs_;
}

void XStreaming::TakeHold()
{
    QuellarPtr<ConnectionHoldInterface> hold;
    if (const QuellarPtr<ConnectionKeeperInterface> keeper = Create<ConnectionKeeperInterface>())
        keeper->Acquire(hold);
    // A hold that fails to connect is dropped, so `hold_` ends up null instead of keeping an
    // unconnected one.
    if (hold && hold->Connect(kKeeperTimeoutMs, kDefaultProbeUrl) < 0)
        hold = nullptr;
    ObjectLock guard(lock());
    // After the swap `hold` carries the previous hold. It was declared before the guard and is
    // therefore destroyed after the unlock, so the release does not run under the lock.
    std::swap(hold, hold_);
}

// Can be called again: an existing stream and request header are reused, and a stream dropped by a
// failed request is created anew. Failing to get a hold does not stop the request.
ResultCode XStreaming::Connect()
{
    TakeHold();
    {
        ObjectLock guard(lock());
        if (!stream_)
            stream_ = Create<HttpSeekStreamInterface>();
        if (!stream_)
            return -1;
        if (!header_) {
            header_ = Create<HttpHeaderInterface>();
            if (header_) {
                header_->Add(u"X-Compression", u"supported");
                header_->Add(u"X-Type2", u"supported");
            }
        }
    }
    return MakeRequest();
}

// Serves both the first connection and a seek by reopening, so it first clears what belongs to the
// previous reply: the pending notice, the notice time and the collected header records.
ResultCode XStreaming::MakeRequest()
{
    QuellarPtr<HttpSeekStreamInterface> stream;
    QuellarPtr<HttpHeaderInterface> header;
    std::u16string url;
    {
        ObjectLock guard(lock());
        noticePending_ = false;
        lastNotice_ = NoMediaTime;
        headerRecords_.clear();
        stream = stream_;
        header = header_;
        url = url_;
    }
    if (!stream)
        return -1;
    // Opened without the lock, so that Cancel can take the lock and reach this stream while the
    // call is still running.
    const ResultCode result = stream->Open(url.c_str(), header.get(), 0);
    if (result < 0) {
        QuellarPtr<HttpSeekStreamInterface> dropped;
        ObjectLock guard(lock());
        // The lock was released during the open, so the field may hold another stream by now; only
        // the one that failed is removed. `dropped` outlives the guard and releases it after the
        // unlock.
        if (stream_ == stream)
            std::swap(dropped, stream_);
        return result;
    }
    QuellarPtr<HttpResponseInterface> response;
    stream->GetResponse(response);
    ReadReplyFields(response.get());
    const auto seekable = QueryAs<SeekableStreamInterface>(stream);
    QuellarPtr<StreamingBufferInterface> buffer;
    {
        ObjectLock guard(lock());
        buffer = buffer_;
    }
    if (seekable && buffer && seekable->GetSize() > 0)
        buffer->SetPosition(0);
    return result;
}

// Rebuilds the server's abilities from each reply. An absent field reads as empty and so turns its
// ability off, and the comparison is exact: "On" does not count as "on".
void XStreaming::ReadReplyFields(HttpResponseInterface* response)
{
    QuellarPtr<HttpHeaderInterface> header;
    if (response)
        response->GetHeader(header);
    ObjectLock guard(lock());
    noticesWanted_ = FieldOf(header.get(), u"Speed-Troubleshooter") == u"on";
    serverSeeking_ = FieldOf(header.get(), u"X-Seeking") == u"on";
    serverStartSeeking_ = FieldOf(header.get(), u"X-StartSeeking") == u"on";
    // Cleared first so that a reply without these fields does not inherit the times of the one
    // before.
    startTime_ = NoMediaTime;
    duration_ = NoMediaTime;
    if (const std::u16string start = FieldOf(header.get(), u"X-Start"); !start.empty())
        startTime_ = MsField(start);
    if (const std::u16string duration = FieldOf(header.get(), u"X-Duration"); !duration.empty())
        duration_ = MsField(duration);
    if (const std::u16string direction = FieldOf(header.get(), u"X-Start-Direction"); !direction.empty())
        startDirection_ = IntField(direction);
}

// The copies hold their own references, so the objects stay alive for the whole step even if
// SetBuffer or a failed request replaces the fields meanwhile.
XStreaming::Transport XStreaming::TakeTransport()
{
    ObjectLock guard(lock());
    Transport transport;
    transport.stream = stream_;
    transport.info = QueryAs<StreamInfoInterface>(stream_);
    transport.buffer = buffer_;
    transport.bufferLevel = bufferLevel_;
    transport.bufferWrite = bufferWrite_;
    return transport;
}

ResultCode XStreaming::Step(int32_t mode)
{
    const Transport transport = TakeTransport();
    if (!transport.stream || !transport.info || !transport.buffer || !transport.bufferWrite || !transport.bufferLevel)
        return 0;
    // Header and seek have their own modes; every other value pumps.
    if (mode == kStepHeader)
        return StepHeader(transport);
    if (mode == kStepSeek)
        return StepSeek(transport);
    return StepPump(transport);
}

// Does not consume anything, so a step that gets kNoDataYet can be repeated from the same byte. On
// 0 the caller owns the peek and must release it once done with `pointer`; the other results have
// released it already.
ResultCode XStreaming::PeekExactly(StreamInfoInterface& info, int32_t size, uint8_t** pointer)
{
    info.ReleasePeek();
    int32_t count = 0;
    const ResultCode result = info.Peek(size, &count, pointer, 0);
    if (result == 0 && count >= size)
        return 0;
    // A short but successful peek, or result 14, means the rest may still arrive. Other results go
    // on to the end-of-stream test.
    if (result == 14 || result == 0) {
        info.ReleasePeek();
        return kNoDataYet;
    }
    info.ReleasePeek();
    return info.IsEnd(size) == 1 ? kEnded : kNoDataYet;
}

// Handles one record per call: peek its header for the size, peek the whole record, write it to
// the buffer, then skip it in the stream. Because the skip comes last, a step that stops early for
// lack of data or room leaves the record in place for the next call.
ResultCode XStreaming::StepHeader(const Transport& transport)
{
    StreamInfoInterface& info = *transport.info;
    uint8_t* pointer = nullptr;
    if (const ResultCode peeked = PeekExactly(info, XStreamLayout::HeaderSize, &pointer); peeked != 0)
        return peeked;
    // The size comes from the stream, so it is checked against the limit before anything is
    // computed from it.
    const int32_t size = CheckRecordHeader(pointer, XStreamLayout::DefaultRecordLimit);
    info.ReleasePeek();
    if (size < 0)
        return -2;
    {
        ObjectLock guard(lock());
        bufferingMs_ = kBufferingMs;
    }
    // The padded size is used for the room check, the write and the skip alike, so the next step
    // begins exactly on a record header.
    const int32_t padded = int32_t(PaddedRecordSize(size));
    // Nobody reads the buffer during the header phase: a record that does not fit now never
    // would, so the manager is asked to grow the buffer instead of the write waiting for room.
    if (padded > transport.bufferLevel->GetWritableBytes())
        return kBufferTooSmall;
    if (const ResultCode peeked = PeekExactly(info, padded, &pointer); peeked != 0)
        return peeked;
    // Read now because `pointer` is valid only until the peek is released below.
    const bool dataStart = IsRecordType(pointer, XStreamGuid::DataStart);
    const ResultCode written = transport.bufferWrite->Write(pointer, padded);
    // A copy is kept because the selector needs all header records together, while each step sees
    // just one.
    if (written >= 0)
        headerRecords_.insert(headerRecords_.end(), pointer, pointer + padded);
    info.ReleasePeek();
    if (written < 0)
        return -2;
    int32_t skipped = 0;
    info.Skip(padded, &skipped);
    if (!dataStart)
        return kProgress;
    QuellarPtr<StreamSelectorInterface> selector;
    {
        ObjectLock guard(lock());
        selector = QueryAs<StreamSelectorInterface>(client_);
    }
    // The data-start record closes the header, so the selection runs here, once, before any block
    // is pumped.
    if (selector)
        ChooseStreams(*selector, headerRecords_);
    headerRecords_.clear();
    return kHeaderComplete;
}

// Returns false without writing when the connection has no room. Callers change their state only
// on true, so a refused request is still due at the next step.
bool XStreaming::WriteControl(HttpSeekStreamInterface& stream, const std::string& request)
{
    const auto level = QueryAs<BufferLevelInterface>(&stream);
    const auto write = QueryAs<WriteStreamInterface>(&stream);
    if (!level || !write || level->GetWritableBytes() <= 0)
        return false;
    return write->Write(request.data(), int32_t(request.size())) >= 0;
}

ResultCode XStreaming::StepPump(const Transport& transport)
{
    HttpSeekStreamInterface& stream = *transport.stream;
    bool noticeDue;
    bool holdChange;
    bool hold;
    {
        ObjectLock guard(lock());
        const Ticks now = KernelNow();
        // The first notice of a request may go at once; later ones need more than 30,000,000 ticks
        // since the last, which at 10,000 ticks per millisecond is 3 seconds.
        noticeDue = noticePending_ && noticesWanted_ && (lastNotice_ == NoMediaTime || now - lastNotice_ > kNoticeInterval);
        // Compares the wanted state with the last one sent. A pause and resume between two steps
        // cancel out and send nothing.
        holdChange = holdRequested_ != holdSent_;
        hold = holdRequested_;
    }
    if (noticeDue && WriteControl(stream, "GET /X-Command-Buffer-Full-Notification HTTP/1.1\r\n\r\n")) {
        ObjectLock guard(lock());
        lastNotice_ = KernelNow();
        noticePending_ = false;
    }
    if (holdChange
        && WriteControl(stream, hold ? "GET /X-Command-Paused HTTP/1.1\r\n\r\n" : "GET /X-Command-Playing HTTP/1.1\r\n\r\n")) {
        ObjectLock guard(lock());
        // Stores the value that was sent, not the current request: if SetState changed it during
        // the write, the two differ again and the next step sends the new state.
        holdSent_ = hold;
    }

    StreamInfoInterface& info = *transport.info;
    info.ReleasePeek();
    int32_t count = 0;
    uint8_t* pointer = nullptr;
    const ResultCode peeked = info.Peek(kPumpBytes, &count, &pointer, 0);
    // A short peek at the end of the stream still hands out the bytes that are left.
    if (!pointer)
        count = 0;
    // Bytes in hand win over an error result; the error is looked at only when the peek gave
    // nothing.
    if (count <= 0 && peeked != 0) {
        info.ReleasePeek();
        if (peeked == -4 || info.IsEnd(count) == 1)
            return kEnded;
        if (peeked == -6 || peeked == -1)
            return -3;
        return kNoDataYet;
    }
    if (count <= 0) {
        info.ReleasePeek();
        return kNoDataYet;
    }
    // With 65,536 bytes peeked and room for 10,000, only 10,000 are written and skipped; the rest
    // stays in the stream for the next step.
    count = std::min(count, transport.bufferLevel->GetWritableBytes());
    ResultCode result;
    if (count <= 0) {
        // The notice is only marked here. A later pump step sends it, if the server asked for
        // notices and the interval has passed.
        if (transport.buffer->GetFreeSpace() == 0) {
            ObjectLock guard(lock());
            noticePending_ = true;
        }
        result = kBufferTooSmall;
    } else {
        result = transport.bufferWrite->Write(pointer, count) >= 0 ? kProgress : kNoDataYet;
    }
    info.ReleasePeek();
    if (count > 0) {
        int32_t skipped = 0;
        info.Skip(count, &skipped);
    }
    return result;
}

// Chooses how the seek will be served, in order of preference: the local index if it knows a
// duration, then commands to the running server, then a new request with a start time. Returns 0
// for the index and the new request, kServerSeek for a command, and -1 when none is possible. The
// seek itself happens in later seek steps.
ResultCode XStreaming::RequestSeek(Ticks time, int32_t direction)
{
    QuellarPtr<XSeekControlInterface> control;
    {
        ObjectLock guard(lock());
        seekTime_ = time;
        seekDirection_ = direction;
        if (index_ && index_->GetDuration() > 0) {
            seekMode_ = SeekMode::Index;
            return 0;
        }
        if (serverSeeking_) {
            seekMode_ = SeekMode::ServerCommand;
            control = seekControl_;
        } else if (serverStartSeeking_) {
            seekMode_ = SeekMode::Reopen;
            return 0;
        } else {
            return -1;
        }
    }
    // Called after the lock is released; `control` was copied under it.
    if (control)
        control->Reset(1);
    return kServerSeek;
}

void XStreaming::ResetSplitter(int32_t skip)
{
    QuellarPtr<XSeekControlInterface> control;
    {
        ObjectLock guard(lock());
        control = seekControl_;
    }
    if (control)
        control->Reset(skip);
}

ResultCode XStreaming::StepSeek(const Transport& transport)
{
    SeekMode mode;
    {
        ObjectLock guard(lock());
        // Without an index the seek is served only by the server's commands, which need the
        // splitter's seek control as well; RequestSeek refused every other case.
        if (!index_ && !seekControl_)
            return 0;
        mode = seekMode_;
    }
    switch (mode) {
    case SeekMode::Index:
        return StepIndexSeek(transport);
    case SeekMode::LoadChunk:
        return StepLoadChunk(transport);
    case SeekMode::ServerCommand:
        return StepServerCommand(transport);
    case SeekMode::Reopen:
        return StepReopen();
    }
    return 0;
}

// Asks the index for the byte position of the time. A result of 0 means it is known; a positive
// one means that the index first needs another chunk, whose place and size it returned. That chunk
// is loaded by StepLoadChunk, which switches back to this mode so the same time is looked up
// again.
ResultCode XStreaming::StepIndexSeek(const Transport& transport)
{
    QuellarPtr<XSeekingInterface> index;
    Ticks time;
    int32_t direction;
    {
        ObjectLock guard(lock());
        index = index_;
        time = seekTime_;
        direction = seekDirection_;
    }
    if (!index)
        return 0;
    int64_t position = 0;
    int32_t size = 0;
    Ticks found = 0;
    const ResultCode looked = index->Lookup(time, direction, &position, &size, &found);
    if (looked < 0)
        return -3;
    if (looked == 0) {
        const auto seekable = QueryAs<SeekableStreamInterface>(transport.stream);
        if (!seekable || seekable->Seek(position) < 0)
            return -3;
        if (transport.info->GetKind() != StreamInfoInterface::kKindLive)
            transport.buffer->SetPosition(position);
        // The stream is already at the new position, so what the splitter reads after this reset
        // comes from there.
        ResetSplitter(0);
        return kSeekDone;
    }
    // Index chunks have one size; any other would size a buffer from the stream's say-so.
    if (size != XStreamLayout::ChunkRecordSize)
        return -3;
    const auto range = QueryAs<RangeSeekInterface>(transport.stream);
    if (!range || range->SeekTo(position, size) < 0)
        return -3;
    ObjectLock guard(lock());
    if (!chunk_.Resize(size))
        return -3;
    // The fill count and the mode change together under the lock, so the loading steps start with
    // an empty chunk of the right size.
    chunkRead_ = 0;
    seekMode_ = SeekMode::LoadChunk;
    return 0;
}

// Reads as much of the chunk as is available and keeps the count in `chunkRead_`, so a chunk may
// take several steps. The index gets it only when complete.
ResultCode XStreaming::StepLoadChunk(const Transport& transport)
{
    QuellarPtr<XSeekingInterface> index;
    {
        ObjectLock guard(lock());
        index = index_;
    }
    // The chunk buffer belongs to the worker thread that steps the seek.
    int32_t count = 0;
    const ResultCode read = transport.stream->Read(chunk_.data() + chunkRead_, chunk_.size() - chunkRead_, &count);
    if (count <= 0)
        return read == -4 || read == -6 || read == -1 ? -3 : kNoDataYet;
    chunkRead_ += count;
    if (chunkRead_ < chunk_.size())
        return kProgress;
    if (index)
        index->AddIndexChunk(chunk_.data(), chunk_.size());
    ObjectLock guard(lock());
    chunk_.Resize(0);
    chunkRead_ = 0;
    // Back to the lookup, which can now use the added chunk or ask for a further one.
    seekMode_ = SeekMode::Index;
    return 0;
}

ResultCode XStreaming::StepServerCommand(const Transport& transport)
{
    std::u16string host;
    Ticks time;
    int32_t direction;
    {
        ObjectLock guard(lock());
        if (!seekControl_)
            return 0;
        host = host_;
        time = seekTime_;
        direction = seekDirection_;
    }
    // A host holding a line break would let the URL's author add lines to the request.
    if (BreaksLine(host))
        return -1;
    // Time goes out in milliseconds and direction as a letter: 125,000,000 ticks with direction 1
    // gives "/X-Command-Seek/12500/u", and a direction below 1 gives "d".
    const std::string request = "GET /X-Command-Seek/" + std::to_string(time / 10'000) + "/"
        + (direction < 1 ? "d" : "u") + " HTTP/1.1\r\nHost: " + ToWire(host) + "\r\n\r\n";
    // The mode is unchanged, so another seek step builds and tries the same command again.
    if (!WriteControl(*transport.stream, request))
        return 0;
    // Reset only after the command was written; otherwise the splitter would be reset for a seek
    // the server never heard of.
    ResetSplitter(1);
    return kSeekDone;
}

// Seeks by repeating the request with a start time in its header, for servers that can start
// anywhere but take no seek commands.
ResultCode XStreaming::StepReopen()
{
    QuellarPtr<HttpHeaderInterface> header;
    Ticks time;
    int32_t direction;
    {
        ObjectLock guard(lock());
        if (!seekControl_)
            return 0;
        header = header_;
        time = seekTime_;
        direction = seekDirection_;
    }
    if (header) {
        // Ticks become milliseconds, the unit in which MsField reads the field of the same name
        // from the reply.
        header->Set(u"X-Start", FromWire(std::to_string(time / 10'000)).c_str());
        header->Set(u"X-Start-Direction", FromWire(std::to_string(direction)).c_str());
    }
    return MakeRequest() >= 0 ? kSeekDone : 0;
}

// Takes the lock just long enough to copy the pointer, as the aim is to interrupt a stream that
// another thread may be using.
ResultCode XStreaming::Cancel()
{
    QuellarPtr<HttpSeekStreamInterface> stream;
    {
        ObjectLock guard(lock());
        stream = stream_;
    }
    if (const auto cancel = QueryAs<CancelInterface>(stream))
        cancel->Cancel();
    return 0;
}

// The index's duration comes first, the reply's field second, and -1 means that neither knows. An
// index answer of 0 counts as an answer and is not replaced.
Ticks XStreaming::GetDuration()
{
    QuellarPtr<XSeekingInterface> index;
    Ticks fromReply;
    {
        ObjectLock guard(lock());
        index = index_;
        fromReply = duration_;
    }
    Ticks duration = index ? index->GetDuration() : -1;
    if (duration < 0)
        duration = fromReply == NoMediaTime ? -1 : fromReply;
    // Tells the index the end time as well, which matters when the duration came from the reply.
    if (index && duration > 0)
        index->SetEndTime(duration);
    return duration;
}

Ticks XStreaming::GetPosition()
{
    QuellarPtr<XSeekControlInterface> control;
    {
        ObjectLock guard(lock());
        control = seekControl_;
    }
    return control ? control->GetPosition() : 0;
}

// Either server ability is enough on its own. Otherwise it takes an index with a positive duration
// and a stream that is not live.
int32_t XStreaming::CanSeek()
{
    QuellarPtr<XSeekingInterface> index;
    QuellarPtr<HttpSeekStreamInterface> stream;
    {
        ObjectLock guard(lock());
        if (serverSeeking_ || serverStartSeeking_)
            return 1;
        index = index_;
        stream = stream_;
    }
    const auto info = QueryAs<StreamInfoInterface>(stream);
    return index && index->GetDuration() > 0 && info && info->GetKind() != StreamInfoInterface::kKindLive ? 1 : 0;
}

// Only notes the wish; StepPump sends the command when the connection has room. Codes other than
// the two hold codes change nothing and still return 0.
ResultCode XStreaming::SetState(int32_t state)
{
    ObjectLock guard(lock());
    if (state == kHold)
        holdRequested_ = true;
    else if (state == kRelease)
        holdRequested_ = false;
    return 0;
}

ResultCode XStreaming::WaitReadable(int32_t ms)
{
    QuellarPtr<HttpSeekStreamInterface> stream;
    {
        ObjectLock guard(lock());
        stream = stream_;
    }
    return stream ? stream->WaitReadable(ms) : -1;
}

// Passes on just the code -23, and only if the stream takes error reports; everything else answers
// -1.
ResultCode XStreaming::ReportError(ResultCode code)
{
    QuellarPtr<HttpSeekStreamInterface> stream;
    {
        ObjectLock guard(lock());
        stream = stream_;
    }
    const auto errors = QueryAs<StreamErrorInterface>(stream);
    return code == -23 && errors ? errors->ReportError(code) : -1;
}

// Walks from the HTTP stream to its socket stream and on to the socket, whose status text is
// returned. `out` is cleared first, so a missing link along the way leaves it null instead of an
// old text.
QuellarPtr<QuellarUString>& XStreaming::GetStatusText(QuellarPtr<QuellarUString>& out)
{
    out = nullptr;
    QuellarPtr<HttpSeekStreamInterface> stream;
    {
        ObjectLock guard(lock());
        stream = stream_;
    }
    QuellarPtr<SocketStreamInterface> socketStream;
    if (stream)
        stream->GetSocketStream(socketStream);
    QuellarPtr<SocketInterface> socket;
    if (socketStream)
        socketStream->GetSocket(socket);
    if (const auto status = QueryAs<StatusTextInterface>(socket))
        status->GetStatusText(out);
    return out;
}

} // namespace quellar
