// Reads through a QuellarSourceDocumentCache over a source of any size, with page sizes and
// capacities from the input, and checks every byte against the source.
//
// Input: [page size] [capacity] [operations] [seed] then the source's bytes.
//   page size   high bit set: 2^(low bits % 13), else value x 37 + 1 (no shift)
//   seed        bit 0 set: the source reads at positions (QuellarMemoryBuffer), else it only seeks

#include "kernel/object/ObjectBase.h"
#include "fuzz/FuzzServices.h"
#include "kernel/services/Create.h"
#include "services/stream/QuellarSourceDocumentCache.h"
#include "services/stream/StreamAdapterInterfaces.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

namespace {

using namespace quellar;

void Check(bool condition)
{
    if (!condition)
        std::abort();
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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4)
        return 0;
    quellar::fuzzing::EnsureServices();
    const int32_t pageSize = (data[0] & 0x80) ? 1 << ((data[0] & 0x7F) % 13) : data[0] * 37 + 1;
    const int32_t capacity = data[1] % 12;
    const int32_t operations = data[2];
    std::mt19937 random(data[3]);
    const uint8_t* bytes = data + 4;
    const auto length = static_cast<int64_t>(size - 4);

    QuellarPtr<SourceDocumentCacheInterface> cache = Create<SourceDocumentCacheInterface>();
    if (!cache)
        return 0;
    QuellarPtr<> source;
    if (data[3] & 1) {
        QuellarPtr<MemoryBufferInterface> memory = Create<MemoryBufferInterface>();
        if (!memory)
            return 0;
        memory->SetBlock(bytes, static_cast<int32_t>(length));
        source = QuellarPtr<>(static_cast<InterfaceView*>(memory.get()));
    } else {
        source = QuellarPtr<>(static_cast<ReadStreamInterface*>(new ForwardSource(bytes, length)));
    }
    Check(cache->SetParameters(capacity, pageSize, 0, 1) == 0);
    Check(cache->SetSource(source.get()) == 0);
    QuellarPtr<StreamInfoInterface> info = QueryAs<StreamInfoInterface>(cache);
    QuellarPtr<SeekableStreamInterface> seeker = QueryAs<SeekableStreamInterface>(cache);
    Check(info && seeker && seeker->GetSize() == length);

    std::vector<uint8_t> out;
    for (int32_t i = 0; i < operations; ++i) {
        const auto position = static_cast<int64_t>(random() % static_cast<uint64_t>(length + 8)) - 4;
        const auto n = static_cast<int32_t>(random() % static_cast<uint32_t>(std::min<int64_t>(length + 8, 5'000)));
        out.assign(static_cast<size_t>(n), 0);
        switch (random() % 4) {
        case 0: {
            const ResultCode result = cache->ReadAt(out.data(), n, position);
            const bool inside = position >= 0 && position + n <= length;
            Check((result == 0) == inside);
            if (inside)
                Check(n == 0 || std::memcmp(out.data(), bytes + position, static_cast<size_t>(n)) == 0);
            break;
        }
        case 1: {
            const int64_t from = seeker->GetPosition();
            int32_t count = -1;
            Check(cache->Read(out.data(), n, &count) == 0);
            Check(count == std::min<int64_t>(n, length - from));
            Check(count == 0 || std::memcmp(out.data(), bytes + from, static_cast<size_t>(count)) == 0);
            break;
        }
        case 2:
            Check((seeker->Seek(position) == 0) == (position >= 0 && position <= length));
            break;
        default: {
            const int64_t from = seeker->GetPosition();
            int32_t count = -1;
            uint8_t* pointer = nullptr;
            const int32_t alignMask = (1 << (random() % 6)) - 1;
            Check(info->Peek(n, &count, &pointer, alignMask) == 0);
            Check((reinterpret_cast<uintptr_t>(pointer) & static_cast<uint32_t>(alignMask)) == 0);
            Check(count == 0 || std::memcmp(pointer, bytes + from, static_cast<size_t>(count)) == 0);
            Check(seeker->GetPosition() == from);
            info->ReleasePeek();
            break;
        }
        }
    }
    return 0;
}
