// The media-type constructors that take format blocks as bytes, as a splitter calls them with the
// blocks of a stream header. The block goes in a heap copy of exactly the size it declares (the
// constructors' contract: a wave format holds 18 + cbSize bytes, a bitmap header biSize), so any
// read past it is seen; a block declaring more than the input holds is refused as a caller would.
// Whatever type comes out goes through every reader of format blocks.
//
// Input: [constructor] [sample size, 4 bytes] then
//   0  NewAudioType       [subtype flag] [subtype, 16 bytes] wave format
//   1  NewVideoType       [video format record, 64 bytes] bitmap header, or none when empty
//   2  NewVideoType       bitmap header, with no video format record
//   3  NewVideoTypeFromHeader  [aspect x, 4 bytes] [aspect y, 4 bytes] bitmap header
//   4  NewTextType        [subtype flag] [subtype, 16 bytes]
// A subtype flag with bit 0 clear passes no subtype.

#include "fuzz/media/MediaTypeChecks.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

using namespace quellar;

namespace {

// The input's bytes read front to back; past the end every read gives zeros.
class Reader {
public:
    explicit Reader(std::span<const uint8_t> bytes)
        : bytes_(bytes)
    {
    }

    std::span<const uint8_t> Take(size_t n)
    {
        const size_t count = std::min(n, bytes_.size());
        const std::span<const uint8_t> taken = bytes_.first(count);
        bytes_ = bytes_.subspan(count);
        return taken;
    }
    uint32_t U32()
    {
        uint8_t field[4] = {};
        const std::span<const uint8_t> taken = Take(4);
        std::copy(taken.begin(), taken.end(), field);
        return LE::U32(field);
    }
    int32_t I32() { return static_cast<int32_t>(U32()); }
    uint8_t Byte()
    {
        const std::span<const uint8_t> taken = Take(1);
        return taken.empty() ? 0 : taken[0];
    }
    std::span<const uint8_t> Rest() { return Take(bytes_.size()); }

private:
    std::span<const uint8_t> bytes_;
};

// A copy of the block's first `declared` bytes, empty when the input holds fewer.
std::vector<uint8_t> DeclaredBlock(std::span<const uint8_t> block, uint64_t declared)
{
    if (declared > block.size())
        return {};
    return std::vector<uint8_t>(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(declared));
}

// A bitmap header holds biSize bytes, and at least biSize itself.
std::vector<uint8_t> BitmapHeader(std::span<const uint8_t> block)
{
    if (block.size() < 4)
        return {};
    return DeclaredBlock(block, std::max<uint64_t>(4, LE::U32(block.data() + Bih::Size)));
}

VideoFormatRecord FormatRecord(Reader& input)
{
    VideoFormatRecord format {};
    format.width = input.I32();
    format.height = input.I32();
    format.stride = input.I32();
    format.bitCount = input.I32();
    format.compression = input.U32();
    format.imageSize = input.I32();
    format.planeSize = input.I32();
    format.aspectX = input.I32();
    format.aspectY = input.I32();
    format.orientation = input.I32();
    const uint32_t low = input.U32();
    format.avgTimePerFrame = static_cast<int64_t>(low | (uint64_t {input.U32()} << 32));
    format.sourceRect = Rect {input.I32(), input.I32(), input.I32(), input.I32()};
    return format;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    quellar::fuzzing::EnsureServices();
    static const QuellarPtr<DSTypeConstructorInterface> types = Create<DSTypeConstructorInterface>();
    if (!types)
        __builtin_trap();
    Reader input(std::span(data, size));
    const uint8_t constructor = input.Byte();
    const uint32_t sampleSize = input.U32();
    QuellarPtr<MediaTypeInterface> type;
    switch (constructor % 5) {
    case 0:
    case 4: {
        const bool withSubtype = input.Byte() & 1;
        const std::span<const uint8_t> guid = input.Take(16);
        const Guid subtype = guid.size() == 16 ? LE::GuidAt(guid.data()) : Guid {};
        if (constructor % 5 == 4) {
            types->NewTextType(type, withSubtype ? &subtype : nullptr, sampleSize);
            break;
        }
        const std::span<const uint8_t> block = input.Rest();
        const std::vector<uint8_t> wave
            = block.size() < Wfx::kSize ? std::vector<uint8_t>() : DeclaredBlock(block, Wfx::kSize + LE::U16(block.data() + Wfx::CbSize));
        if (!wave.empty())
            types->NewAudioType(type, sampleSize, wave.data(), withSubtype ? &subtype : nullptr);
        break;
    }
    case 1: {
        const VideoFormatRecord format = FormatRecord(input);
        const std::vector<uint8_t> header = BitmapHeader(input.Rest());
        types->NewVideoType(type, sampleSize, header.empty() ? nullptr : header.data(), &format);
        break;
    }
    case 2: {
        const std::vector<uint8_t> header = BitmapHeader(input.Rest());
        if (!header.empty())
            types->NewVideoType(type, sampleSize, header.data(), nullptr);
        break;
    }
    default: {
        const int32_t aspectX = input.I32();
        const int32_t aspectY = input.I32();
        const std::vector<uint8_t> header = BitmapHeader(input.Rest());
        if (!header.empty())
            types->NewVideoTypeFromHeader(type, sampleSize, header.data(), aspectX, aspectY);
        break;
    }
    }
    if (type)
        quellar::fuzzing::ExerciseMediaType(type.get());
    return 0;
}
