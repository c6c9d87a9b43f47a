/*
 * Reads an HTTP body from a stream onto the end of a buffer, framed by a known length, by chunks
 * or by the end of the data. Each path reads through ReadSome, whose success means at least one
 * byte, so the loops always advance. Chunked reading alternates ReadLine for the framing with
 * ReadExact for the data, so only decoded bytes reach the buffer.
 */
#include "net/http/HttpBody.h"

#include <algorithm>
#include <string>

namespace quellar::http {

namespace {

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

ResultCode ParseChunkSizeLine(std::string_view line, int64_t* size)
{
    *size = 0;
    // Without this test a line such as ";x" would stop at its first character with size 0 and pass
    // for the last chunk.
    if (line.empty() || HexValue(line.front()) < 0)
        return Result::Failed;
    int64_t value = 0;
    for (const char c : line) {
        if (c == ';' || c == ' ' || c == '\t')
            break;
        const int digit = HexValue(c);
        if (digit < 0)
            return Result::Failed;
        value = value * 16 + digit;
        // Checked after each digit, so `value` never gets near the 64-bit limit. "1a;x" gives 1 *
        // 16 + 10 = 26; "80000000" fails at its eighth digit.
        if (value > kLargestBody)
            return Result::Failed;
    }
    *size = value;
    return Result::Ok;
}

ResultCode HttpBodyReader::ReadSome(uint8_t* buffer, int32_t size, int32_t* count)
{
    *count = 0;
    const ResultCode result = stream_.Read(buffer, size, count);
    // Bytes count before the result: if a read delivers some together with an error or the end,
    // they are kept and the code is not passed on.
    if (*count > 0)
        return Result::Ok;
    if (result == Result::EndOfData)
        return Result::EndOfData;
    // The socket waited the whole read time-out for nothing.
    if (result >= 0 || result == Result::NotReady)
        return Result::Failed;
    return result;
}

ResultCode HttpBodyReader::ReadOnto(int64_t most, int32_t* count)
{
    *count = 0;
    const int32_t filled = body_.GetDataSize();
    // The room ahead doubles with the body, so a small body never costs a large allocation.
    const auto size = static_cast<int32_t>(std::min<int64_t>(most, std::clamp(filled, kFirstPiece, kReadPiece)));
    // The buffer grows before the read and is cut back to what arrived after it. GetData comes
    // after SetSize because growing may move the bytes. An empty body asks for 16384 bytes, one of
    // 100000 for 100000 more.
    if (body_.SetSize(filled + size) < 0)
        return Result::Failed;
    const ResultCode result = ReadSome(body_.GetData() + filled, size, count);
    body_.SetSize(filled + *count);
    return result;
}

ResultCode HttpBodyReader::ReadExact(int64_t length)
{
    // Subtracting from the limit avoids the overflow that adding a huge `length` to the size could
    // cause.
    if (length < 0 || length > kLargestBody - body_.GetDataSize())
        return Result::EndOfEnumeration;
    const int32_t start = body_.GetDataSize();
    int64_t filled = 0;
    int64_t room = 0;
    while (filled < length) {
        if (filled == room) {
            // The announced length is believed only as far as the body has borne it out: the
            // room doubles with what arrived, from kTrustedLength on.
            room = std::min(length, std::max<int64_t>(2 * filled, kTrustedLength));
            // For 50000000 bytes into an empty body the room goes 16777216, 33554432, 50000000. On
            // failure the unfilled part is cut off again, here and after a failed read.
            if (body_.SetSize(static_cast<int32_t>(start + room)) < 0) {
                body_.SetSize(static_cast<int32_t>(start + filled));
                return Result::Failed;
            }
        }
        int32_t count = 0;
        const ResultCode result = ReadSome(body_.GetData() + start + filled,
            static_cast<int32_t>(std::min<int64_t>(room - filled, kReadPiece)), &count);
        if (result < 0) {
            body_.SetSize(static_cast<int32_t>(start + filled));
            return result;
        }
        filled += count;
    }
    return Result::Ok;
}

ResultCode HttpBodyReader::ReadToEnd()
{
    for (;;) {
        const int64_t room = kLargestBody - body_.GetDataSize();
        int32_t count = 0;
        ResultCode result;
        if (room > 0) {
            result = ReadOnto(room, &count);
        } else {
            // One more byte tells a body that is too long from one that fits exactly.
            uint8_t extra = 0;
            result = ReadSome(&extra, 1, &count);
            if (result >= 0)
                return Result::EndOfEnumeration;
        }
        // Here the end of the data is the normal finish, whereas ReadExact passes it on as a
        // failure.
        if (result == Result::EndOfData)
            return Result::Ok;
        if (result < 0)
            return result;
    }
}

ResultCode HttpBodyReader::ReadLine(std::string& line)
{
    line.clear();
    for (;;) {
        // One byte at a time, so nothing after the line feed is taken from the stream: it belongs
        // to the next ReadExact or ReadLine.
        uint8_t byte = 0;
        int32_t count = 0;
        const ResultCode result = ReadSome(&byte, 1, &count);
        if (result < 0)
            return result;
        if (byte == '\n') {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            return Result::Ok;
        }
        if (static_cast<int32_t>(line.size()) >= kLongestChunkLine)
            return Result::Failed;
        line.push_back(static_cast<char>(byte));
    }
}

ResultCode HttpBodyReader::ReadChunked()
{
    std::string line;
    for (;;) {
        if (const ResultCode result = ReadLine(line); result < 0)
            return result;
        int64_t size = 0;
        if (ParseChunkSizeLine(line, &size) < 0)
            return Result::Failed;
        if (size == 0)
            break;
        // The limit holds for all chunks together, not just for each one.
        if (static_cast<int64_t>(body_.GetDataSize()) + size > kLargestBody)
            return Result::EndOfEnumeration;
        if (const ResultCode result = ReadExact(size); result < 0)
            return result;
        // The CR LF after the chunk's data.
        if (const ResultCode result = ReadLine(line); result < 0)
            return result;
        // Anything left on this line means the data did not end where the chunk size said.
        if (!line.empty())
            return Result::Failed;
    }
    // Trailer fields up to the empty line end the body.
    do {
        // Trailer lines are read and dropped. Without any, the first line read is already the
        // empty one.
        if (const ResultCode result = ReadLine(line); result < 0)
            return result;
    } while (!line.empty());
    return Result::Ok;
}

} // namespace quellar::http
