#pragma once

#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "services/zlib/ZLibInterface.h"

namespace quellar {

// One zlib stream per object, plus one-shot operations that keep no state. Not locked: one owner
// uses an instance at a time.
class ZLibServer final
    : public LockableObjectBase
    , public ZLibInterface
    , public ClassInfoView<"ZLibServer", ZLibInterface::kId> {
public:
    static constexpr int64_t kDefaultInflateLimit = int64_t { 64 } << 20;

    ZLibServer();
    ~ZLibServer() override;

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    ResultCode InflateStream(QuellarPtr<DataBufferInterface>& out, InterfaceView* source, int32_t mode) override;
    ResultCode Uncompress(uint8_t* destination, uint32_t* destinationLength, const uint8_t* source,
        uint32_t sourceLength, int32_t mode) override;
    ResultCode CompressStream(QuellarPtr<DataBufferInterface>& out, InterfaceView* source, int32_t mode) override;
    ResultCode Compress(uint8_t* destination, uint32_t* destinationLength, const uint8_t* source,
        uint32_t sourceLength, int32_t mode) override;
    uint32_t Crc32(uint32_t crc, const uint8_t* buffer, uint32_t length) override;
    z_stream* GetStream() override { return &stream_; }
    ResultCode InflateInit() override;
    ResultCode InflateInitRaw() override;
    ResultCode Inflate(int32_t flush) override;
    ResultCode InflateReset() override;
    ResultCode InflateEnd() override;
    ResultCode DeflateInitRaw() override;
    ResultCode DeflateInit2(int32_t level, int32_t method, int32_t memoryLevel, int32_t strategy) override;
    ResultCode Deflate(int32_t flush) override;
    ResultCode DeflateEnd() override;
    ResultCode SetInflateLimit(int64_t bytes) override;

private:
    // Ends the stream an earlier init opened: zlib's init would drop its state without freeing it.
    void EndOpenStream();

    z_stream stream_ {};
    int64_t inflateLimit_ = kDefaultInflateLimit;
    bool inflating_ = false;
    bool deflating_ = false;
};

} // namespace quellar
