/*
 * Reads the central directory of a ZIP archive and answers questions about its members from
 * memory. Open finds the end record, loads the entries and then sorts pointers to them by local
 * header offset; FindEntry and MemberLimit depend on these tables. ReadAt lets several callers
 * share the one stream by locking and by restoring its position. The entry table must not grow
 * once the pointers exist.
 */
#include "services/zip/ZipDirectory.h"

#include "kernel/text/TextCore.h"

#include <algorithm>
#include <array>
#include <new>

namespace quellar {

namespace {

constexpr uint8_t kEndSignature[4] = { 0x50, 0x4B, 0x05, 0x06 };
constexpr uint32_t kCentralSignature = 0x02014B50;
// The search blocks overlap by this much, so a signature across a block boundary is still seen.
constexpr int32_t kBlockOverlap = 3;

} // namespace

ZipDirectory::ZipDirectory()
    : InterfaceView(ownRefBlock())
{
}

// Returns how many bytes arrived, which may be fewer than asked for. Seek and read happen under
// one lock, so two callers cannot move the position under each other.
int32_t ZipDirectory::ReadAt(void* buffer, int64_t position, int32_t size)
{
    if (!reader_ || !seeker_ || size <= 0 || position < 0)
        return 0;
    ObjectLock guard(lock());
    const int64_t kept = seeker_->GetPosition();
    int32_t total = 0;
    if (seeker_->Seek(position) >= 0) {
        auto* target = static_cast<uint8_t*>(buffer);
        while (total < size) {
            int32_t count = 0;
            const ResultCode result = reader_->Read(target + total, size - total, &count);
            if (result < 0 || count <= 0)
                break;
            total += std::min(count, size - total);
        }
    }
    if (kept >= 0)
        seeker_->Seek(kept);
    return total;
}

ResultCode ZipDirectory::Open(InterfaceView* stream)
{
    entries_.clear();
    byOffset_.clear();
    reader_ = QueryAs<ReadStreamInterface>(stream);
    seeker_ = QueryAs<SeekableStreamInterface>(stream);
    if (!reader_ || !seeker_)
        return Result::Failed;
    archiveSize_ = seeker_->GetSize();
    endRecord_ = FindEndRecord();
    if (endRecord_ < 0 || !LoadEntries(endRecord_)) {
        entries_.clear();
        return Result::Failed;
    }
    // Taken only now that the table is complete: a growing vector would move its records and leave
    // the pointers dangling.
    byOffset_.reserve(entries_.size());
    for (const ZipEntryRecord& entry : entries_)
        byOffset_.push_back(&entry);
    std::stable_sort(byOffset_.begin(), byOffset_.end(), [](const ZipEntryRecord* a, const ZipEntryRecord* b) {
        return a->localHeaderOffset < b->localHeaderOffset;
    });
    return Result::Ok;
}

// Searches backwards from the end, since a comment of variable length may follow the record. Once
// a block starting at 5000 is done, the next also reads bytes 5000 to 5002, so a signature at 4998
// is seen whole.
int64_t ZipDirectory::FindEndRecord()
{
    if (archiveSize_ <= 0)
        return -1;
    const int64_t window = std::min<int64_t>(kSearchWindow, archiveSize_);
    std::array<uint8_t, kSearchBlock + kBlockOverlap> block;
    int64_t consumed = 0;
    while (consumed < window) {
        const int32_t fresh = static_cast<int32_t>(std::min<int64_t>(kSearchBlock, window - consumed));
        const int64_t start = archiveSize_ - consumed - fresh;
        // The bytes just after this block were searched already; the first three are read again.
        const int32_t length = fresh + static_cast<int32_t>(std::min<int64_t>(kBlockOverlap, consumed));
        const int32_t got = ReadAt(block.data(), start, length);
        if (got < fresh)
            return -1;
        for (int32_t index = 0; index + 4 <= got; ++index) {
            if (std::equal(kEndSignature, kEndSignature + 4, block.data() + index))
                return start + index;
        }
        consumed += fresh;
    }
    return -1;
}

bool ZipDirectory::LoadEntries(int64_t endRecord)
{
    uint8_t record[kEndRecordSize - 4];
    if (!ReadExactly(record, endRecord + 4, sizeof record))
        return false;
    // The record was read without its signature, so offsets here are 4 less than in the whole
    // record: the count lies at its byte 8. A count of 0 makes Open fail.
    entryCount_ = ReadLE16(record + 4);
    directorySize_ = ReadLE32(record + 8);
    directoryOffset_ = ReadLE32(record + 12);
    // Every entry takes at least a fixed header, so the count cannot promise more than the
    // archive holds; the table is never sized by a count the bytes do not back.
    if (entryCount_ == 0
        || static_cast<int64_t>(entryCount_) * kCentralHeaderSize > archiveSize_ - directoryOffset_)
        return false;
    entries_.reserve(entryCount_);
    int64_t position = directoryOffset_;
    uint8_t header[kCentralHeaderSize];
    for (uint32_t index = 0; index < entryCount_; ++index) {
        if (!ReadExactly(header, position, kCentralHeaderSize) || ReadLE32(header) != kCentralSignature)
            return false;
        ZipEntryRecord entry;
        entry.versionMadeBy = ReadLE16(header + 4);
        entry.versionNeeded = ReadLE16(header + 6);
        entry.flags = ReadLE16(header + 8);
        entry.method = static_cast<int16_t>(ReadLE16(header + 10));
        entry.timeDate = ReadLE32(header + 12);
        entry.crc32 = ReadLE32(header + 16);
        entry.compressedSize = ReadLE32(header + 20);
        entry.uncompressedSize = ReadLE32(header + 24);
        entry.nameLength = ReadLE16(header + 28);
        entry.extraLength = ReadLE16(header + 30);
        entry.commentLength = ReadLE16(header + 32);
        entry.localHeaderOffset = ReadLE32(header + 42);
        position += kCentralHeaderSize;
        // Checked before the resize, so a stated length past the end of the archive allocates
        // nothing.
        if (entry.nameLength > archiveSize_ - position)
            return false;
        entry.name.resize(entry.nameLength);
        if (!ReadExactly(entry.name.data(), position, entry.nameLength))
            return false;
        position += entry.nameLength + entry.extraLength + entry.commentLength;
        entries_.push_back(std::move(entry));
    }
    return true;
}

const ZipEntryRecord* ZipDirectory::FindEntry(const char* name) const
{
    if (!name)
        return nullptr;
    // Entries are tried in directory order, so of names differing only in case the first listed
    // wins. The returned pointer holds until the next Open clears the table.
    for (const ZipEntryRecord& entry : entries_) {
        // A name holding a 0 byte can match only up to it, as the comparison reads terminated text.
        if (StrCompareNoCase8(entry.name.c_str(), name) == 0)
            return &entry;
    }
    return nullptr;
}

// Gives the position the member's bytes must not pass, or -1 when its offset is unknown, shared
// with another entry or overlapped by the one before. With headers at 0 and 200 and the directory
// at 500, the limits are 200 and 500.
int64_t ZipDirectory::MemberLimit(const ZipEntryRecord& entry) const
{
    const auto first = std::lower_bound(byOffset_.begin(), byOffset_.end(), entry.localHeaderOffset,
        [](const ZipEntryRecord* other, uint32_t offset) { return other->localHeaderOffset < offset; });
    if (first == byOffset_.end() || (*first)->localHeaderOffset != entry.localHeaderOffset)
        return -1;
    const auto next = first + 1;
    if (next != byOffset_.end() && (*next)->localHeaderOffset == entry.localHeaderOffset)
        return -1;
    if (first != byOffset_.begin()) {
        // The local header repeats the central name, so the entry before takes at least this much.
        const ZipEntryRecord& before = **(first - 1);
        // Summed in 64 bits, as 32 could wrap. From offset 0, a 30-byte header, a 5-byte name and
        // 165 compressed bytes end at 200, which a header at 200 allows; 166 bytes would give -1.
        const int64_t beforeEnds = int64_t { before.localHeaderOffset } + kLocalHeaderSize
            + static_cast<int64_t>(before.name.size()) + before.compressedSize;
        if (beforeEnds > entry.localHeaderOffset)
            return -1;
    }
    const int64_t limit = next != byOffset_.end() ? int64_t { (*next)->localHeaderOffset } : int64_t { directoryOffset_ };
    // A following header placed past the directory's start must not extend the limit into the
    // directory.
    return std::min<int64_t>(limit, directoryOffset_);
}

} // namespace quellar
