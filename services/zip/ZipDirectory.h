#pragma once

#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "kernel/stream/StreamInterfaces.h"
#include "kernel/string/StringConstructorInterface.h"

#include <cstdint>
#include <string>
#include <vector>

namespace quellar {

// One central-directory entry as the archive states it. Nothing in it is trusted: readers check
// sizes and offsets against the archive before use.
struct ZipEntryRecord {
    static constexpr int16_t kStored = 0;
    static constexpr int16_t kDeflated = 8;
    static constexpr uint16_t kEncryptedFlag = 1;
    // Sizes and CRC-32 follow the data instead of standing in the local header.
    static constexpr uint16_t kDataDescriptorFlag = 8;

    uint16_t versionMadeBy = 0;
    uint16_t versionNeeded = 0;
    uint16_t flags = 0;
    int16_t method = 0;
    uint32_t timeDate = 0;
    uint32_t crc32 = 0;
    uint32_t compressedSize = 0;
    uint32_t uncompressedSize = 0;
    uint16_t nameLength = 0;
    uint16_t extraLength = 0;
    uint16_t commentLength = 0;
    uint32_t localHeaderOffset = 0;
    // As many bytes as the archive gives; a name may be longer than any fixed field.
    std::string name;
};

// The central directory of one archive over its seekable stream. The entry table is fixed once
// Open has loaded it, so readers borrow records from it. ReadAt serialises access to the shared
// stream: members of one archive may be read on several threads.
class ZipDirectory final
    : public LockableObjectBase
    , public InterfaceView {
public:
    static constexpr int32_t kEndRecordSize = 22;
    static constexpr int32_t kCentralHeaderSize = 46;
    static constexpr int32_t kLocalHeaderSize = 30;
    static constexpr int32_t kSearchWindow = 65535;
    static constexpr int32_t kSearchBlock = 256;

    ZipDirectory();

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override { return id == kAnyInterfaceId ? this : nullptr; }

    // 0 when the stream (186 and 206) holds a usable central directory with at least one entry;
    // -1 otherwise, and no entry can be opened then.
    ResultCode Open(InterfaceView* stream);
    // Up to `size` bytes at `position` of the archive; the count read (fewer only at the end or
    // on a failure). The stream's own position is kept.
    int32_t ReadAt(void* buffer, int64_t position, int32_t size);

    // The first entry whose name matches without regard to ASCII case, or null.
    const ZipEntryRecord* FindEntry(const char* name) const;
    // Where the archive range of an entry's local header and data must end: at the next local
    // header or the central directory. -1 when its local header lies inside another entry's
    // header or data, or shares another entry's offset: its bytes would be another member's.
    int64_t MemberLimit(const ZipEntryRecord& entry) const;
    void EntryOpened() { openMembers_.fetch_add(1, std::memory_order_relaxed); }
    void EntryClosed() { openMembers_.fetch_sub(1, std::memory_order_relaxed); }
    // Readers count the bytes they decode, a member read twice counting twice.
    void CountDecoded(uint32_t bytes) { bytesDecoded_.fetch_add(bytes, std::memory_order_relaxed); }

    const std::vector<ZipEntryRecord>& entries() const { return entries_; }
    int64_t archiveSize() const { return archiveSize_; }
    int32_t openMembers() const { return openMembers_.load(std::memory_order_relaxed); }
    int64_t bytesDecoded() const { return bytesDecoded_.load(std::memory_order_relaxed); }

    // The archive's URL, recorded by the bank that keeps the directory; empty otherwise.
    void SetURL(UStringPtr url) { url_ = std::move(url); }
    const UStringPtr& url() const { return url_; }

private:
    int64_t FindEndRecord();
    bool LoadEntries(int64_t endRecord);
    bool ReadExactly(void* buffer, int64_t position, int32_t size) { return ReadAt(buffer, position, size) == size; }

    QuellarPtr<ReadStreamInterface> reader_;
    QuellarPtr<SeekableStreamInterface> seeker_;
    int64_t archiveSize_ = 0;
    int64_t endRecord_ = -1;
    uint16_t entryCount_ = 0;
    uint32_t directorySize_ = 0;
    uint32_t directoryOffset_ = 0;
    std::vector<ZipEntryRecord> entries_;
    // The entries in the order of their local headers in the archive.
    std::vector<const ZipEntryRecord*> byOffset_;
    std::atomic<int32_t> openMembers_{0};
    std::atomic<int64_t> bytesDecoded_{0};
    UStringPtr url_;
};

// Little-endian fields of a byte layout.
inline uint16_t ReadLE16(const uint8_t* bytes)
{
    return static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
}

inline uint32_t ReadLE32(const uint8_t* bytes)
{
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8
        | static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

} // namespace quellar
