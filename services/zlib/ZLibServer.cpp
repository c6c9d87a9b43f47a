/*
 * Inflates and deflates, either in one call or step by step on the object's own stream_. The
 * one-shot calls set up a local z_stream and leave stream_ alone. The stepwise calls need an init
 * first, then Inflate or Deflate, with the caller filling the fields reached through GetStream.
 * The flags inflating_ and deflating_ record which end call stream_ needs, so that a new init or
 * the destructor can release it. InflateStream and CompressStream get their input through
 * SourceBytes, and CompressStream leaves the deflating to Compress.
 */
#include "services/zlib/ZLibServer.h"

#include "kernel/log/KernelLog.h"
#include "kernel/services/Create.h"
#include "kernel/services/QuellarServices.h"
#include "kernel/text/StringFunctions.h"
#include "services/zlib/Crc32.h"

#include <algorithm>
#include <limits>

namespace quellar {

namespace {

// The least room InflateStream's result grows by.
constexpr uInt kWindowBytes = 64000;
// Deflate expands data by at most about 1032 to 1.
constexpr int64_t kMaxInflateRatio = 1032;
// A data buffer holds at most this many bytes.
constexpr int64_t kLargestBuffer = 0x7FFFFFFE;

// zlib reads the wrapper from the window bits: -15 is raw deflate, 31 is gzip and 15 is zlib. The
// largest window lets inflate accept data made with a smaller one.
int WindowBitsFor(int32_t mode)
{
    switch (mode) {
    case ZLibInterface::kModeRaw:
        return -MAX_WBITS;
    case ZLibInterface::kModeGzip:
        return MAX_WBITS + 16;
    default:
        return MAX_WBITS;
    }
}

voidpf AllocThroughServices(voidpf opaque, uInt items, uInt size)
{
    // Checked by division before multiplying: with a 32-bit size_t, 0x10000 items of 0x10000 bytes
    // would wrap to 0. zlib takes Z_NULL as out of memory.
    if (size != 0 && items > std::numeric_limits<size_t>::max() / size)
        return Z_NULL;
    return static_cast<QuellarServices*>(opaque)->Alloc(static_cast<size_t>(items) * size);
}

void FreeThroughServices(voidpf opaque, voidpf address)
{
    static_cast<QuellarServices*>(opaque)->Free(address);
}

// The room a body's inflated bytes likely need: a gzip trailer states the size (modulo 2^32), which
// is believed only as far as deflate could expand the input; other formats get four times theirs.
int64_t FirstOutputGuess(const uint8_t* input, uint32_t size, int32_t mode)
{
    // A 10-byte header and an 8-byte trailer; shorter input has no complete trailer to read.
    constexpr uint32_t kGzipFraming = 18;
    if (mode == ZLibInterface::kModeGzip && size >= kGzipFraming) {
        const uint8_t* trailer = input + size - 4;
        // The size is little-endian. Its top byte is widened before the shift, so sizes from 2 GiB
        // up stay positive.
        const int64_t stated = trailer[0] | trailer[1] << 8 | trailer[2] << 16 | int64_t { trailer[3] } << 24;
        // A 100-byte input that states 1 GiB gets a first guess of 103200 bytes.
        return std::min(stated, int64_t { size } * kMaxInflateRatio);
    }
    return int64_t { size } * 4;
}

void LogFailure(const char16_t* format, int32_t code)
{
    UStringPtr line;
    if (UString::Format(line, format, code))
        LogLine(line->text());
}

// The bytes of a source: a data buffer's own bytes in place, anything else read whole into a new
// data buffer first.
class SourceBytes {
public:
    SourceBytes(InterfaceView* source, bool rewind)
    {
        buffer_ = QueryAs<DataBufferInterface>(source);
        if (buffer_ || !source)
            return;
        // A source that cannot seek is read from where it stands.
        if (rewind) {
            if (const auto seekable = QueryAs<SeekableStreamInterface>(source))
                seekable->Seek(0);
        }
        buffer_ = Create<DataBufferInterface>();
        // A read error makes the source invalid only when nothing arrived; otherwise the bytes
        // read so far are the input.
        if (buffer_ && buffer_->ReadAll(source) < 0 && buffer_->GetDataSize() == 0)
            buffer_ = nullptr;
    }

    // Must be true before data() or size() is called, as both use buffer_ unchecked.
    bool valid() const { return static_cast<bool>(buffer_); }
    const uint8_t* data() const { return buffer_->GetData(); }
    uint32_t size() const { return static_cast<uint32_t>(std::max(buffer_->GetDataSize(), 0)); }

private:
    QuellarPtr<DataBufferInterface> buffer_;
};

// A one-shot stream with zlib's default allocation, ended whatever way the operation leaves.
class ScopedInflate {
public:
    explicit ScopedInflate(int windowBits) { code_ = inflateInit2(&stream_, windowBits); }
    ~ScopedInflate()
    {
        if (code_ == Z_OK)
            inflateEnd(&stream_);
    }
    // A copy would end the same zlib state a second time.
    ScopedInflate(const ScopedInflate&) = delete;
    ScopedInflate& operator=(const ScopedInflate&) = delete;

    int initCode() const { return code_; }
    z_stream& stream() { return stream_; }

private:
    z_stream stream_ {};
    int code_;
};

} // namespace

ZLibServer::ZLibServer()
    : ZLibInterface(ownRefBlock())
    , ClassInfoView(ownRefBlock())
{
    // Set before any init, because zlib puts in its own allocator where these are null.
    stream_.zalloc = AllocThroughServices;
    stream_.zfree = FreeThroughServices;
    stream_.opaque = services();
}

ZLibServer::~ZLibServer()
{
    EndOpenStream();
}

void ZLibServer::EndOpenStream()
{
    // zlib clears state when a stream ends or its init fails, so a stream already closed is not
    // ended again.
    if (stream_.state) {
        if (inflating_)
            inflateEnd(&stream_);
        else if (deflating_)
            deflateEnd(&stream_);
    }
    inflating_ = false;
    deflating_ = false;
}

InterfaceView* ZLibServer::QueryInterface(InterfaceId id)
{
    if (id == ZLibInterface::kId || id == kAnyInterfaceId)
        return static_cast<ZLibInterface*>(this);
    return AnswerClassInfo(id);
}

ResultCode ZLibServer::InflateStream(QuellarPtr<DataBufferInterface>& out, InterfaceView* source, int32_t mode)
{
    // The result is replaced first, so that an early failure leaves the caller an empty buffer.
    out = Create<DataBufferInterface>();
    if (!out)
        return Z_MEM_ERROR;
    const SourceBytes input(source, false);
    if (!input.valid())
        return Z_STREAM_ERROR;

    ScopedInflate inflater(WindowBitsFor(mode));
    if (inflater.initCode() != Z_OK) {
        LogFailure(u"ZLibServer: inflate could not start (%d)", inflater.initCode());
        return inflater.initCode();
    }
    z_stream& stream = inflater.stream();
    stream.next_in = const_cast<Bytef*>(input.data());
    stream.avail_in = input.size();
    // The cap keeps limit + 1 at 0x7FFFFFFF or less, which still fits the int32_t casts below.
    const int64_t limit = std::min(inflateLimit_, kLargestBuffer);
    // zlib writes straight into the result, which grows geometrically from a first guess: one
    // byte of room beyond the limit is enough to tell a body that exceeds it.
    int64_t capacity = std::min(FirstOutputGuess(input.data(), input.size(), mode), limit + 1);
    int code = Z_OK;
    for (;;) {
        const int64_t produced = static_cast<int64_t>(stream.total_out);
        // Full buffers double, to 64000 bytes at least: 0 or 1000 becomes 64000, and 100000
        // becomes 200000. A full buffer here is still within the limit, so this does make room.
        if (produced == capacity)
            capacity = std::min(std::max(capacity * 2, int64_t { kWindowBytes }), limit + 1);
        if (out->SetSize(static_cast<int32_t>(capacity)) != Result::Ok || out->GetDataSize() != capacity) {
            // Where a large step does not fit the buffer, the least one still may.
            const int64_t least = std::min(produced + int64_t { kWindowBytes }, limit + 1);
            // The smaller step still lies above what was produced, so the doubling does not undo
            // it on the next pass. If it fails too, the loop ends.
            if (capacity > least) {
                capacity = least;
                continue;
            }
            code = Z_MEM_ERROR;
            break;
        }
        // Asked for again on each pass, since resizing may have moved the bytes.
        stream.next_out = out->GetData() + produced;
        stream.avail_out = static_cast<uInt>(capacity - produced);
        code = inflate(&stream, Z_FINISH);
        // Tested before the stream's end, so that a body which finishes exactly one byte over the
        // limit is refused too.
        if (static_cast<int64_t>(stream.total_out) > limit) {
            code = Z_BUF_ERROR;
            LogFailure(u"ZLibServer: inflated data exceeds the limit of %d bytes", static_cast<int32_t>(limit));
            break;
        }
        if (code == Z_STREAM_END)
            break;
        // Z_BUF_ERROR only means that zlib could not finish in the room given. Z_NEED_DICT is a
        // positive code and has to be turned into an error here.
        if (code == Z_NEED_DICT || (code != Z_OK && code != Z_BUF_ERROR)) {
            code = code == Z_MEM_ERROR ? Z_MEM_ERROR : Z_DATA_ERROR;
            break;
        }
        // Room left over without the stream's end means the input ended early.
        if (stream.avail_out != 0) {
            code = Z_DATA_ERROR;
            break;
        }
    }
    if (code == Z_STREAM_END)
        return out->SetSize(static_cast<int32_t>(stream.total_out)) == Result::Ok ? Z_OK : Z_MEM_ERROR;
    // Z_BUF_ERROR leaves the loop only from the limit check, which has logged it already.
    if (code != Z_BUF_ERROR)
        LogFailure(u"ZLibServer: compressed data is damaged or truncated (%d)", code);
    // A partial result must not pass for a complete shorter one.
    out->SetSize(0);
    return code;
}

// On entry destinationLength holds the room, on success the bytes written; a failure leaves it
// unchanged.
ResultCode ZLibServer::Uncompress(uint8_t* destination, uint32_t* destinationLength, const uint8_t* source,
    uint32_t sourceLength, int32_t mode)
{
    if (!destinationLength || (!destination && *destinationLength > 0) || (!source && sourceLength > 0))
        return Z_STREAM_ERROR;
    ScopedInflate inflater(WindowBitsFor(mode));
    if (inflater.initCode() != Z_OK)
        return inflater.initCode();
    z_stream& stream = inflater.stream();
    stream.next_in = const_cast<Bytef*>(source);
    stream.avail_in = sourceLength;
    stream.next_out = destination;
    stream.avail_out = *destinationLength;
    const int code = inflate(&stream, Z_FINISH);
    if (code != Z_STREAM_END) {
        // Z_BUF_ERROR covers both input that stops early and a full destination. Input used up is
        // taken as the first, input left over as the second.
        if (code == Z_NEED_DICT || (code == Z_BUF_ERROR && stream.avail_in == 0))
            return Z_DATA_ERROR;
        return code;
    }
    *destinationLength = static_cast<uint32_t>(stream.total_out);
    return Z_OK;
}

ResultCode ZLibServer::CompressStream(QuellarPtr<DataBufferInterface>& out, InterfaceView* source, int32_t mode)
{
    out = Create<DataBufferInterface>();
    if (!out)
        return Z_MEM_ERROR;
    // Unlike in InflateStream, a seekable source is rewound first.
    const SourceBytes input(source, true);
    if (!input.valid())
        return Z_STREAM_ERROR;

    // A throwaway stream that only asks zlib for the worst-case size, so that Compress can finish
    // in one call. Its settings must match those in Compress, because the bound depends on them.
    z_stream sizing {};
    int code = deflateInit2(&sizing, Z_DEFAULT_COMPRESSION, Z_DEFLATED, WindowBitsFor(mode), 8, Z_DEFAULT_STRATEGY);
    if (code != Z_OK)
        return code;
    const uLong bound = deflateBound(&sizing, input.size());
    deflateEnd(&sizing);
    if (bound > static_cast<uLong>(kLargestBuffer) || out->SetSize(static_cast<int32_t>(bound)) != Result::Ok
        || static_cast<uLong>(out->GetDataSize()) != bound) {
        out->SetSize(0);
        return Z_MEM_ERROR;
    }
    uint32_t length = static_cast<uint32_t>(bound);
    code = Compress(out->GetData(), &length, input.data(), input.size(), mode);
    // Cuts the buffer from the bound to the real length.
    out->SetSize(code == Z_OK ? static_cast<int32_t>(length) : 0);
    return code;
}

ResultCode ZLibServer::Compress(uint8_t* destination, uint32_t* destinationLength, const uint8_t* source,
    uint32_t sourceLength, int32_t mode)
{
    if (!destinationLength || (!destination && *destinationLength > 0) || (!source && sourceLength > 0))
        return Z_STREAM_ERROR;
    z_stream stream {};
    const int init = deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, WindowBitsFor(mode), 8,
        Z_DEFAULT_STRATEGY);
    if (init != Z_OK)
        return init;
    stream.next_in = const_cast<Bytef*>(source);
    stream.avail_in = sourceLength;
    stream.next_out = destination;
    stream.avail_out = *destinationLength;
    const int code = deflate(&stream, Z_FINISH);
    if (code != Z_STREAM_END) {
        deflateEnd(&stream);
        // Z_OK from Z_FINISH means output is still pending for lack of room, so it must not reach
        // the caller as success.
        return code == Z_OK ? Z_BUF_ERROR : code;
    }
    *destinationLength = static_cast<uint32_t>(stream.total_out);
    const int ended = deflateEnd(&stream);
    if (ended != Z_OK)
        *destinationLength = 0;
    return ended;
}

uint32_t ZLibServer::Crc32(uint32_t crc, const uint8_t* buffer, uint32_t length)
{
    // Start with 0 and pass each result on to the next piece. A length of 0 returns crc unchanged
    // without reading the buffer.
    return UpdateCrc32(crc, buffer, length);
}

ResultCode ZLibServer::InflateInit()
{
    EndOpenStream();
    // Setting the flag before the init is harmless if that fails, as EndOpenStream also looks at
    // state.
    inflating_ = true;
    return inflateInit(&stream_);
}

ResultCode ZLibServer::InflateInitRaw()
{
    EndOpenStream();
    inflating_ = true;
    // For data without a zlib header or checksum, such as deflated ZIP members.
    return inflateInit2(&stream_, -MAX_WBITS);
}

ResultCode ZLibServer::Inflate(int32_t flush)
{
    return inflate(&stream_, flush);
}

ResultCode ZLibServer::InflateReset()
{
    // Keeps the allocated state and the wrapper chosen at init, so the next stream must be of the
    // same kind.
    return inflateReset(&stream_);
}

ResultCode ZLibServer::InflateEnd()
{
    inflating_ = false;
    return inflateEnd(&stream_);
}

ResultCode ZLibServer::DeflateInitRaw()
{
    EndOpenStream();
    deflating_ = true;
    return deflateInit2(&stream_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
}

ResultCode ZLibServer::DeflateInit2(int32_t level, int32_t method, int32_t memoryLevel, int32_t strategy)
{
    EndOpenStream();
    deflating_ = true;
    // The output is raw whatever the arguments; the caller does not choose the window bits.
    return deflateInit2(&stream_, level, method, -MAX_WBITS, memoryLevel, strategy);
}

ResultCode ZLibServer::Deflate(int32_t flush)
{
    return deflate(&stream_, flush);
}

ResultCode ZLibServer::DeflateEnd()
{
    deflating_ = false;
    // zlib frees the state but answers Z_DATA_ERROR when the stream is ended before it was
    // finished.
    return deflateEnd(&stream_);
}

ResultCode ZLibServer::SetInflateLimit(int64_t bytes)
{
    // Zero or a negative value becomes 1 and does not lift the limit. InflateStream reads the
    // value once at its start.
    inflateLimit_ = std::clamp<int64_t>(bytes, 1, kLargestBuffer);
    return Result::Ok;
}

} // namespace quellar
