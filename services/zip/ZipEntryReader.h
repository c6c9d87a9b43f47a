#pragma once

#include "kernel/memory/QuellarMemBlock.h"
#include "services/zip/RawInflater.h"
#include "services/zip/ZipDirectory.h"

#include <array>
#include <cstdint>
#include <memory>

namespace quellar {

// Reads one member of an archive. Stored members come straight from the archive; deflated ones
// are decoded into a cache that holds the member from its start, so a read behind the decoded
// extent is a copy and decoding always continues where it stopped. A member whose first decoding
// read takes it to its end, and any very large member, keeps its compressed bytes instead: such a
// read is decoded into the caller's buffer alone, a very large member's cache holds only the last
// steps decoded, and bytes outside the cache are decoded again from the kept bytes. The archive is
// still never read twice, while a decoded copy as large as the member (fresh memory for every
// open) and the second write of every byte into it are spared. Every byte range comes from
// the archive's own stream through the directory, never past the member's compressed size or into
// the next member. The local header must agree with the central entry and lie in the member's own
// range of the archive, and the read that reaches the member's end checks the whole member
// against its CRC-32 first, so damage is reported before the last bytes could be taken as good.
// Not locked: its ZipSource serialises it.
class ZipEntryReader {
public:
    // Compressed bytes are fetched this many at a time (fewer for a smaller member): each fetch is a
    // seek and a read on the shared archive stream, and zlib runs its fast loop only on long input.
    static constexpr int32_t kInputBlock = 256 * 1024;
    // Deflate cannot expand data by more than about 1032 to 1, so a member that declares more is
    // damaged; this keeps a declared size from sizing the cache beyond what the data can fill.
    static constexpr uint64_t kMaxInflateRatio = 1032;

    ZipEntryReader(QuellarPtr<ZipDirectory> directory, const ZipEntryRecord& record);
    ~ZipEntryReader();
    ZipEntryReader(const ZipEntryReader&) = delete;
    ZipEntryReader& operator=(const ZipEntryReader&) = delete;

    // Up to `size` bytes at the position into `buffer`: the count (0 at the end), or -1 when the
    // member cannot be read (unsupported method, encryption, a local header that disagrees with
    // the directory, damaged or cut-short data, CRC-32 mismatch). Once -1, always -1.
    int32_t Read(uint8_t* buffer, int32_t size);

    uint32_t position() const { return position_; }
    void SetPosition(uint32_t position) { position_ = position; }
    uint32_t size() const { return record_.uncompressedSize; }
    const ZipEntryRecord& record() const { return record_; }

private:
    static constexpr int32_t kCrcBlock = 4096;

    // The archive offset of the member's data when its local header is sound, else -1; `limit`
    // receives the end of the member's range.
    int64_t LocateData(int64_t& limit) const;
    int32_t ReadStored(uint8_t* buffer, int32_t size);
    int32_t ReadDeflated(uint8_t* buffer, int32_t size);
    // Extends the running CRC-32 of a stored member by bytes read at `position`.
    void Checksum(const uint8_t* bytes, uint32_t position, uint32_t count);
    // Whether the whole member matches its CRC-32 (and a deflate stream ends exactly there).
    bool VerifyWhole();
    bool VerifyStored();
    bool VerifyDeflated();
    // `whole`: the first decoding read takes the member to its end.
    bool StartInflating(bool whole);
    bool ReserveCache();
    // Starts decoding again from the member's start, for bytes a read took past the cache.
    bool Rewind();
    // The caller's buffer for the member's bytes [from, to) of a read that decoding reaches.
    struct Delivery {
        uint8_t* buffer = nullptr;
        uint32_t from = 0;
        uint32_t to = 0;
    };
    // Decodes until the cache holds `extent` bytes, the data ends or it is found damaged; broken
    // when it holds fewer than `needed`. Each decoded step is checksummed and handed to the
    // delivery while it is still in the processor's cache, not copied again from memory later.
    void DecodeTo(uint32_t needed, uint32_t extent, const Delivery& delivery);
    // Whether the deflate stream ends without a byte beyond the decoded ones.
    bool DeflateEndsHere();
    bool FillInput();

    QuellarPtr<ZipDirectory> directory_;
    const ZipEntryRecord& record_;
    std::unique_ptr<RawInflater> inflater_;
    // The compressed bytes: the last block fetched, or all fetched so far when keepsInput_.
    QuellarMemBlock input_;
    bool keepsInput_ = false;
    uint32_t inputStart_ = 0;
    uint32_t inputLength_ = 0;
    uint32_t position_ = 0;
    // Archive offset of the member's first data byte; -1 when the local header could not be read.
    int64_t dataStart_ = -1;
    // The compressed bytes that really lie in the archive.
    uint32_t available_ = 0;
    uint32_t consumed_ = 0;
    QuellarMemBlock cache_;
    bool cacheReserved_ = false;
    // The cache holds only the last steps decoded rather than the member from its start.
    bool windowed_ = false;
    uint32_t extent_ = 0;
    // The cache holds the member's bytes [cacheStart_, cached_): from its start but for a windowed
    // one, and all decoded ones but those that reads taking the member to its end received alone.
    uint32_t cacheStart_ = 0;
    uint32_t cached_ = 0;
    // The running CRC-32: of a stored member's first crcExtent_ bytes, of a deflated one's decoded bytes.
    uint32_t crc_ = 0;
    uint32_t crcExtent_ = 0;
    bool started_ = false;
    bool streamEnded_ = false;
    bool verified_ = false;
    bool broken_ = false;
};

} // namespace quellar
