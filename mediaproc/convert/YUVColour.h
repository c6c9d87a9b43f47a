#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace quellar {

// The table form of the studio-range YUV to RGB arithmetic shared by the YUV-to-RGB members and
// the scale-and-convert members. The chroma factors are BT.601's divided by the luma gain, which
// the clip tables apply together with the black level.

// Expands a studio-range value (16 .. 235) to 0 .. 255; x may lie outside 0 .. 255.
constexpr int32_t ExpandStudioRange(int32_t x)
{
    const int32_t v = (298 * (x - 16) + 128) >> 8;
    return v < 0 ? 0 : (v > 255 ? 255 : v);
}

// Entries 0 .. 767: the 5-bit ramp of x = i - 256; entries 768 .. 1535: the 6-bit ramp of x = i - 1024.
constexpr int32_t kClipTable16Size = 1536;
constexpr int32_t kClipTable16Centre = 256;
constexpr int32_t kClipTable16SixBit = 768;
// Entry i: the 8-bit value of x = i - 220, for x from -220 to 473.
constexpr int32_t kClipTable32Size = 694;
constexpr int32_t kClipTable32Centre = 220;

inline constexpr std::array<uint8_t, kClipTable16Size> YUVClipTable16 = [] {
    std::array<uint8_t, kClipTable16Size> table {};
    for (int32_t i = 0; i < kClipTable16SixBit; ++i)
        table[i] = static_cast<uint8_t>(ExpandStudioRange(i - kClipTable16Centre) >> 3);
    for (int32_t i = kClipTable16SixBit; i < kClipTable16Size; ++i)
        table[i] = static_cast<uint8_t>(ExpandStudioRange(i - kClipTable16SixBit - kClipTable16Centre) >> 2);
    return table;
}();

inline constexpr std::array<uint8_t, kClipTable32Size> YUVClipTable32 = [] {
    std::array<uint8_t, kClipTable32Size> table {};
    for (int32_t i = 0; i < kClipTable32Size; ++i)
        table[i] = static_cast<uint8_t>(ExpandStudioRange(i - kClipTable32Centre));
    return table;
}();

// The three chroma terms of one 2x2 block, in 1/128 units of luma.
struct ChromaTerms {
    int32_t red;
    int32_t green;
    int32_t blue;

    static ChromaTerms Of(int32_t u, int32_t v)
    {
        const int32_t du = u - 128;
        const int32_t dv = v - 128;
        return {176 * dv, -44 * du - 88 * dv, 220 * du};
    }
};

// The clip tables spread into one ramp per channel, each entry already in its place in the pixel,
// so that a pixel is three look-ups and two ORs. Entry i of a ramp is the table's entry i.
template<class Word, size_t Size>
struct ChannelRamps {
    std::array<Word, Size> blue;
    std::array<Word, Size> green;
    std::array<Word, Size> red;
};

inline constexpr ChannelRamps<uint16_t, kClipTable16SixBit> YUVRampsRGB555 = [] {
    ChannelRamps<uint16_t, kClipTable16SixBit> ramps {};
    for (int32_t i = 0; i < kClipTable16SixBit; ++i) {
        ramps.blue[i] = YUVClipTable16[i];
        ramps.green[i] = static_cast<uint16_t>(YUVClipTable16[i] << 5);
        ramps.red[i] = static_cast<uint16_t>(YUVClipTable16[i] << 10);
    }
    return ramps;
}();

inline constexpr ChannelRamps<uint16_t, kClipTable16SixBit> YUVRampsRGB565 = [] {
    ChannelRamps<uint16_t, kClipTable16SixBit> ramps {};
    for (int32_t i = 0; i < kClipTable16SixBit; ++i) {
        ramps.blue[i] = YUVClipTable16[i];
        ramps.green[i] = static_cast<uint16_t>(YUVClipTable16[kClipTable16SixBit + i] << 5);
        ramps.red[i] = static_cast<uint16_t>(YUVClipTable16[i] << 11);
    }
    return ramps;
}();

inline constexpr ChannelRamps<uint32_t, kClipTable32Size> YUVRampsRGB32 = [] {
    ChannelRamps<uint32_t, kClipTable32Size> ramps {};
    for (int32_t i = 0; i < kClipTable32Size; ++i) {
        ramps.blue[i] = YUVClipTable32[i];
        ramps.green[i] = uint32_t(YUVClipTable32[i]) << 8;
        ramps.red[i] = uint32_t(YUVClipTable32[i]) << 16;
    }
    return ramps;
}();

// Because 128 * Y is a whole multiple of 128, floor((128 * Y + term) / 128) is Y + floor(term / 128):
// each chroma term becomes a ramp offset once per 2x2 block, and a pixel is three look-ups at its
// luma. The 16-bit formats round down, the 32-bit one to nearest.
template<class Word, size_t Size, int32_t Centre, int32_t Rounding>
struct YUVPixel {
    using Ramps = ChannelRamps<Word, Size>;
    const Word* blue;
    const Word* green;
    const Word* red;

    YUVPixel(int32_t u, int32_t v, const void* ramps)
    {
        const auto& r = *static_cast<const Ramps*>(ramps);
        const ChromaTerms c = ChromaTerms::Of(u, v);
        blue = r.blue.data() + Centre + ((c.blue + Rounding) >> 7);
        green = r.green.data() + Centre + ((c.green + Rounding) >> 7);
        red = r.red.data() + Centre + ((c.red + Rounding) >> 7);
    }
    uint32_t operator()(int32_t y) const { return blue[y] | green[y] | red[y]; }
};

using YUVPixel16 = YUVPixel<uint16_t, kClipTable16SixBit, kClipTable16Centre, 0>;
using YUVPixel32 = YUVPixel<uint32_t, kClipTable32Size, kClipTable32Centre, 64>;

// A row pair: two consecutive luma rows sharing one chroma row. A straight routine writes row 0 at
// destination and row 1 at destination + stride; a turned routine writes column c of both rows,
// side by side (row 0 first), at destination - c * stride. `ramps` are the ramps of the routine's
// pixel format.
using YUVRowPairRoutine = void (*)(const uint8_t* luma0, const uint8_t* luma1, const uint8_t* u, const uint8_t* v,
    uint8_t* destination, int32_t stride, int32_t width, const void* ramps);

void YUVRowPairToRGB555(const uint8_t* luma0, const uint8_t* luma1, const uint8_t* u, const uint8_t* v,
    uint8_t* destination, int32_t stride, int32_t width, const void* ramps);
void YUVRowPairToRGB555Rotated(const uint8_t* luma0, const uint8_t* luma1, const uint8_t* u, const uint8_t* v,
    uint8_t* destination, int32_t stride, int32_t width, const void* ramps);
void YUVRowPairToRGB565(const uint8_t* luma0, const uint8_t* luma1, const uint8_t* u, const uint8_t* v,
    uint8_t* destination, int32_t stride, int32_t width, const void* ramps);
void YUVRowPairToRGB565Rotated(const uint8_t* luma0, const uint8_t* luma1, const uint8_t* u, const uint8_t* v,
    uint8_t* destination, int32_t stride, int32_t width, const void* ramps);
void YUVRowPairToRGB32(const uint8_t* luma0, const uint8_t* luma1, const uint8_t* u, const uint8_t* v,
    uint8_t* destination, int32_t stride, int32_t width, const void* ramps);
void YUVRowPairToRGB32Rotated(const uint8_t* luma0, const uint8_t* luma1, const uint8_t* u, const uint8_t* v,
    uint8_t* destination, int32_t stride, int32_t width, const void* ramps);

// One row: `width` pixels written side by side at destination, pixel c from luma[c] and the
// chroma pair u[c / 2], v[c / 2]. The Tables forms follow the ramps above and are the reference;
// the plain names are the fastest form the build has (SSE2 on x86_64), equal to them bit for bit.
using YUVLineRoutine = void (*)(const uint8_t* luma, const uint8_t* u, const uint8_t* v, uint8_t* destination,
    int32_t width);

void YUVLineToRGB565Tables(const uint8_t* luma, const uint8_t* u, const uint8_t* v, uint8_t* destination, int32_t width);
void YUVLineToRGB32Tables(const uint8_t* luma, const uint8_t* u, const uint8_t* v, uint8_t* destination, int32_t width);
void YUVLineToRGB565(const uint8_t* luma, const uint8_t* u, const uint8_t* v, uint8_t* destination, int32_t width);
void YUVLineToRGB32(const uint8_t* luma, const uint8_t* u, const uint8_t* v, uint8_t* destination, int32_t width);

} // namespace quellar
