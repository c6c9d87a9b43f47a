// The zlib service on any bytes. The first byte picks what runs:
//   bits 0-1  the wrapper (0 raw, 1 zlib, 2 gzip, 3 the default, zlib)
//   bit 2     repair the wrapper's check values first (zlib Adler-32; gzip header CRC, CRC-32 and
//             size), so that mutations inside the deflate data reach the code behind the checks
//   bits 4-7  the operation, modulo 6:
//     0  InflateStream and Uncompress of the rest, with the output limit lowered to 1 MiB
//     1  CompressStream and Compress of the rest, inflated back; the second byte sizes the
//        one-shot destination
//     2  Crc32 of the rest in two calls split at the second byte, against one call
//     3  the object's own inflate stream over the rest in pieces, against Uncompress
//     4  the object's own deflate stream (parameters from the next bytes) over the rest in
//        pieces, inflated back
//     5  a script of the object's stream operations in any order: [operation] [argument]

#include "fuzz/FuzzServices.h"
#include "kernel/services/Create.h"
#include "kernel/services/QuellarServices.h"
#include "services/zlib/ZLibInterface.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

namespace {

using namespace quellar;
using Bytes = std::vector<uint8_t>;

constexpr int64_t kLimit = 1 << 20;

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

// The raw deflate data starting at `at`: its output and where it ends, or false when it does not
// end inside the bytes.
bool RawInflate(std::span<const uint8_t> bytes, size_t at, Bytes& output, size_t& end)
{
    z_stream stream {};
    if (at > bytes.size() || inflateInit2(&stream, -MAX_WBITS) != Z_OK)
        return false;
    stream.next_in = const_cast<Bytef*>(bytes.data() + at);
    stream.avail_in = static_cast<uInt>(bytes.size() - at);
    uint8_t window[16384];
    int code = Z_OK;
    while (code == Z_OK && output.size() <= static_cast<size_t>(kLimit)) {
        stream.next_out = window;
        stream.avail_out = sizeof window;
        code = inflate(&stream, Z_NO_FLUSH);
        output.insert(output.end(), window, window + (sizeof window - stream.avail_out));
        if (code == Z_BUF_ERROR || (code == Z_OK && stream.avail_in == 0 && stream.avail_out != 0))
            break;
    }
    end = at + stream.total_in;
    inflateEnd(&stream);
    return code == Z_STREAM_END;
}

void PutBigEndian32(Bytes& bytes, size_t at, uint32_t value)
{
    if (bytes.size() < at + 4)
        bytes.resize(at + 4);
    for (size_t i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

void PutLittleEndian(Bytes& bytes, size_t at, uint32_t value, size_t width)
{
    if (bytes.size() < at + width)
        bytes.resize(at + width);
    for (size_t i = 0; i < width; ++i)
        bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// The header length of a gzip member (RFC 1952) with its header CRC, if it has one, rewritten;
// 0 when the header is cut short.
size_t RepairGzipHeader(Bytes& bytes)
{
    if (bytes.size() < 10)
        return 0;
    const uint8_t flags = bytes[3];
    size_t at = 10;
    if (flags & 4) {
        if (bytes.size() < at + 2)
            return 0;
        at += 2 + (bytes[at] | (bytes[at + 1] << 8));
    }
    for (const uint8_t text : {uint8_t {8}, uint8_t {16}}) {
        if (flags & text) {
            while (at < bytes.size() && bytes[at] != 0)
                ++at;
            ++at;
        }
    }
    if (flags & 2) {
        if (at + 2 > bytes.size())
            return 0;
        PutLittleEndian(bytes, at, static_cast<uint32_t>(crc32(0, bytes.data(), static_cast<uInt>(at))), 2);
        at += 2;
    }
    return at <= bytes.size() ? at : 0;
}

// Rewrites the check values of a zlib or gzip wrapper to match its deflate data.
void RepairChecks(Bytes& body, int32_t mode)
{
    Bytes output;
    size_t end = 0;
    if (mode == ZLibInterface::kModeGzip) {
        const size_t header = RepairGzipHeader(body);
        if (header == 0 || !RawInflate(body, header, output, end))
            return;
        PutLittleEndian(body, end, static_cast<uint32_t>(crc32(0, output.data(), static_cast<uInt>(output.size()))), 4);
        PutLittleEndian(body, end + 4, static_cast<uint32_t>(output.size()), 4);
    } else if (mode != ZLibInterface::kModeRaw) {
        // A zlib header asking for a dictionary is left alone: the service refuses it anyway.
        if (body.size() < 2 || (body[1] & 0x20) || !RawInflate(body, 2, output, end))
            return;
        PutBigEndian32(body, end, static_cast<uint32_t>(adler32(1, output.data(), static_cast<uInt>(output.size()))));
    }
}

Bytes UncompressWhole(ZLibInterface& zlib, std::span<const uint8_t> input, int32_t mode, ResultCode& code)
{
    Bytes destination(64 * 1024);
    auto length = static_cast<uint32_t>(destination.size());
    code = zlib.Uncompress(destination.data(), &length, input.data(), static_cast<uint32_t>(input.size()), mode);
    if (code == Z_OK) {
        Check(length <= destination.size());
        destination.resize(length);
    }
    return destination;
}

void InflateBoth(ZLibInterface& zlib, std::span<const uint8_t> body, int32_t mode)
{
    const auto source = Create<DataBufferInterface>();
    if (!source)
        return;
    if (!body.empty())
        source->CopyIn(body.data(), static_cast<int32_t>(body.size()));
    zlib.SetInflateLimit(kLimit);
    QuellarPtr<DataBufferInterface> inflated;
    const ResultCode code = zlib.InflateStream(inflated, source.get(), mode);
    // Damage must never come back as data.
    Check(inflated && (code == 0 || inflated->GetDataSize() == 0) && inflated->GetDataSize() <= kLimit);

    ResultCode oneShot = 0;
    const Bytes whole = UncompressWhole(zlib, body, mode, oneShot);
    if (code == Z_OK && oneShot == Z_OK)
        Check(whole.size() == static_cast<size_t>(inflated->GetDataSize())
            && std::equal(whole.begin(), whole.end(), inflated->GetData()));
}

void RoundTrip(ZLibInterface& zlib, std::span<const uint8_t> body, int32_t mode, uint8_t sizing)
{
    const auto source = Create<DataBufferInterface>();
    if (!source)
        return;
    if (!body.empty())
        source->CopyIn(body.data(), static_cast<int32_t>(body.size()));
    QuellarPtr<DataBufferInterface> packed;
    if (zlib.CompressStream(packed, source.get(), mode) == Z_OK) {
        QuellarPtr<DataBufferInterface> unpacked;
        Check(zlib.InflateStream(unpacked, packed.get(), mode) == Z_OK);
        Check(unpacked->GetDataSize() == static_cast<int32_t>(body.size())
            && std::equal(body.begin(), body.end(), unpacked->GetData()));
    }
    // A destination from nothing to roomy: a short one must fail, never write past its end.
    Bytes destination(static_cast<size_t>(sizing) * sizing / 4 + 1);
    auto length = static_cast<uint32_t>(destination.size());
    if (zlib.Compress(destination.data(), &length, body.data(), static_cast<uint32_t>(body.size()), mode) == Z_OK) {
        Check(length <= destination.size());
        ResultCode code = 0;
        const Bytes back = UncompressWhole(zlib, std::span(destination.data(), length), mode, code);
        Check(code != Z_OK || back == Bytes(body.begin(), body.end()));
    }
}

void SplitCrc(ZLibInterface& zlib, std::span<const uint8_t> body, uint8_t split)
{
    const size_t at = std::min<size_t>(split, body.size());
    const auto size = static_cast<uint32_t>(body.size());
    const uint32_t first = zlib.Crc32(0, body.data(), static_cast<uint32_t>(at));
    Check(zlib.Crc32(first, body.data() + at, size - static_cast<uint32_t>(at)) == zlib.Crc32(0, body.data(), size));
}

// Feeds `body` to the object's stream in pieces of `piece` bytes with a small output window;
// the operation is Inflate or Deflate, its last call with Z_FINISH.
template<typename Step>
int StreamPieces(ZLibInterface& zlib, std::span<const uint8_t> body, size_t piece, int32_t flush, Bytes& output,
    Step step)
{
    z_stream* stream = zlib.GetStream();
    uint8_t window[97];
    size_t at = 0;
    int code = Z_OK;
    for (int rounds = 0; rounds < 1 << 16 && output.size() <= static_cast<size_t>(kLimit); ++rounds) {
        const size_t n = std::min(piece, body.size() - at);
        const bool last = at + n == body.size();
        stream->next_in = const_cast<Bytef*>(body.data() + at);
        stream->avail_in = static_cast<uInt>(n);
        stream->next_out = window;
        stream->avail_out = sizeof window;
        code = step(last ? Z_FINISH : flush);
        Check(stream->avail_in <= n && stream->avail_out <= sizeof window);
        at += n - stream->avail_in;
        const size_t produced = sizeof window - stream->avail_out;
        output.insert(output.end(), window, window + produced);
        if (code == Z_STREAM_END || (code != Z_OK && code != Z_BUF_ERROR))
            break;
        // Input that ends too early gives nothing more, however often it is asked.
        if (last && produced == 0 && stream->avail_in == n)
            break;
    }
    return code;
}

void OwnInflate(ZLibInterface& zlib, std::span<const uint8_t> body, int32_t mode, uint8_t pieces)
{
    if ((mode == ZLibInterface::kModeRaw ? zlib.InflateInitRaw() : zlib.InflateInit()) != Z_OK)
        return;
    Bytes output;
    const int32_t flush = (pieces & 0x80) ? Z_SYNC_FLUSH : Z_NO_FLUSH;
    const int code = StreamPieces(zlib, body, 1 + pieces % 61u, flush, output,
        [&](int32_t how) { return zlib.Inflate(how); });
    if (pieces & 0x40)
        zlib.InflateReset();
    Check(zlib.InflateEnd() == Z_OK);
    // The stream operations have no gzip mode: the zlib wrapper stands in for it.
    const int32_t oneShotMode = mode == ZLibInterface::kModeRaw ? mode : ZLibInterface::kModeZlib;
    ResultCode oneShot = 0;
    const Bytes whole = UncompressWhole(zlib, body, oneShotMode, oneShot);
    if (code == Z_STREAM_END && oneShot == Z_OK)
        Check(output == whole);
}

void OwnDeflate(ZLibInterface& zlib, std::span<const uint8_t> body, const uint8_t* parameters)
{
    const int32_t level = parameters[0] % 11 - 1;
    const int32_t memoryLevel = 1 + parameters[1] % 9;
    const int32_t strategy = parameters[2] % 5;
    const ResultCode started = (parameters[3] & 1) ? zlib.DeflateInitRaw()
                                                   : zlib.DeflateInit2(level, Z_DEFLATED, memoryLevel, strategy);
    if (started != Z_OK)
        return;
    static constexpr int32_t kFlushes[] = {Z_NO_FLUSH, Z_PARTIAL_FLUSH, Z_SYNC_FLUSH, Z_FULL_FLUSH, Z_BLOCK};
    Bytes packed;
    const int code = StreamPieces(zlib, body, 1 + parameters[3] % 61u, kFlushes[(parameters[3] >> 5) % 5], packed,
        [&](int32_t how) { return zlib.Deflate(how); });
    zlib.DeflateEnd();
    if (code != Z_STREAM_END)
        return;
    Bytes back(body.size() + 1);
    auto length = static_cast<uint32_t>(back.size());
    Check(zlib.Uncompress(back.data(), &length, packed.data(), static_cast<uint32_t>(packed.size()),
              ZLibInterface::kModeRaw)
        == Z_OK);
    Check(length == body.size() && std::equal(body.begin(), body.end(), back.begin()));
}

// The stream operations in an order no caller should use: each must fail cleanly, and the object
// must still end whatever stream is open when it goes.
void StreamScript(ZLibInterface& zlib, std::span<const uint8_t> script)
{
    z_stream* stream = zlib.GetStream();
    uint8_t window[256];
    for (size_t at = 0; at + 2 <= script.size(); at += 2) {
        const uint8_t argument = script[at + 1];
        const std::span<const uint8_t> rest = script.subspan(at + 2);
        stream->next_in = const_cast<Bytef*>(rest.data());
        stream->avail_in = static_cast<uInt>(std::min<size_t>(argument, rest.size()));
        stream->next_out = window;
        stream->avail_out = sizeof window;
        switch (script[at] % 10) {
        case 0: zlib.InflateInit(); break;
        case 1: zlib.InflateInitRaw(); break;
        case 2: zlib.Inflate(argument % 7); break;
        case 3: zlib.InflateReset(); break;
        case 4: zlib.InflateEnd(); break;
        case 5: zlib.DeflateInitRaw(); break;
        case 6: zlib.DeflateInit2(argument % 11 - 1, Z_DEFLATED, 1 + argument % 9, argument % 5); break;
        case 7: zlib.Deflate(argument % 6); break;
        case 8: zlib.DeflateEnd(); break;
        default: zlib.SetInflateLimit(int64_t {argument} << (argument % 32)); break;
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > (1u << 20))
        return 0;
    quellar::fuzzing::EnsureServices();
    const auto zlib = Create<ZLibInterface>();
    if (!zlib)
        return 0;
    const int32_t mode = data[0] & 3;
    const int operation = (data[0] >> 4) % 6;
    // Operation 3 takes one byte of its own before the compressed bytes.
    const size_t compressedAt = operation == 3 ? std::min<size_t>(size, 2) : 1;
    Bytes body(data + 1, data + compressedAt);
    Bytes compressed(data + compressedAt, data + size);
    if (data[0] & 4)
        RepairChecks(compressed, mode);
    body.insert(body.end(), compressed.begin(), compressed.end());
    const std::span<const uint8_t> rest(body);
    switch (operation) {
    case 0:
        InflateBoth(*zlib, rest, mode);
        break;
    case 1:
        if (!rest.empty())
            RoundTrip(*zlib, rest.subspan(1), mode, rest[0]);
        break;
    case 2:
        if (!rest.empty())
            SplitCrc(*zlib, rest.subspan(1), rest[0]);
        break;
    case 3:
        if (!rest.empty())
            OwnInflate(*zlib, rest.subspan(1), mode, rest[0]);
        break;
    case 4:
        if (rest.size() >= 4)
            OwnDeflate(*zlib, rest.subspan(4), rest.data());
        break;
    default:
        StreamScript(*zlib, rest);
        break;
    }
    return 0;
}
