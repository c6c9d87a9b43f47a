#pragma once

#include "kernel/object/ResultCode.h"
#include "kernel/stream/DataBufferInterface.h"
#include "kernel/stream/StreamInterfaces.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace quellar::http {

// The largest body, chunk or announced length an HTTP reader accepts.
constexpr int64_t kLargestBody = 0x7FFF'FFFF;
// The longest chunk-size line, extension included.
constexpr int32_t kLongestChunkLine = 4096;

// The size of a chunk-size line (without its CR LF): the hexadecimal digits before the first
// ';', space or tab; the rest (a chunk extension) is ignored. -1 when the line does not begin
// with a hexadecimal digit or the size passes kLargestBody.
ResultCode ParseChunkSizeLine(std::string_view line, int64_t* size);

// Reads bodies from a socket stream whose socket waits at most the read time-out: a read that
// delivers nothing for that long fails with -1. Bytes are read straight onto the end of `body`,
// at most kReadPiece per read. A body of known length (or a chunk) up to kTrustedLength is sized
// once for all of it: a fresh buffer's pages cost more than the socket's copy, and growing would
// move and touch them again. Beyond that the room doubles with what has arrived, so an announced
// length alone never reserves more than kTrustedLength. A body of unknown length grows ahead of
// what has arrived by what it holds already, at least kFirstPiece and at most kReadPiece, so a
// small body never costs a large allocation.
class HttpBodyReader {
public:
    static constexpr int32_t kFirstPiece = 1 << 14;
    static constexpr int32_t kReadPiece = 1 << 20;
    static constexpr int32_t kTrustedLength = 1 << 24;

    HttpBodyReader(ReadStreamInterface& stream, DataBufferInterface& body)
        : stream_(stream)
        , body_(body)
    {
    }

    // Exactly `length` bytes; -4 when the data ends first, and then the body holds what arrived.
    ResultCode ReadExact(int64_t length);
    // A chunked body up to and including the zero-size chunk and its CR LF.
    ResultCode ReadChunked();
    // Everything up to the end of the data; -5 past kLargestBody.
    ResultCode ReadToEnd();

private:
    ResultCode ReadLine(std::string& line);
    ResultCode ReadSome(uint8_t* buffer, int32_t size, int32_t* count);
    // At most `most` bytes onto the end of the body.
    ResultCode ReadOnto(int64_t most, int32_t* count);

    ReadStreamInterface& stream_;
    DataBufferInterface& body_;
};

} // namespace quellar::http
