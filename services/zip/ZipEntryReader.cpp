#include "services/zip/ZipEntryReader.h"

#include "services/zlib/Crc32.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>

namespace quellar {

namespace {

// Decoding fills the cache this much at a time and checksums each piece while it is still in the
// processor's cache; zlib copies the last 32 KiB of every call's output into its window, so much
// smaller pieces would copy a good part of the member a second time.
constexpr uint32_t kDecodeStep = 256 * 1024;
// A member this large keeps its compressed bytes and a window of decoded ones: a decoded copy of
// it would be a fresh mapping of tens of MiB for every open.
constexpr uint32_t kWindowedMember = 16u << 20;
// The window holds the step a small read decoded ahead and the one before it, for readers that
// step back a little.
constexpr uint32_t kWindow = 2 * kDecodeStep;

} // namespace

ZipEntryReader::ZipEntryReader(QuellarPtr<ZipDirectory> directory, const ZipEntryRecord& record)
    : directory_(std::move(directory))
    , record_(record)
{
    const bool supported = (record.method == ZipEntryRecord::kStored || record.method == ZipEntryRecord::kDeflated)
        && (record.flags & ZipEntryRecord::kEncryptedFlag) == 0;
    int64_t limit = -1;
    if (supported)
        dataStart_ = LocateData(limit);
    // The member's bytes are read only inside its own range of the archive. A compressed size
    // beyond it is no reason to fail by itself: the deflate stream ends where it ends.
    if (dataStart_ >= 0)
        available_ = static_cast<uint32_t>(std::min<int64_t>(record.compressedSize, limit - dataStart_));
    if (record.method == ZipEntryRecord::kDeflated) {
        inflater_.reset(new (std::nothrow) RawInflater);
        if (uint64_t { record.uncompressedSize } > uint64_t { available_ } * kMaxInflateRatio + 64)
            broken_ = true;
    }
    if (record.method == ZipEntryRecord::kStored && record.compressedSize != record.uncompressedSize)
        broken_ = true;
    if (!supported || dataStart_ < 0)
        broken_ = true;
    directory_->EntryOpened();
}

int64_t ZipEntryReader::LocateData(int64_t& limit) const
{
    constexpr uint32_t kLocalSignature = 0x04034B50;
    limit = directory_->MemberLimit(record_);
    const int64_t header = record_.localHeaderOffset;
    uint8_t local[ZipDirectory::kLocalHeaderSize];
    if (limit < 0 || directory_->ReadAt(local, header, sizeof local) != static_cast<int32_t>(sizeof local)
        || ReadLE32(local) != kLocalSignature || static_cast<int16_t>(ReadLE16(local + 8)) != record_.method
        || ReadLE16(local + 26) != record_.name.size())
        return -1;
    // Without a data descriptor the local header states the sizes itself, and they must agree.
    if ((ReadLE16(local + 6) & ZipEntryRecord::kDataDescriptorFlag) == 0
        && (ReadLE32(local + 18) != record_.compressedSize || ReadLE32(local + 22) != record_.uncompressedSize))
        return -1;
    std::string name(record_.name.size(), '\0');
    if (!name.empty()
        && directory_->ReadAt(name.data(), header + ZipDirectory::kLocalHeaderSize, static_cast<int32_t>(name.size()))
            != static_cast<int32_t>(name.size()))
        return -1;
    if (name != record_.name)
        return -1;
    const int64_t data = header + ZipDirectory::kLocalHeaderSize + ReadLE16(local + 26) + ReadLE16(local + 28);
    return data <= limit ? data : -1;
}

ZipEntryReader::~ZipEntryReader()
{
    directory_->EntryClosed();
}

int32_t ZipEntryReader::Read(uint8_t* buffer, int32_t size)
{
    if (broken_)
        return -1;
    if (size <= 0)
        return 0;
    // A member read to its end, an empty one included, reports its end only once it proved whole.
    if (position_ >= record_.uncompressedSize) {
        if (!VerifyWhole()) {
            broken_ = true;
            return -1;
        }
        return 0;
    }
    size = static_cast<int32_t>(std::min<uint32_t>(static_cast<uint32_t>(size), record_.uncompressedSize - position_));
    const int32_t count
        = record_.method == ZipEntryRecord::kStored ? ReadStored(buffer, size) : ReadDeflated(buffer, size);
    // Nothing before the member's end: its data ended early.
    if (count <= 0 || broken_) {
        broken_ = true;
        return -1;
    }
    if (position_ + static_cast<uint32_t>(count) == record_.uncompressedSize && !VerifyWhole()) {
        broken_ = true;
        return -1;
    }
    position_ += static_cast<uint32_t>(count);
    return count;
}

int32_t ZipEntryReader::ReadStored(uint8_t* buffer, int32_t size)
{
    if (position_ >= available_)
        return 0;
    size = static_cast<int32_t>(std::min<uint32_t>(static_cast<uint32_t>(size), available_ - position_));
    const int32_t got = directory_->ReadAt(buffer, dataStart_ + position_, size);
    if (got > 0)
        Checksum(buffer, position_, static_cast<uint32_t>(got));
    return got;
}

void ZipEntryReader::Checksum(const uint8_t* bytes, uint32_t position, uint32_t count)
{
    if (position > crcExtent_ || position + count <= crcExtent_)
        return;
    const uint32_t skip = crcExtent_ - position;
    crc_ = UpdateCrc32(crc_, bytes + skip, count - skip);
    crcExtent_ = position + count;
}

int32_t ZipEntryReader::ReadDeflated(uint8_t* buffer, int32_t size)
{
    const uint32_t wanted = position_ + static_cast<uint32_t>(size);
    const uint32_t held = std::min(wanted, extent_);
    if (position_ < held && (position_ < cacheStart_ || held > cached_) && !Rewind()) {
        broken_ = true;
        return 0;
    }
    if (position_ < extent_)
        std::memcpy(buffer, cache_.data() + (position_ - cacheStart_), held - position_);
    // Small reads decode a whole step ahead: zlib's fast loop runs only with room for a long
    // match, so decoding a few KiB per call would spend much of it in the slow one.
    if (wanted > extent_)
        DecodeTo(wanted, std::min(record_.uncompressedSize, std::max(wanted, extent_ + kDecodeStep)),
            Delivery { buffer, position_, wanted });
    if (broken_ || position_ >= extent_)
        return 0;
    return static_cast<int32_t>(std::min(wanted, extent_) - position_);
}

bool ZipEntryReader::VerifyWhole()
{
    if (!verified_)
        verified_ = record_.method == ZipEntryRecord::kStored ? VerifyStored() : VerifyDeflated();
    return verified_;
}

bool ZipEntryReader::VerifyStored()
{
    // Reads after a seek forward left a gap in the running checksum: the archive fills it.
    std::array<uint8_t, kCrcBlock> block;
    while (crcExtent_ < record_.uncompressedSize) {
        const uint32_t position = crcExtent_;
        const int32_t fetch = static_cast<int32_t>(std::min<uint32_t>(kCrcBlock, record_.uncompressedSize - position));
        const int32_t got = directory_->ReadAt(block.data(), dataStart_ + position, fetch);
        if (got <= 0)
            return false;
        Checksum(block.data(), position, static_cast<uint32_t>(got));
    }
    return crc_ == record_.crc32;
}

bool ZipEntryReader::VerifyDeflated()
{
    DecodeTo(record_.uncompressedSize, record_.uncompressedSize, Delivery {});
    return !broken_ && extent_ == record_.uncompressedSize && DeflateEndsHere() && crc_ == record_.crc32;
}

bool ZipEntryReader::FillInput()
{
    if (consumed_ >= available_)
        return false;
    const int32_t fetch = static_cast<int32_t>(std::min<uint32_t>(kInputBlock, available_ - consumed_));
    // Kept bytes lie at their own offset, so the input always ends at the bytes consumed.
    if (!keepsInput_)
        inputStart_ = 0;
    const int32_t got = directory_->ReadAt(input_.data() + inputStart_, dataStart_ + consumed_, fetch);
    if (got <= 0)
        return false;
    consumed_ += static_cast<uint32_t>(got);
    inputLength_ = static_cast<uint32_t>(got);
    return true;
}

bool ZipEntryReader::StartInflating(bool whole)
{
    if (started_)
        return true;
    // A member of one decoding step costs little to cache, and callers that check a member before
    // they read it read it twice.
    windowed_ = record_.uncompressedSize >= kWindowedMember;
    keepsInput_ = windowed_ || (whole && record_.uncompressedSize > kDecodeStep);
    const uint32_t input = keepsInput_ ? available_ : std::min<uint32_t>(available_, kInputBlock);
    if (!inflater_ || !inflater_->Restart() || !input_.Init(0, QuellarMemBlock::kExactFirst)
        || !input_.Resize(static_cast<int32_t>(std::max<uint32_t>(input, 1))))
        return false;
    started_ = true;
    return true;
}

bool ZipEntryReader::ReserveCache()
{
    // The cache takes the member's whole size once: it never moves or grows while decoding, and a
    // large one is a mapping of its own whose pages are faulted in only as decoding reaches them.
    if (!cacheReserved_)
        cacheReserved_ = cache_.Init(0, QuellarMemBlock::kExactFirst)
            && cache_.Resize(static_cast<int32_t>(windowed_ ? kWindow : record_.uncompressedSize));
    return cacheReserved_;
}

bool ZipEntryReader::Rewind()
{
    inputStart_ = 0;
    inputLength_ = consumed_;
    extent_ = 0;
    cacheStart_ = 0;
    cached_ = 0;
    crc_ = 0;
    streamEnded_ = false;
    return inflater_->Restart();
}

void ZipEntryReader::DecodeTo(uint32_t needed, uint32_t extent, const Delivery& delivery)
{
    if (!StartInflating(delivery.to == record_.uncompressedSize)) {
        broken_ = true;
        return;
    }
    // Damage beyond the needed bytes fails the read that reaches it: zlib answers the same again.
    bool damaged = false;
    while (extent_ < extent && !streamEnded_ && !damaged) {
        uint32_t target = std::min(extent, extent_ + kDecodeStep);
        // The bytes a read asks for are decoded straight into its buffer and streamed into the
        // cache from there, so each reaches memory once through the processor's cache; with the
        // compressed bytes kept, those of a read to the member's end stay out of the cache.
        const bool direct = extent_ >= delivery.from && extent_ < delivery.to;
        const bool cached = !direct || !keepsInput_ || delivery.to < record_.uncompressedSize;
        if (cached && !ReserveCache()) {
            broken_ = true;
            return;
        }
        if (direct)
            target = std::min(target, delivery.to);
        else if (extent_ < delivery.from)
            target = std::min(target, delivery.from);
        // A full window starts again where decoding stands.
        if (cached && windowed_ && target - cacheStart_ > kWindow)
            cacheStart_ = cached_ = extent_;
        uint8_t* const cacheAt = cached ? cache_.data() + (extent_ - cacheStart_) : nullptr;
        uint8_t* output = direct ? delivery.buffer + (extent_ - delivery.from) : cacheAt;
        if (inputLength_ == 0 && !FillInput())
            break;
        uint32_t used = 0;
        uint32_t produced = 0;
        const RawInflater::Status status = inflater_->Inflate(input_.data() + inputStart_, inputLength_,
            output, target - extent_, used, produced);
        inputStart_ += used;
        inputLength_ -= used;
        crc_ = direct && cached ? StreamCopyWithCrc32(crc_, cacheAt, output, produced)
                                : UpdateCrc32(crc_, output, produced);
        extent_ += produced;
        directory_->CountDecoded(produced);
        if (cached)
            cached_ = extent_;
        if (status == RawInflater::Status::StreamEnd)
            streamEnded_ = true;
        else if (status == RawInflater::Status::DataError)
            damaged = true;
        else if (status == RawInflater::Status::NoProgress && inputLength_ > 0)
            damaged = true;
    }
    // Callers never ask beyond the member's size: data that ends before the needed bytes is
    // cut short.
    if (extent_ < needed)
        broken_ = true;
}

bool ZipEntryReader::DeflateEndsHere()
{
    uint8_t beyond = 0;
    while (!streamEnded_) {
        if (inputLength_ == 0 && !FillInput())
            return false;
        uint32_t used = 0;
        uint32_t produced = 0;
        const RawInflater::Status status
            = inflater_->Inflate(input_.data() + inputStart_, inputLength_, &beyond, 1, used, produced);
        inputStart_ += used;
        inputLength_ -= used;
        if (produced > 0 || status == RawInflater::Status::DataError
            || (status == RawInflater::Status::NoProgress && inputLength_ > 0))
            return false;
        streamEnded_ = status == RawInflater::Status::StreamEnd;
    }
    return true;
}

} // namespace quellar
