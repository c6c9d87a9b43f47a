/*
 * Works on runs of 32-bit pixels with blue in the lowest byte and alpha in the highest: fills,
 * copies, blends, stretches, gradients, mask drawing and alpha filters. The small helpers ahead of
 * the class hold the channel arithmetic, and the methods mostly loop over a count and call them,
 * so a count of zero or less does nothing. The constructor looks for an accelerator once, and that
 * answer picks the blend used by Blend, the linear and bilinear blended stretches and part of
 * DrawMask. Positions and sizes are not checked against the pixels behind the pointers, so callers
 * clip first.
 */
#include "ui/canvas/QuellarLineUtils.h"

#include "kernel/arith/Arithmetic.h"
#include "kernel/control/AcceleratorInterfaces.h"
#include "kernel/geometry/Color.h"
#include "kernel/geometry/PixelBuffer.h"
#include "kernel/services/Create.h"
#include "ui/canvas/PixelMath.h"
#include "ui/interfaces/GlyphInterfaces.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quellar {

namespace {

constexpr uint32_t kColourBits = 0x00FFFFFF;

uint32_t Channel(uint32_t pixel, int shift)
{
    return (pixel >> shift) & 0xFF;
}

uint32_t Alpha(uint32_t pixel)
{
    return pixel >> 24;
}

uint32_t WithAlpha(uint32_t pixel, uint32_t alpha)
{
    return (pixel & kColourBits) | (alpha << 24);
}

// Takes 64 bits so that a product or sum is limited before it is narrowed: 300 becomes 255 and -5
// becomes 0, where a plain cast would wrap them.
uint8_t ClampByte(int64_t v)
{
    return static_cast<uint8_t>(std::clamp<int64_t>(v, 0, 255));
}

// (2G + R + B) / 4.
int32_t Luminance(uint32_t pixel)
{
    // The weights add up to four, so the sum is at most 1020 and the result stays within 0 .. 255.
    return static_cast<int32_t>((2 * Channel(pixel, 8) + Channel(pixel, 16) + Channel(pixel, 0)) >> 2);
}

// Every channel (a * (65536 - f) + b * f) >> 16, f in 0 .. 65536.
uint32_t Lerp16(uint32_t a, uint32_t b, uint32_t f)
{
    // The largest product sum is 255 * 65536, which fits in 32 bits. With f at 0 the result is
    // exactly a, at 65536 exactly b; 0 and 255 at f 32768 give 127, as the fraction is cut off.
    uint32_t result = 0;
    for (int shift = 0; shift < 32; shift += 8)
        result |= ((Channel(a, shift) * (65536 - f) + Channel(b, shift) * f) >> 16) << shift;
    return result;
}

// The source column of output pixel i of a 16.16 stretch.
int64_t StretchPosition(int32_t i, int32_t step)
{
    // Widened before the multiplication, because a 32-bit product would overflow on long rows:
    // column 40000 at step 65536 is already 2621440000.
    return int64_t {i} * step;
}

// Coverage of column i of a mask row: the lowest byte of a 32-bit pixel, the top five bits of
// each 16-bit channel field, or the byte itself.
uint32_t Coverage(const uint8_t* row, int32_t i, int32_t format)
{
    switch (format) {
    case 0:
        return row[4 * i];
    case 1: {
        uint16_t value = 0;
        // Copied bytewise because a mask row need not be aligned for 16-bit reads.
        std::memcpy(&value, row + 2 * i, sizeof value);
        // Moves bits 5 to 10 of the value up to bits 2 to 7 and clears the rest, so coverage comes
        // in steps of four and a value with all bits set gives 252, not 255.
        return (value >> 3) & 0xFC;
    }
    default:
        return row[i];
    }
}

// One alpha byte every `stride` bytes from `alpha`.
struct AlphaLine {
    uint8_t* alpha;
    ptrdiff_t stride;

    uint8_t& operator[](int32_t j) const { return alpha[j * stride]; }
};

// Byte 3 of a pixel is its alpha in little-endian memory, and the next pixel's alpha lies four
// bytes on.
AlphaLine RowAlphas(uint32_t* first)
{
    return {reinterpret_cast<uint8_t*>(first) + 3, 4};
}

// The stride here counts bytes, not pixels, and may be negative for rows stored bottom-up.
AlphaLine ColumnAlphas(uint32_t* first, int32_t stride)
{
    return {reinterpret_cast<uint8_t*>(first) + 3, stride};
}

// Each alpha := max(own, (sum of the alphas j - r .. j + r - 1 + r) >> 2 shift) with r = 2^shift
// (at most 255),
// every sum over the alphas as they were before the pass. The window ring keeps the originals of
// the last 2r positions, so the results can be written behind the read position.
void BlurAlphas(AlphaLine line, int32_t shift, int32_t* window, int32_t capacity, int32_t length)
{
    // A shift above 29 would overflow the window size 2r. Each refusal here and below returns
    // silently with the alphas unchanged.
    if (shift < 0 || shift > 29 || !window)
        return;
    const int32_t r = 1 << shift;
    const int32_t size = 2 * r;
    // A line shorter than the window is left as it is, which also makes the preload below stay
    // inside the line.
    if (length < size || capacity < size)
        return;
    int64_t sum = 0;
    // Loads positions 0 .. r - 2 only, since the first turn of the main loop adds position r - 1
    // itself. Positions before the start count as zero.
    for (int32_t p = 0; p < r - 1; ++p) {
        window[p % size] = line[p];
        sum += line[p];
    }
    // Each turn adds position j + r - 1 and drops j - r - 1, which shares its ring slot, so the
    // old value must be subtracted before the slot is overwritten. With shift 1, alphas 0, 0, 255,
    // 0, 0 become 0, 64, 255, 64, 64: a window sum of 255 gives (255 + 2) >> 2 = 64, and the
    // middle keeps its own 255.
    for (int32_t j = 0; j < length; ++j) {
        const int32_t added = j + r - 1;
        const int32_t slot = added % size;
        if (added - size >= 0)
            sum -= window[slot];
        window[slot] = added < length ? line[added] : 0;
        sum += window[slot];
        // With shift 0 the "mean" is the sum of two alphas: kept to a byte, not wrapped.
        const int64_t mean = (sum + r) >> (2 * shift);
        // Position j is still in the ring with its original value. The divisor is r squared while
        // the window holds 2r alphas, so the two agree only at shift 1; at shift 2, eight alphas
        // of 255 give (2040 + 4) >> 4 = 127, and the maximum keeps a stronger alpha from being
        // lowered.
        line[j] = ClampByte(std::max<int64_t>(window[j % size], mean));
    }
}

// Each alpha := 255 when any alpha j - radius .. j + radius was non-zero before the pass, else 0.
void DilateAlphas(AlphaLine line, int32_t radius, int32_t* window, int32_t capacity, int32_t length)
{
    // The upper limit keeps 2 * radius + 1 within 32 bits. Radius 0 is allowed and turns each
    // non-zero alpha into 255.
    if (radius < 0 || radius > (1 << 29) || !window)
        return;
    const int32_t size = 2 * radius + 1;
    if (length < 2 * radius || capacity < size)
        return;
    int32_t nonZero = 0;
    // Loads positions 0 .. radius - 1; the first turn below brings in position radius.
    for (int32_t p = 0; p < radius && p < length; ++p) {
        window[p % size] = line[p] != 0;
        nonZero += window[p % size];
    }
    // The ring holds a 0 or 1 per position, so nonZero counts the set alphas in reach and results
    // already written to the line are never read back. With radius 1, alphas 0, 9, 0, 0 become
    // 255, 255, 255, 0: the 9 leaves the window when j reaches 3.
    for (int32_t j = 0; j < length; ++j) {
        const int32_t added = j + radius;
        const int32_t slot = added % size;
        if (added - size >= 0)
            nonZero -= window[slot];
        window[slot] = added < length && line[added] != 0;
        nonZero += window[slot];
        line[j] = nonZero > 0 ? 255 : 0;
    }
}

// Band weights of the quartered bilinear copy, in quarters: a weight w of a row that counts k
// quarters is (w * k) >> 1, which is w >> 1 for one quarter, w for a half and (w * 24576) >> 14
// for three quarters.
uint32_t Scaled(uint32_t weight, uint32_t quarters)
{
    return (weight * quarters) >> 1;
}

// dst[i] = BlendWithSourceAlpha(dst[i], src[i]), four opaque destination pixels per step where
// SSE2 is there, others one by one. Bit for bit the scalar blend: the weight 255, which the
// scalar blend takes as "the source exactly", is 256 in the vector formula, and weight 0 gives the
// destination in both.
void BlendBySourceAlphaRow(uint32_t* dst, const uint32_t* src, int32_t count)
{
    int32_t i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i full = _mm_set1_epi16(255);
    const __m128i whole = _mm_set1_epi16(256);
    const __m128i opaque = _mm_set1_epi32(static_cast<int32_t>(0xFF000000u));
    // The alpha of each pixel in all four 16-bit lanes of that pixel.
    auto weights = [&](__m128i pixels) {
        __m128i alpha = _mm_shufflehi_epi16(_mm_shufflelo_epi16(pixels, 0xFF), 0xFF);
        // The comparison yields -1 in lanes equal to 255, so subtracting it turns 255 into 256 and
        // leaves other weights alone.
        return _mm_sub_epi16(alpha, _mm_cmpeq_epi16(alpha, full));
    };
    // Computes (d * (256 - w) + s * w) >> 8 per channel. The sum is at most 255 * 256 = 65280, so
    // it fits an unsigned 16-bit lane; 100 and 200 at weight 128 give 38400 >> 8 = 150.
    auto mix = [&](__m128i d, __m128i s) {
        const __m128i w = weights(s);
        const __m128i mixed = _mm_add_epi16(_mm_mullo_epi16(d, _mm_sub_epi16(whole, w)), _mm_mullo_epi16(s, w));
        return _mm_srli_epi16(mixed, 8);
    };
    for (; i + 4 <= count; i += 4) {
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + i));
        // The vector step ends by forcing alpha to 255, so it applies only when all four
        // destination pixels are opaque; otherwise the whole group takes the scalar blend.
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(d, opaque), opaque)) != 0xFFFF) {
            for (int32_t k = i; k < i + 4; ++k)
                dst[k] = BlendWithSourceAlpha(dst[k], src[k]);
            continue;
        }
        const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
        // Interleaving with zero widens each byte to 16 bits, two pixels per register, to make
        // room for the products.
        const __m128i low = mix(_mm_unpacklo_epi8(d, zero), _mm_unpacklo_epi8(s, zero));
        const __m128i high = mix(_mm_unpackhi_epi8(d, zero), _mm_unpackhi_epi8(s, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_or_si128(_mm_packus_epi16(low, high), opaque));
    }
#endif
    // Finishes the zero to three pixels left over, or the whole row where there is no SSE2.
    for (; i < count; ++i)
        dst[i] = BlendWithSourceAlpha(dst[i], src[i]);
}

#if defined(__SSE2__)
// The stored ramp four pixels per step, one channel per register: pixel i has channel c
// ((b[c] + (count - i) * d[c]) >> 16) & 0xFF, every value within 32 bits. A lane only moves by
// whole steps, so stepping it by four deltas gives the same integers as computing it afresh.
// Answers how many pixels it wrote (none for a ramp shorter than four).
int32_t StoreRampQuads(uint32_t* out, int32_t count, const int32_t* b, const int32_t* d)
{
    if (count < 4)
        return 0;
    // Lane n starts at pixel n, whose factor is count - n, so the values run towards the
    // right-hand base as pixels advance.
    const auto lane = [&](int c) {
        return _mm_setr_epi32(b[c] + count * d[c], b[c] + (count - 1) * d[c], b[c] + (count - 2) * d[c],
            b[c] + (count - 3) * d[c]);
    };
    __m128i blue = lane(0);
    __m128i green = lane(1);
    __m128i red = lane(2);
    __m128i alpha = lane(3);
    // The caller picks 32 bits only when both ends of the ramp lie in 0 .. 2^31 - 1, so count * d
    // fits, and with count at least four so does 4 * d.
    const __m128i blueStep = _mm_set1_epi32(4 * d[0]);
    const __m128i greenStep = _mm_set1_epi32(4 * d[1]);
    const __m128i redStep = _mm_set1_epi32(4 * d[2]);
    const __m128i alphaStep = _mm_set1_epi32(4 * d[3]);
    const __m128i byte0 = _mm_set1_epi32(0x000000FF);
    const __m128i byte1 = _mm_set1_epi32(0x0000FF00);
    const __m128i byte2 = _mm_set1_epi32(0x00FF0000);
    const __m128i byte3 = _mm_set1_epi32(static_cast<int32_t>(0xFF000000));
    int32_t i = 0;
    for (; i + 4 <= count; i += 4) {
        // Each channel's byte sits in bits 16 to 23 of its lane. Shifting down by 16 and up to the
        // channel's place is joined into one move: blue down 16, green down 8, red not at all,
        // alpha up 8.
        const __m128i low = _mm_or_si128(_mm_and_si128(_mm_srli_epi32(blue, 16), byte0),
            _mm_and_si128(_mm_srli_epi32(green, 8), byte1));
        const __m128i high = _mm_or_si128(_mm_and_si128(red, byte2), _mm_and_si128(_mm_slli_epi32(alpha, 8), byte3));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_or_si128(low, high));
        blue = _mm_sub_epi32(blue, blueStep);
        green = _mm_sub_epi32(green, greenStep);
        red = _mm_sub_epi32(red, redStep);
        alpha = _mm_sub_epi32(alpha, alphaStep);
    }
    return i;
}
#endif

// The ramp's pixels from `from` to `to` (exclusive): pixel x has channel c
// ((base[c] + (to - x) * delta[c]) >> 16) & 0xFF, stored or blended by its own alpha.
template<class Value, bool Blend>
void RampPixels(uint32_t* row, int32_t from, int32_t to, const int64_t* base, const int64_t* delta)
{
    // Local copies in the chosen width: 32 bits let the loop run on narrower lanes, 64 bits hold
    // ramps that leave the 32-bit range.
    Value b[4];
    Value d[4];
    for (int c = 0; c < 4; ++c) {
        b[c] = static_cast<Value>(base[c]);
        d[c] = static_cast<Value>(delta[c]);
    }
    uint32_t* out = row + from;
    const int32_t count = to - from;
    int32_t i = 0;
#if defined(__SSE2__)
    if constexpr (std::is_same_v<Value, int32_t> && !Blend)
        i = StoreRampQuads(out, count, b, d);
#endif
    // Continues where the quads stopped, or starts at pixel 0 for blended and 64-bit ramps. Here k
    // is the distance to the right end, so the last pixel has k = 1 and pixel `to` itself is not
    // written.
    for (; i < count; ++i) {
        const Value k = static_cast<Value>(count - i);
        uint32_t colour = 0;
        for (int c = 0; c < 4; ++c)
            colour |= static_cast<uint32_t>(((b[c] + k * d[c]) >> 16) & 0xFF) << (8 * c);
        out[i] = Blend ? BlendWithSourceAlpha(out[i], colour) : colour;
    }
}

} // namespace

QuellarLineUtils::QuellarLineUtils()
    : LineUtilsInterface(ownRefBlock())
    , ClassInfoView(ownRefBlock())
{
    // Only whether the instance can be created matters; the object is not stored in a member.
    // Without services the mode stays off.
    QuellarPtr<> accelerator;
    if (services())
        services()->CreateInstance(accelerator, DisplayAcceleratorInterface::kId, 0);
    destinationAlphaMode_ = accelerator != nullptr;
    // Set on both outcomes, since the field has no initial value and the linear stretches call
    // through it unchecked.
    blendFunction_ = destinationAlphaMode_ ? &BlendArgb : &BlendWithSourceAlpha;
}

// The cast picks the line-utilities base, as the class has several bases and each view may have
// its own address. Other ids go to the class-info answer.
InterfaceView* QuellarLineUtils::QueryInterface(InterfaceId id)
{
    if (id == LineUtilsInterface::kId || id == kAnyInterfaceId)
        return static_cast<LineUtilsInterface*>(this);
    return AnswerClassInfo(id);
}

// Averages 2 x 2 blocks, alpha included, so both rows must hold 2 * count pixels. Fractions are
// dropped: 10, 20, 30 and 41 give 101 >> 2 = 25. Writing at i never overtakes the reads at 2 * i,
// so dst may be the start of either row.
void QuellarLineUtils::HalveRows(uint32_t* dst, const uint32_t* rowB, const uint32_t* rowA, int32_t count)
{
    for (int32_t i = 0; i < count; ++i) {
        uint32_t result = 0;
        for (int shift = 0; shift < 32; shift += 8) {
            const uint32_t sum = Channel(rowA[2 * i], shift) + Channel(rowA[2 * i + 1], shift)
                + Channel(rowB[2 * i], shift) + Channel(rowB[2 * i + 1], shift);
            result |= (sum >> 2) << shift;
        }
        dst[i] = result;
    }
}

ResultCode QuellarLineUtils::ReadMask(uint8_t* mask, int32_t maskStride, int32_t width, int32_t height,
    DeviceBitmapInterface* device)
{
    // The format is tested before the lock, so an unknown one leaves nothing to unlock; its number
    // is returned as it stands and the mask is not touched.
    const int32_t format = device->GetFormat();
    if (format < 0 || format > 2)
        return format;
    const Rect area {0, 0, width, height};
    uint8_t* pixels = nullptr;
    int32_t pitch = 0;
    const ResultCode locked = device->GetPixelAddress(&area, &pixels, &pitch);
    if (locked < 0)
        return locked;
    for (int32_t r = 0; r < height; ++r) {
        const uint8_t* source = pixels + ptrdiff_t {r} * pitch;
        uint8_t* target = mask + ptrdiff_t {r} * maskStride;
        for (int32_t i = 0; i < width; ++i)
            target[i] = static_cast<uint8_t>(Coverage(source, i, format));
    }
    // From a successful lock on, each path reaches this call, and its result is the method's
    // answer.
    return device->UnlockBits();
}

void QuellarLineUtils::DrawMask(const uint8_t* mask, int32_t maskStride, int32_t width, int32_t height,
    ImageSurfaceInterface* surface, int32_t x, int32_t y, const uint32_t* foreground, const uint32_t* background,
    int32_t maskFormat)
{
    const uint32_t f = *foreground;
    const uint32_t b = *background;
    const uint32_t backgroundAlpha = Alpha(b);
    // A row without a scanline is skipped, but x and width are not checked, so the caller keeps
    // them inside the surface.
    for (int32_t r = 0; r < height; ++r) {
        uint32_t* row = surface->GetScanline(y + r);
        if (!row)
            continue;
        uint32_t* dst = row + x;
        const uint8_t* coverage = mask + ptrdiff_t {r} * maskStride;
        for (int32_t i = 0; i < width; ++i) {
            const int32_t m = static_cast<int32_t>(Coverage(coverage, i, maskFormat));
            // An opaque background replaces the destination, mixed with the foreground by
            // coverage. A partly transparent one is mixed the same way and then laid over the
            // destination by coverage again. With background alpha 0 only the foreground is drawn,
            // and in destination-alpha mode its scale is the root of m * 256, which lifts thin
            // coverage: 64 becomes 128.
            if (backgroundAlpha == 255)
                dst[i] = BlendColor(b, f, m);
            else if (backgroundAlpha != 0)
                dst[i] = BlendColor(dst[i], BlendColor(b, f, m), m);
            else if (destinationAlphaMode_)
                dst[i] = BlendArgb(dst[i], ScaleColor(f, IntSqrt(m * 256)));
            else
                dst[i] = BlendColor(dst[i], f, m);
        }
    }
}

// Uses the locked pixels directly as the mask, starting at the rectangle's top left corner, so no
// copy is made. A failed lock returns before anything is drawn.
ResultCode QuellarLineUtils::DrawSurfaceMask(ImageSurfaceInterface* surface, int32_t x, int32_t y,
    DeviceBitmapInterface* device, const Rect* rect, const uint32_t* foreground, const uint32_t* background)
{
    uint8_t* pixels = nullptr;
    int32_t pitch = 0;
    const ResultCode locked = device->GetPixelAddress(rect, &pixels, &pitch);
    if (locked < 0)
        return locked;
    DrawMask(pixels, pitch, rect->right - rect->left, rect->bottom - rect->top, surface, x, y, foreground,
        background, device->GetFormat());
    return device->UnlockBits();
}

void QuellarLineUtils::Colorize(uint32_t* dst, const SkinColor* colourA, const SkinColor* colourB, int32_t count,
    int32_t bias, int32_t gain)
{
    const int32_t a[3] = {colourA->blue, colourA->green, colourA->red};
    const int32_t b[3] = {colourB->blue, colourB->green, colourB->red};
    // Equal colours need no mixing, so bias and gain have no effect in that case.
    const bool flat = std::memcmp(colourA, colourB, sizeof(SkinColor)) == 0;
    for (int32_t i = 0; i < count; ++i) {
        const int32_t luma = Luminance(dst[i]);
        uint32_t result = dst[i] & 0xFF000000;
        if (flat) {
            for (int c = 0; c < 3; ++c)
                result |= uint32_t {ClampByte((luma * a[c]) >> 8)} << (8 * c);
        } else {
            // Here t says how far to lean towards colourB, and both weights already carry the
            // brightness. With luma 200 and t 128 each weight is 100, so channels 100 in colourA
            // and 50 in colourB give (5000 + 10000) >> 8 = 58.
            const int32_t t = ClampByte(bias + ((int64_t {luma} * gain) >> 8));
            const int32_t w1 = (t * luma) >> 8;
            const int32_t w0 = ((256 - t) * luma) >> 8;
            for (int c = 0; c < 3; ++c)
                result |= uint32_t {ClampByte((w1 * b[c] + w0 * a[c]) >> 8)} << (8 * c);
        }
        dst[i] = result;
    }
}

void QuellarLineUtils::Fill(uint32_t* dst, const uint32_t* colour, int32_t count)
{
    // The fill length is passed in bytes, hence the factor of four.
    if (count > 0)
        FillPattern32(dst, count * 4, *colour);
}

// Blends by the colour's own alpha whatever the mode. The colour is read once beforehand, so it
// may lie in the row being written.
void QuellarLineUtils::BlendFill(uint32_t* dst, const uint32_t* colour, int32_t count)
{
    const uint32_t c = *colour;
    for (int32_t i = 0; i < count; ++i)
        dst[i] = BlendWithSourceAlpha(dst[i], c);
}

void QuellarLineUtils::CopyTwice(uint32_t* dst1, uint32_t* dst2, const uint32_t* src, int32_t count)
{
    Copy(dst1, src, count);
    Copy(dst2, src, count);
}

void QuellarLineUtils::Copy(uint32_t* dst, const uint32_t* src, int32_t count)
{
    // A negative count would turn into a huge size in the cast, so it is stopped here.
    if (count > 0)
        MemMove(dst, src, static_cast<size_t>(count) * 4);
}

// The step counts destination pixels, not bytes, so a row can be written down a column; a negative
// step writes upwards.
void QuellarLineUtils::CopyStrided(uint32_t* dst, const uint32_t* src, int32_t count, int32_t step)
{
    for (int32_t i = 0; i < count; ++i)
        dst[ptrdiff_t {i} * step] = src[i];
}

void QuellarLineUtils::BlendPair(uint32_t* out, const uint32_t* src, const uint32_t* background, int32_t count)
{
    for (int32_t i = 0; i < count; ++i)
        out[i] = BlendWithSourceAlpha(background[i], src[i]);
}

// The source pixel is read before either write, so out or copy may be the same row as src.
void QuellarLineUtils::BlendPairKeep(uint32_t* out, uint32_t* copy, const uint32_t* src, const uint32_t* background,
    int32_t count)
{
    for (int32_t i = 0; i < count; ++i) {
        const uint32_t s = src[i];
        copy[i] = s;
        out[i] = BlendWithSourceAlpha(background[i], s);
    }
}

// The mode is tested once for the row. Only the branch without destination alpha can use the
// vector path.
void QuellarLineUtils::Blend(uint32_t* dst, const uint32_t* src, int32_t count)
{
    if (destinationAlphaMode_) {
        for (int32_t i = 0; i < count; ++i)
            dst[i] = BlendArgb(dst[i], src[i]);
    } else {
        BlendBySourceAlphaRow(dst, src, count);
    }
}

void QuellarLineUtils::CopyScaleAlpha(uint32_t* dst, const uint32_t* src, int32_t count, int32_t factor)
{
    CopyScaleAlphaStrided(dst, src, count, factor, 1);
}

// Factor 256 keeps the alpha. Only the low eight bits of the product are kept, unlike ScaleAlpha,
// which clamps: alpha 200 with factor 512 gives 400, stored as 144.
void QuellarLineUtils::CopyScaleAlphaStrided(uint32_t* dst, const uint32_t* src, int32_t count, int32_t factor,
    int32_t step)
{
    for (int32_t i = 0; i < count; ++i) {
        const uint32_t s = src[i];
        const int64_t alpha = (int64_t {Alpha(s)} * factor) >> 8;
        dst[ptrdiff_t {i} * step] = WithAlpha(s, static_cast<uint32_t>(alpha & 0xFF));
    }
}

// The step is source pixels per output pixel in 16.16, always counted from src[0]: 65536 copies
// one to one, and 32768 doubles, taking columns 0, 0, 1, 1.
void QuellarLineUtils::StretchNearest(uint32_t* dst, const uint32_t* src, int32_t count, int32_t step)
{
    for (int32_t i = 0; i < count; ++i)
        dst[i] = src[StretchPosition(i, step) >> 16];
}

void QuellarLineUtils::StretchLinearThrough(uint32_t* dst, const uint32_t* src, int32_t count, int32_t step,
    bool blend)
{
    if (count < 1)
        return;
    // Pixels before the last read columns x and x + 1, so both must be readable. At step 32768
    // output 1 sits at 0.5 and mixes columns 0 and 1 by halves.
    for (int32_t i = 0; i < count - 1; ++i) {
        const int64_t p = StretchPosition(i, step);
        const int64_t x = p >> 16;
        const uint32_t result = Lerp16(src[x], src[x + 1], static_cast<uint32_t>(p & 0xFFFF));
        dst[i] = blend ? blendFunction_(dst[i], result) : result;
    }
    // The last pixel takes the source pixel its position names, so the row never reads beyond it.
    const uint32_t last = src[StretchPosition(count - 1, step) >> 16];
    dst[count - 1] = blend ? blendFunction_(dst[count - 1], last) : last;
}

void QuellarLineUtils::StretchLinear(uint32_t* dst, const uint32_t* src, int32_t count, int32_t step)
{
    StretchLinearThrough(dst, src, count, step, false);
}

void QuellarLineUtils::StretchLinearBlend(uint32_t* dst, const uint32_t* src, int32_t count, int32_t step)
{
    StretchLinearThrough(dst, src, count, step, true);
}

void QuellarLineUtils::StretchBilinearCopy(uint32_t* dst, const uint32_t* row0, const uint32_t* row1, int32_t count,
    int32_t step, int32_t yFraction)
{
    const uint32_t y = static_cast<uint32_t>(yFraction) & 0xFFFF;
    // Near either end of the fraction one row alone is used. Between them the fraction is rounded
    // to a quarter, a half or three quarters, so 0x5000 (0.3125) counts row1 as one quarter and
    // row0 as three.
    if (y < 0x2000) {
        StretchLinear(dst, row0, count, step);
        return;
    }
    if (y >= 0xD000) {
        StretchLinear(dst, row1, count, step);
        return;
    }
    if (count < 1)
        return;
    const uint32_t lower = y < 0x6000 ? 1 : y < 0xA000 ? 2 : 3;
    const uint32_t upper = 4 - lower;
    for (int32_t i = 0; i < count - 1; ++i) {
        const int64_t p = StretchPosition(i, step);
        const int64_t x = p >> 16;
        // The horizontal fraction is cut to 15 bits, so left and fx add up to 32768 and the four
        // scaled weights to 65536, less at most 2 lost when odd weights are halved.
        const uint32_t fx = static_cast<uint32_t>(p >> 1) & 0x7FFF;
        const uint32_t left = 32768 - fx;
        dst[i] = Weigh4(row0[x], Scaled(left, upper), row0[x + 1], Scaled(fx, upper), row1[x], Scaled(left, lower),
            row1[x + 1], Scaled(fx, lower));
    }
    const int64_t x = StretchPosition(count - 1, step) >> 16;
    // The last column takes the exact fraction instead of the rounded quarters.
    dst[count - 1] = Lerp16(row0[x], row1[x], y);
}

// Blends by source alpha in either mode, while the linear and bilinear blended stretches follow
// the mode.
void QuellarLineUtils::StretchNearestBlend(uint32_t* dst, const uint32_t* src, int32_t count, int32_t step)
{
    for (int32_t i = 0; i < count; ++i)
        dst[i] = BlendWithSourceAlpha(dst[i], src[StretchPosition(i, step) >> 16]);
}

void QuellarLineUtils::StretchBilinearBlend(uint32_t* dst, const uint32_t* row0, const uint32_t* row1, int32_t count,
    int32_t step, int32_t yFraction)
{
    const uint32_t y = static_cast<uint32_t>(yFraction) & 0xFFFF;
    const uint32_t fy = y >> 1;
    // Samples go to a small buffer and are blended from there a run at a time, so the blend takes
    // its row path (four pixels a step where SSE2 is there) with the same result as pixel by pixel.
    constexpr int32_t kRun = 256;
    uint32_t samples[kRun];
    for (int32_t start = 0; start < count; start += kRun) {
        const int32_t end = std::min(count, start + kRun);
        // The row's last pixel is left out here and added below in the final run. For count 257
        // the first run fills 256 samples, and the second holds only that last pixel, at index 0.
        for (int32_t i = start; i < std::min(end, count - 1); ++i) {
            const int64_t p = StretchPosition(i, step);
            const int64_t x = p >> 16;
            const uint32_t fx = static_cast<uint32_t>(p >> 1) & 0x7FFF;
            samples[i - start] = Bilinear15(row0[x], row0[x + 1], row1[x], row1[x + 1], fx, fy);
        }
        if (end == count) {
            // The last pixel reads no right neighbour, so the row never reads beyond it.
            const int64_t x = StretchPosition(count - 1, step) >> 16;
            samples[count - 1 - start] = Lerp16(row0[x], row1[x], y);
        }
        Blend(dst + start, samples, end - start);
    }
}

void QuellarLineUtils::Ramp(uint32_t* row, int32_t spanLeft, int32_t clipLeft, int32_t spanRight, int32_t clipRight,
    uint32_t leftColour, uint32_t rightColour, int32_t step, bool blend)
{
    // Clipping narrows only the pixels drawn; colours are still measured from spanRight, so a
    // clipped span shows the same colours as the full one.
    const int32_t from = std::max(clipLeft, spanLeft);
    const int32_t to = std::min(clipRight, spanRight);
    if (spanLeft >= spanRight || from > to)
        return;
    if (leftColour == rightColour) {
        if (blend)
            BlendFill(row + from, &leftColour, to - from);
        else
            Fill(row + from, &leftColour, to - from);
        return;
    }
    // Pixel x takes, per channel, ((right << 16) + (spanRight - x) * d) >> 16. Each pixel is
    // computed on its own rather than by a running sum, so the loop vectorises; 32 bits hold the
    // channel values whenever the step keeps the ramp within its two colours, as a span's own step
    // (65536 / width) does.
    int64_t base[4];
    int64_t delta[4];
    bool narrow = true;
    for (int c = 0; c < 4; ++c) {
        // The base is the value at the right end of the drawn part and far the one at its left
        // end. The ramp is linear, so if both fit in 31 bits all pixels between do. For a channel
        // going from 200 to 100 over ten pixels at step 6553, delta is 655300, pixel 0 gives 199
        // and pixel 9 gives 109.
        const int64_t right = Channel(rightColour, 8 * c);
        delta[c] = (int64_t {Channel(leftColour, 8 * c)} - right) * step;
        base[c] = (right << 16) + int64_t {spanRight - to} * delta[c];
        const int64_t far = base[c] + int64_t {to - from} * delta[c];
        narrow = narrow && std::min(base[c], far) >= 0 && std::max(base[c], far) < (int64_t {1} << 31);
    }
    // The width and the blend flag are settled here once, so the pixel loop carries no test for
    // them.
    if (narrow && !blend) {
        RampPixels<int32_t, false>(row, from, to, base, delta);
    } else if (narrow) {
        RampPixels<int32_t, true>(row, from, to, base, delta);
    } else if (blend) {
        RampPixels<int64_t, true>(row, from, to, base, delta);
    } else {
        RampPixels<int64_t, false>(row, from, to, base, delta);
    }
}

void QuellarLineUtils::GradientSpan(uint32_t* row, int32_t spanLeft, int32_t clipLeft, int32_t spanRight,
    int32_t clipRight, const uint32_t* leftColour, const uint32_t* rightColour, int32_t step)
{
    Ramp(row, spanLeft, clipLeft, spanRight, clipRight, *leftColour, *rightColour, step, false);
}

void QuellarLineUtils::GradientSpanBlend(uint32_t* row, int32_t spanLeft, int32_t clipLeft, int32_t spanRight,
    int32_t clipRight, const uint32_t* leftColour, const uint32_t* rightColour, int32_t step)
{
    Ramp(row, spanLeft, clipLeft, spanRight, clipRight, *leftColour, *rightColour, step, true);
}

// Colour bits stay and the old alpha is ignored. Luma 100 with gain 512 and bias -50 gives 200 -
// 50 = 150.
void QuellarLineUtils::AlphaFromLuma(uint32_t* dst, int32_t bias, int32_t gain, int32_t count)
{
    for (int32_t i = 0; i < count; ++i)
        dst[i] = WithAlpha(dst[i], ClampByte(bias + ((int64_t {Luminance(dst[i])} * gain) >> 8)));
}

// Matching ignores the pixel's alpha: a match becomes fully transparent, the rest fully opaque.
// The key is also changed for the caller, as its top byte is cleared in place.
void QuellarLineUtils::AlphaFromColorKey(uint32_t* dst, uint32_t* key, int32_t count)
{
    *key &= kColourBits;
    uint8_t* alphas = reinterpret_cast<uint8_t*>(dst) + 3;
    for (int32_t i = 0; i < count; ++i)
        alphas[4 * i] = (dst[i] & kColourBits) == *key ? 0 : 255;
}

// Compares all 32 bits, so the same colour with another alpha does not match. Both colours are
// read first, so they may lie in the row itself.
void QuellarLineUtils::ReplaceColor(uint32_t* dst, const uint32_t* from, const uint32_t* to, int32_t count)
{
    const uint32_t match = *from;
    const uint32_t replacement = *to;
    for (int32_t i = 0; i < count; ++i) {
        if (dst[i] == match)
            dst[i] = replacement;
    }
}

void QuellarLineUtils::SetAlpha(uint32_t* dst, int32_t alpha, int32_t count)
{
    const uint32_t value = ClampByte(alpha);
    for (int32_t i = 0; i < count; ++i)
        dst[i] = WithAlpha(dst[i], value);
}

void QuellarLineUtils::BlurAlphaColumn(uint32_t* first, int32_t stride, int32_t shift, int32_t* window,
    int32_t capacity, int32_t length)
{
    BlurAlphas(ColumnAlphas(first, stride), shift, window, capacity, length);
}

void QuellarLineUtils::BlurAlphaRow(uint32_t* first, int32_t shift, int32_t* window, int32_t capacity, int32_t length)
{
    BlurAlphas(RowAlphas(first), shift, window, capacity, length);
}

void QuellarLineUtils::DilateAlphaColumn(uint32_t* first, int32_t stride, int32_t radius, int32_t* window,
    int32_t capacity, int32_t length)
{
    DilateAlphas(ColumnAlphas(first, stride), radius, window, capacity, length);
}

void QuellarLineUtils::DilateAlphaRow(uint32_t* first, int32_t radius, int32_t* window, int32_t capacity,
    int32_t length)
{
    DilateAlphas(RowAlphas(first), radius, window, capacity, length);
}

// Factor 256 keeps the alpha and larger factors saturate: alpha 200 with factor 512 gives 400,
// stored as 255.
void QuellarLineUtils::ScaleAlpha(uint32_t* dst, int32_t factor, int32_t count)
{
    for (int32_t i = 0; i < count; ++i)
        dst[i] = WithAlpha(dst[i], ClampByte((int64_t {Alpha(dst[i])} * factor) >> 8));
}

// Dividing by 256 rather than 255 lowers non-zero channels by one even at full alpha: 255 * 255 >>
// 8 is 254.
void QuellarLineUtils::Premultiply(uint32_t* dst, const uint32_t* src, int32_t count)
{
    for (int32_t i = 0; i < count; ++i) {
        const uint32_t s = src[i];
        const uint32_t alpha = Alpha(s);
        uint32_t result = s & 0xFF000000;
        for (int shift = 0; shift < 24; shift += 8)
            result |= ((Channel(s, shift) * alpha) >> 8) << shift;
        dst[i] = result;
    }
}

void QuellarLineUtils::MakeOpaque(uint32_t* dst, const uint32_t* src, int32_t count)
{
    for (int32_t i = 0; i < count; ++i)
        dst[i] = src[i] | 0xFF000000;
}

// The weight is passed on reversed: weight 0 hands the blend 255 and weight 255 hands it 0.
void QuellarLineUtils::CrossFade(uint32_t* out, const uint32_t* b, const uint32_t* a, int32_t count, int32_t weight)
{
    for (int32_t i = 0; i < count; ++i)
        out[i] = BlendColor(a[i], b[i], 255 - weight);
}

void QuellarLineUtils::TextureSpan(uint32_t* dst, int32_t count, int32_t u, int32_t du, int32_t v, int32_t dv,
    const uint32_t* texels, int32_t texelStride, int32_t reverse)
{
    int64_t uu = u;
    int64_t vv = v;
    for (int32_t k = 0; k < count; ++k) {
        // Coordinates count 1024 to a texel, so u 0 with du 512 reads columns 0, 0, 1, 1. Division
        // rounds towards zero, so a coordinate from -1023 to -1 still lands on texel 0. There is
        // no bounds test, and texelStride counts texels.
        const uint32_t texel = texels[uu / 1024 + (vv / 1024) * texelStride];
        // In reverse the texels are sampled in the same order but stored from the right end, which
        // mirrors the span.
        dst[reverse ? count - 1 - k : k] = texel;
        uu += du;
        vv += dv;
    }
}

} // namespace quellar
