#pragma once

#include "kernel/object/QuellarPtr.h"
#include "kernel/stream/DataBufferInterface.h"

#include <zlib.h>

#include <cstdint>

namespace quellar {

// Interface 742: zlib behind the object model, so that archive, network and catalogue code inflate
// and deflate without linking zlib. Results are zlib's codes. `mode` picks the wrapper of the
// one-shot operations: 0 raw deflate, 1 zlib, 2 gzip, anything else zlib. The streaming
// operations (7 to 16) work on the object's own z_stream; callers set and read its fields between
// the calls. Other subsystems call operations by number.
class ZLibInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 742;

    static constexpr int32_t kModeRaw = 0;
    static constexpr int32_t kModeZlib = 1;
    static constexpr int32_t kModeGzip = 2;

    // Everything `source` holds, inflated into a new data buffer. The data only when the stream
    // ended properly (result 0; an empty buffer is then a valid empty body); otherwise an empty
    // buffer and zlib's code: -3 damaged or truncated, -5 past the output limit, -2 null source.
    virtual ResultCode InflateStream(QuellarPtr<DataBufferInterface>& out, InterfaceView* source, int32_t mode) = 0;
    // One-shot inflate; -5 when the destination is too small, -3 for truncated or damaged input.
    virtual ResultCode Uncompress(uint8_t* destination, uint32_t* destinationLength, const uint8_t* source,
        uint32_t sourceLength, int32_t mode) = 0;
    // Everything `source` holds, deflated into a new data buffer; empty on failure, with the code.
    virtual ResultCode CompressStream(QuellarPtr<DataBufferInterface>& out, InterfaceView* source, int32_t mode) = 0;
    // One-shot deflate at the default level.
    virtual ResultCode Compress(uint8_t* destination, uint32_t* destinationLength, const uint8_t* source,
        uint32_t sourceLength, int32_t mode) = 0;
    virtual uint32_t Crc32(uint32_t crc, const uint8_t* buffer, uint32_t length) = 0;
    virtual z_stream* GetStream() = 0;
    virtual ResultCode InflateInit() = 0;
    virtual ResultCode InflateInitRaw() = 0;
    virtual ResultCode Inflate(int32_t flush) = 0;
    virtual ResultCode InflateReset() = 0;
    virtual ResultCode InflateEnd() = 0;
    virtual ResultCode DeflateInitRaw() = 0;
    virtual ResultCode DeflateInit2(int32_t level, int32_t method, int32_t memoryLevel, int32_t strategy) = 0;
    virtual ResultCode Deflate(int32_t flush) = 0;
    virtual ResultCode DeflateEnd() = 0;
    // The most bytes InflateStream produces before it gives up (default 64 MiB): compressed bodies
    // come from the network. Clamped to 1 .. 0x7FFFFFFE.
    virtual ResultCode SetInflateLimit(int64_t bytes) = 0;

protected:
    using InterfaceView::InterfaceView;
    ~ZLibInterface() = default;
};

} // namespace quellar
