// The text reader over a stream that delivers its bytes in pieces.
//
// Input: [code page] [piece size] [mode] [limits] then the source's bytes.
//   code page   index into kCodePages
//   piece size  most bytes one read delivers (0: as many as asked)
//   mode        0: ReadText(-1, -1); 1: ReadText(minimum, maximum) until nothing comes; 2: ReadChar
//   limits      high nibble - 1 is the minimum, low nibble - 1 the maximum (-1: no limit)

#include "fuzz/FuzzServices.h"
#include "kernel/object/ObjectBase.h"
#include "kernel/services/Create.h"
#include "kernel/services/QuellarServices.h"
#include "kernel/stream/StreamInterfaces.h"
#include "kernel/string/StringConstructorInterface.h"
#include "services/text/TextStreamInterfaces.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

using namespace quellar;

constexpr int32_t kCodePages[] = { 0, 65001, 1200, 1201, 1252, 932, -1 };

class PieceSource final
    : public ObjectBase
    , public ReadStreamInterface {
public:
    PieceSource(const uint8_t* data, size_t size, int32_t piece)
        : ReadStreamInterface(ownRefBlock())
        , data_(data)
        , size_(size)
        , piece_(piece)
    {
    }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        return id == ReadStreamInterface::kId || id == kAnyInterfaceId ? this : nullptr;
    }

    ResultCode Read(void* buffer, int32_t size, int32_t* count) override
    {
        if (count)
            *count = 0;
        if (size < 0)
            return Result::Failed;
        size_t n = std::min(static_cast<size_t>(size), size_ - position_);
        if (piece_ > 0)
            n = std::min(n, static_cast<size_t>(piece_));
        if (n == 0)
            return Result::EndOfData;
        if (buffer)
            std::memcpy(buffer, data_ + position_, n);
        position_ += n;
        if (count)
            *count = static_cast<int32_t>(n);
        return Result::Ok;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t position_ = 0;
    int32_t piece_;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4)
        return 0;
    quellar::fuzzing::EnsureServices();
    const int32_t codePage = kCodePages[data[0] % std::size(kCodePages)];
    const int32_t piece = data[1];
    const int mode = data[2] % 3;
    const int32_t minimum = (data[3] >> 4) - 1;
    const int32_t maximum = (data[3] & 15) - 1;

    QuellarPtr<ReadStreamInterface> source(new PieceSource(data + 4, size - 4, piece));
    auto reader = Create<StreamToStringInterface>();
    auto attach = QueryAs<StreamSourceInterface>(reader);
    if (!attach || attach->SetSource(source.get()) < 0)
        return 0;
    reader->SetCodePage(codePage);
    reader->GetCodePage();

    // Every pass consumes at least one byte, so the source's size bounds the passes.
    const size_t passes = size + 2;
    UStringPtr text;
    switch (mode) {
    case 0:
        reader->ReadText(text, -1, -1);
        break;
    case 1:
        for (size_t i = 0; i < passes && reader->ReadText(text, minimum, maximum); ++i) {
        }
        break;
    default:
        for (size_t i = 0; i < passes && reader->ReadChar() != 0; ++i) {
        }
        break;
    }
    return 0;
}
