#include "services/zip/ZipEntryReader.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace quellar {

namespace {

// Decoding grows the cache by at most this much at a time, so its size follows the bytes really
// decoded, not the size the directory promises.
constexpr uint32_t kDecodeStep = 64 * 1024;

} // namespace

ZipEntryReader::ZipEntryReader(QuellarPtr<ZipDirectory> directory, const ZipEntryRecord& record)
    : directory_(std::move(directory))
    , record_(record)
{
    const bool supported = (record.method == ZipEntryRecord::kStored || record.method == ZipEntryRecord::kDeflated)
        && (record.flags & ZipEntryRecord::kEncryptedFlag) == 0;
    uint8_t lengths[4];
    if (supported && directory_->ReadAt(lengths, int64_t { record.localHeaderOffset } + 26, 4) == 4) {
        dataStart_ = int64_t { record.localHeaderOffset } + ZipDirectory::kLocalHeaderSize + ReadLE16(lengths)
            + ReadLE16(lengths + 2);
        const int64_t present = std::max<int64_t>(directory_->archiveSize() - dataStart_, 0);
        available_ = static_cast<uint32_t>(std::min<int64_t>(record.compressedSize, present));
    }
    if (record.method == ZipEntryRecord::kDeflated) {
        inflater_.reset(new (std::nothrow) RawInflater);
        if (uint64_t { record.uncompressedSize } > uint64_t { available_ } * kMaxInflateRatio + 64)
            broken_ = true;
    }
    if (!supported || (dataStart_ < 0 && record.uncompressedSize > 0))
        broken_ = true;
    directory_->EntryOpened();
}

ZipEntryReader::~ZipEntryReader()
{
    directory_->EntryClosed();
}

int32_t ZipEntryReader::Read(uint8_t* buffer, int32_t size)
{
    if (broken_)
        return -1;
    if (size <= 0 || position_ >= record_.uncompressedSize)
        return 0;
    size = static_cast<int32_t>(std::min<uint32_t>(static_cast<uint32_t>(size), record_.uncompressedSize - position_));
    const int32_t count
        = record_.method == ZipEntryRecord::kStored ? ReadStored(buffer, size) : ReadDeflated(buffer, size);
    // Nothing before the member's end: its data ended early.
    if (count <= 0 || broken_) {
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
    return directory_->ReadAt(buffer, dataStart_ + position_, size);
}

int32_t ZipEntryReader::ReadDeflated(uint8_t* buffer, int32_t size)
{
    const uint32_t wanted = position_ + static_cast<uint32_t>(size);
    if (wanted > extent_)
        DecodeTo(wanted);
    if (broken_ || position_ >= extent_)
        return 0;
    const uint32_t count = std::min(wanted, extent_) - position_;
    std::memcpy(buffer, cache_.data() + position_, count);
    return static_cast<int32_t>(count);
}

bool ZipEntryReader::FillInput()
{
    if (consumed_ >= available_)
        return false;
    const int32_t fetch = static_cast<int32_t>(std::min<uint32_t>(kInputBlock, available_ - consumed_));
    const int32_t got = directory_->ReadAt(input_.data(), dataStart_ + consumed_, fetch);
    if (got <= 0)
        return false;
    consumed_ += static_cast<uint32_t>(got);
    inputStart_ = 0;
    inputLength_ = static_cast<uint32_t>(got);
    return true;
}

void ZipEntryReader::DecodeTo(uint32_t extent)
{
    if (!inflater_) {
        broken_ = true;
        return;
    }
    if (!started_) {
        if (!inflater_->Restart() || !cache_.Init(0, QuellarMemBlock::kExactFirst)) {
            broken_ = true;
            return;
        }
        started_ = true;
    }
    while (extent_ < extent && !streamEnded_ && !broken_) {
        const uint32_t target = std::min(extent, extent_ + kDecodeStep);
        if (!cache_.Resize(static_cast<int32_t>(target))) {
            broken_ = true;
            break;
        }
        if (inputLength_ == 0 && !FillInput())
            break;
        uint32_t used = 0;
        uint32_t produced = 0;
        const RawInflater::Status status = inflater_->Inflate(input_.data() + inputStart_, inputLength_,
            cache_.data() + extent_, target - extent_, used, produced);
        inputStart_ += used;
        inputLength_ -= used;
        extent_ += produced;
        if (status == RawInflater::Status::StreamEnd)
            streamEnded_ = true;
        else if (status == RawInflater::Status::DataError)
            broken_ = true;
        else if (status == RawInflater::Status::NoProgress && inputLength_ > 0)
            broken_ = true;
    }
    cache_.Resize(static_cast<int32_t>(extent_));
    if (extent_ == record_.uncompressedSize)
        CheckCrc();
}

void ZipEntryReader::CheckCrc()
{
    if (RawInflater::Crc32(0, cache_.data(), extent_) != record_.crc32)
        broken_ = true;
}

} // namespace quellar
