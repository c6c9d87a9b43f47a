// A script of operations on a QuellarSourceDocumentCache, checked against a model: the source's
// bytes, the position, the saved position and the outstanding peek. The source is a stretch of a
// fixed pattern made once per process, so an input spends its time in the cache, not in making
// bytes; reads are capped to 64 pages and scripts to 512 operations so that one input stays short.
//
// Input: [page size] [capacity] [source] [length, 2 bytes little-endian] then operations of four
// bytes: [operation] [a] [b] [c], the operation taken modulo 16.
//   page size   high bit set: 2^(low bits % 13), else value x 37 + 1 (no shift)
//   source      bit 0 set: the source reads at positions (QuellarMemoryBuffer), else it only seeks
//               and reads forward; bit 1 set: a listener is attached (power-of-two pages only)

#include "fuzz/FuzzServices.h"
#include "kernel/object/ObjectBase.h"
#include "kernel/services/Create.h"
#include "services/stream/QuellarSourceDocumentCache.h"
#include "services/stream/StreamAdapterInterfaces.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using namespace quellar;

constexpr size_t kHeader = 5;
constexpr size_t kLargestScript = 512;
constexpr int32_t kMostPagesPerRead = 64;

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

// The source's bytes: position i holds a byte that differs from its neighbours, so a page loaded
// from the wrong place shows.
const std::vector<uint8_t>& Pattern()
{
    static const std::vector<uint8_t> pattern = [] {
        std::vector<uint8_t> bytes(1 << 16);
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<uint8_t>((i * 2654435761u) >> 13);
        return bytes;
    }();
    return pattern;
}

// A source that seeks and then reads forward, over memory.
class ForwardSource final
    : public ObjectBase
    , public ReadStreamInterface
    , public SeekableStreamInterface {
public:
    ForwardSource(const uint8_t* data, int64_t size)
        : ReadStreamInterface(ownRefBlock())
        , SeekableStreamInterface(ownRefBlock())
        , data_(data)
        , size_(size)
    {
    }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        if (id == ReadStreamInterface::kId || id == kAnyInterfaceId)
            return static_cast<ReadStreamInterface*>(this);
        if (id == SeekableStreamInterface::kId)
            return static_cast<SeekableStreamInterface*>(this);
        return nullptr;
    }

    ResultCode Read(void* buffer, int32_t size, int32_t* count) override
    {
        const int64_t n = std::min<int64_t>(size, size_ - position_);
        *count = 0;
        if (n <= 0)
            return Result::EndOfData;
        std::memcpy(buffer, data_ + position_, static_cast<size_t>(n));
        position_ += n;
        *count = static_cast<int32_t>(n);
        return Result::Ok;
    }
    int64_t GetSize() override { return size_; }
    ResultCode Seek(int64_t position) override
    {
        if (position < 0 || position > size_)
            return Result::Failed;
        position_ = position;
        return Result::Ok;
    }
    int64_t GetPosition() override { return position_; }

private:
    const uint8_t* data_;
    int64_t size_;
    int64_t position_ = 0;
};

struct Model {
    int64_t length = 0;
    int32_t pageSize = 1;
    int64_t position = 0;
    int64_t saved = 0;
    bool peeking = false;
};

// Checks every page the cache loads against the source. It is told the page shift only when it
// is attached, so it takes the page size from the model: new parameters change it later.
class PageChecker final
    : public ObjectBase
    , public DocumentCacheListener {
public:
    explicit PageChecker(const Model& model)
        : DocumentCacheListener(ownRefBlock())
        , model_(model)
    {
    }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        return id == kAnyInterfaceId ? static_cast<DocumentCacheListener*>(this) : nullptr;
    }
    ResultCode OnPageShift(int32_t shift) override
    {
        Check(shift >= 0 && shift <= 30 && int64_t {1} << shift == model_.pageSize);
        return Result::Ok;
    }
    ResultCode OnListenerOperation3() override { return Result::NotImplemented; }
    ResultCode OnListenerOperation4() override { return Result::NotImplemented; }
    ResultCode OnPageLoaded(const uint8_t* data, int32_t pageIndex) override
    {
        const int64_t start = int64_t {pageIndex} * model_.pageSize;
        Check(start >= 0 && start < model_.length && data);
        Check(data[0] == Pattern()[static_cast<size_t>(start)]);
        return Result::Ok;
    }

private:
    const Model& model_;
};

bool Inside(const Model& model, int64_t position, int32_t n)
{
    return position >= 0 && n >= 0 && position + n <= model.length;
}

void CheckBytes(const uint8_t* got, int64_t from, int32_t count)
{
    Check(count == 0 || std::memcmp(got, Pattern().data() + from, static_cast<size_t>(count)) == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < kHeader)
        return 0;
    quellar::fuzzing::EnsureServices();
    const std::vector<uint8_t>& pattern = Pattern();
    Model model;
    model.pageSize = (data[0] & 0x80) ? 1 << ((data[0] & 0x7F) % 13) : data[0] * 37 + 1;
    const int32_t capacity = data[1] % 12;
    const uint8_t sourceKind = data[2];
    model.length = static_cast<int64_t>(data[3] | (data[4] << 8)) % static_cast<int64_t>(pattern.size() + 1);

    QuellarPtr<SourceDocumentCacheInterface> cache = Create<SourceDocumentCacheInterface>();
    if (!cache)
        return 0;
    QuellarPtr<> source;
    if (sourceKind & 1) {
        QuellarPtr<MemoryBufferInterface> memory = Create<MemoryBufferInterface>();
        if (!memory)
            return 0;
        memory->SetBlock(pattern.data(), static_cast<int32_t>(model.length));
        source = QuellarPtr<>(static_cast<InterfaceView*>(memory.get()));
    } else {
        source = QuellarPtr<>(static_cast<ReadStreamInterface*>(new ForwardSource(pattern.data(), model.length)));
    }
    Check(cache->SetParameters(capacity, model.pageSize, 0, 1) == 0);
    Check(cache->SetSource(source.get()) == 0);
    const bool powerOfTwo = (model.pageSize & (model.pageSize - 1)) == 0;
    if (sourceKind & 2) {
        const QuellarPtr<PageChecker> checker(new PageChecker(model));
        Check((cache->SetListener(checker.get()) == 0) == powerOfTwo);
    }
    QuellarPtr<StreamInfoInterface> info = QueryAs<StreamInfoInterface>(cache);
    QuellarPtr<SeekableStreamInterface> seeker = QueryAs<SeekableStreamInterface>(cache);
    Check(info && seeker && seeker->GetSize() == model.length);

    std::vector<uint8_t> out;
    const size_t end = std::min(size, kHeader + 4 * kLargestScript);
    for (size_t at = kHeader; at + 4 <= end; at += 4) {
        const uint8_t a = data[at + 1];
        const uint16_t bc = static_cast<uint16_t>(data[at + 2] | (data[at + 3] << 8));
        // Positions from a little before the start to a little past the end.
        const int64_t position = static_cast<int64_t>(bc) % (model.length + 9) - 4;
        const auto n = static_cast<int32_t>(
            (int32_t {a} << 4 | (data[at + 3] >> 4)) % std::min<int64_t>(model.length + 9, int64_t {kMostPagesPerRead} * model.pageSize));
        out.assign(static_cast<size_t>(n), 0);
        switch (data[at] % 16) {
        case 0: {
            const ResultCode result = cache->ReadAt(out.data(), n, position);
            Check((result == 0) == Inside(model, position, n));
            if (result == 0)
                CheckBytes(out.data(), position, n);
            break;
        }
        case 1: {
            int32_t count = -1;
            Check(cache->Read(out.data(), n, &count) == 0);
            Check(count == std::min<int64_t>(n, model.length - model.position));
            CheckBytes(out.data(), model.position, count);
            model.position += count;
            break;
        }
        case 2: {
            const ResultCode result = seeker->Seek(position);
            Check((result == 0) == (position >= 0 && position <= model.length));
            if (result == 0)
                model.position = position;
            break;
        }
        case 3: {
            int32_t count = -1;
            uint8_t* pointer = nullptr;
            const int32_t alignMask = (1 << (a % 6)) - 1;
            const ResultCode result = info->Peek(n, &count, &pointer, alignMask);
            if (model.peeking) {
                Check(result == Result::Failed);
                break;
            }
            Check(result == 0 && count == std::min<int64_t>(n, model.length - model.position));
            Check((reinterpret_cast<uintptr_t>(pointer) & static_cast<uint32_t>(alignMask)) == 0);
            CheckBytes(pointer, model.position, count);
            model.peeking = true;
            break;
        }
        case 4:
            Check(info->ReleasePeek() == 0);
            model.peeking = false;
            break;
        case 5: {
            const int32_t back = n;
            const ResultCode result = cache->SeekBack(back);
            Check((result == 0) == (model.position >= back));
            if (result == 0)
                model.position -= back;
            break;
        }
        case 6:
            Check(cache->SavePosition() == 0);
            model.saved = model.position;
            break;
        case 7: {
            const int64_t distance = model.position - model.saved;
            Check(cache->BytesSinceSaved() == (distance < 0 || distance > 0x7FFFFFFF ? -1 : distance));
            break;
        }
        case 8:
            Check(cache->GetPosition() == model.position && info->GetPosition64() == model.position
                && seeker->GetPosition() == model.position);
            Check(info->GetAvailable() == model.length - model.position);
            Check(info->IsEnd(n) == (model.position + n >= model.length ? 1 : 0));
            break;
        case 9:
            Check((cache->SetReadHint(position, n) == 0) == Inside(model, position, n));
            break;
        case 10: {
            const int32_t cached = cache->GetCachedBytes();
            Check(cached >= 0 && cached % model.pageSize == 0);
            break;
        }
        case 11: {
            // New parameters, taken by the cache at the reset that follows them (or by the next
            // one, when the script asks for none).
            const int32_t pageSize = (a & 0x80) ? 1 << ((a & 0x7F) % 13) : a * 37 + 1;
            const int32_t pages = data[at + 2] % 12;
            const int32_t alignment = data[at + 3] % 31;
            Check(cache->SetParameters(pages, pageSize, 0, alignment) == 0);
            int32_t got[4] = {-1, -1, -1, -1};
            cache->GetParameters(&got[0], &got[1], &got[2], &got[3]);
            Check(got[0] == pages && got[1] == pageSize && got[2] == 0 && got[3] == alignment);
            model.pageSize = pageSize;
            if (data[at + 3] & 0x80)
                Check(cache->ResetCache() == 0);
            break;
        }
        case 12:
            Check(cache->ResetCache() == 0);
            break;
        case 13: {
            int32_t skipped = -1;
            Check(info->Skip(n, &skipped) == 0 && skipped == std::min<int64_t>(n, model.length - model.position));
            model.position += skipped;
            break;
        }
        case 14: {
            QuellarPtr<> origin;
            if (const QuellarPtr<StreamOriginInterface> origins = QueryAs<StreamOriginInterface>(cache))
                origins->GetOrigin(origin);
            // A source that tells no kind of its own is a stored one.
            Check((sourceKind & 1) || info->GetKind() == StreamInfoInterface::kKindStored);
            break;
        }
        default:
            Check(cache->SetParameters(-1, model.pageSize, 0, 0) == Result::InvalidArgument);
            Check(cache->SetParameters(0, 0, 0, 0) == Result::InvalidArgument);
            Check(cache->SetParameters(0, 1, 0, 31) == Result::InvalidArgument);
            break;
        }
    }
    return 0;
}
