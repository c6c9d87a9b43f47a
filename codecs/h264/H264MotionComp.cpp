#include "codecs/h264/H264MotionComp.h"

#include "codecs/h264/H264Transform.h"

#include <cstring>

namespace quellar {

namespace {

constexpr int32_t kPitch = kH264WorkPitch;

inline int32_t SixTap(int32_t e, int32_t f, int32_t g, int32_t h, int32_t i, int32_t j)
{
    return e - 5 * f + 20 * g + 20 * h - 5 * i + j;
}

// Sample access for one unit: G at (x, y) relative to the unit's top-left sample.
struct LumaSource {
    const uint8_t* base;
    int32_t pitch;

    int32_t At(int x, int y) const { return base[y * pitch + x]; }

    int32_t HorizontalSum(int x, int y) const
    {
        return SixTap(At(x - 2, y), At(x - 1, y), At(x, y), At(x + 1, y), At(x + 2, y), At(x + 3, y));
    }

    int32_t VerticalSum(int x, int y) const
    {
        return SixTap(At(x, y - 2), At(x, y - 1), At(x, y), At(x, y + 1), At(x, y + 2), At(x, y + 3));
    }

    // b and h: the half samples right of and below G.
    int32_t B(int x, int y) const { return H264Clip255((HorizontalSum(x, y) + 16) >> 5); }
    int32_t H(int x, int y) const { return H264Clip255((VerticalSum(x, y) + 16) >> 5); }

    // j from the horizontal first-stage sums, which fit in 16 bits.
    int32_t J(int x, int y) const
    {
        int16_t sums[6];
        for (int k = 0; k < 6; ++k)
            sums[k] = static_cast<int16_t>(HorizontalSum(x, y + k - 2));
        return H264Clip255((SixTap(sums[0], sums[1], sums[2], sums[3], sums[4], sums[5]) + 512) >> 10);
    }
};

inline int32_t Average(int32_t a, int32_t b)
{
    return (a + b + 1) >> 1;
}

// The prediction at quarter position `position` (xFrac + 4 yFrac) for the sample at (x, y).
int32_t PredictSample(const LumaSource& s, int position, int x, int y)
{
    switch (position) {
    case 0: return s.At(x, y);
    case 1: return Average(s.At(x, y), s.B(x, y));
    case 2: return s.B(x, y);
    case 3: return Average(s.At(x + 1, y), s.B(x, y));
    case 4: return Average(s.At(x, y), s.H(x, y));
    case 5: return Average(s.B(x, y), s.H(x, y));
    case 6: return Average(s.B(x, y), s.J(x, y));
    case 7: return Average(s.B(x, y), s.H(x + 1, y));
    case 8: return s.H(x, y);
    case 9: return Average(s.H(x, y), s.J(x, y));
    case 10: return s.J(x, y);
    case 11: return Average(s.J(x, y), s.H(x + 1, y));
    case 12: return Average(s.At(x, y + 1), s.H(x, y));
    case 13: return Average(s.H(x, y), s.B(x, y + 1));
    case 14: return Average(s.J(x, y), s.B(x, y + 1));
    default: return Average(s.H(x + 1, y), s.B(x, y + 1));
    }
}

template<int Size, int Position, bool Averaging>
void LumaRoutine(uint8_t* destination, const uint8_t* source, int32_t pitch)
{
    const LumaSource s { source, pitch };
    for (int y = 0; y < Size; ++y, destination += kPitch) {
        for (int x = 0; x < Size; ++x) {
            const int32_t p = PredictSample(s, Position, x, y);
            destination[x] = static_cast<uint8_t>(Averaging ? Average(destination[x], p) : p);
        }
    }
}

template<int Size, bool Averaging>
void ChromaRoutine(uint8_t* destination, const uint8_t* source, int32_t pitch, uint32_t fraction)
{
    const int32_t dx = static_cast<int32_t>(fraction & 7);
    const int32_t dy = static_cast<int32_t>((fraction >> 3) & 7);
    const int32_t wa = (8 - dx) * (8 - dy);
    const int32_t wb = dx * (8 - dy);
    const int32_t wc = (8 - dx) * dy;
    const int32_t wd = dx * dy;
    for (int y = 0; y < Size; ++y, destination += kPitch, source += pitch) {
        for (int x = 0; x < Size; ++x) {
            int32_t p = source[x];
            if (fraction != 0) {
                // The right and lower neighbours only count with a non-zero weight.
                const int32_t right = dx ? source[x + 1] : 0;
                const int32_t below = dy ? source[x + pitch] : 0;
                const int32_t diagonal = dx && dy ? source[x + pitch + 1] : 0;
                p = (wa * source[x] + wb * right + wc * below + wd * diagonal + 32) >> 6;
            }
            destination[x] = static_cast<uint8_t>(Averaging ? Average(destination[x], p) : p);
        }
    }
}

template<int Base, int... Positions>
constexpr H264LumaMotionRoutine LumaAt(int index)
{
    constexpr H264LumaMotionRoutine routines[] = {
        LumaRoutine<(Base & 64) ? 16 : (Base & 32) ? 8 : 4, Positions, (Base & 16) != 0>...
    };
    return routines[index];
}

template<int Base>
constexpr H264LumaMotionRoutine LumaGroup(int index)
{
    return LumaAt<Base, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15>(index);
}

} // namespace

#define QUELLAR_LUMA_GROUP(base)                                                                              \
    LumaGroup<base>(0), LumaGroup<base>(1), LumaGroup<base>(2), LumaGroup<base>(3), LumaGroup<base>(4),       \
        LumaGroup<base>(5), LumaGroup<base>(6), LumaGroup<base>(7), LumaGroup<base>(8), LumaGroup<base>(9),   \
        LumaGroup<base>(10), LumaGroup<base>(11), LumaGroup<base>(12), LumaGroup<base>(13), LumaGroup<base>(14), \
        LumaGroup<base>(15)

const H264LumaMotionRoutine kH264LumaMotionTable[64] = {
    QUELLAR_LUMA_GROUP(0), QUELLAR_LUMA_GROUP(16), QUELLAR_LUMA_GROUP(32), QUELLAR_LUMA_GROUP(48),
};

const H264LumaMotionRoutine kH264LumaMotion16x16Table[32] = {
    QUELLAR_LUMA_GROUP(64), QUELLAR_LUMA_GROUP(64 + 16),
};

#undef QUELLAR_LUMA_GROUP

const H264ChromaMotionRoutine kH264ChromaMotionTable[6] = {
    ChromaRoutine<2, false>, ChromaRoutine<2, true>, ChromaRoutine<4, false>,
    ChromaRoutine<4, true>, ChromaRoutine<8, false>, ChromaRoutine<8, true>,
};

const H264ChromaPairRoutine kH264ChromaPairTable[6] = {
    ChromaPairOf<ChromaRoutine<2, false>>, ChromaPairOf<ChromaRoutine<2, true>>, ChromaPairOf<ChromaRoutine<4, false>>,
    ChromaPairOf<ChromaRoutine<4, true>>, ChromaPairOf<ChromaRoutine<8, false>>, ChromaPairOf<ChromaRoutine<8, true>>,
};

void CopyLuma16x16(uint8_t* destination, const uint8_t* source, int32_t pitch)
{
    for (int y = 0; y < 16; ++y, destination += kPitch, source += pitch)
        std::memcpy(destination, source, 16);
}

void AverageLuma16x16(uint8_t* destination, const uint8_t* source, int32_t pitch)
{
    for (int y = 0; y < 16; ++y, destination += kPitch, source += pitch) {
        for (int x = 0; x < 16; x += 4) {
            uint32_t d;
            uint32_t p;
            std::memcpy(&d, destination + x, 4);
            std::memcpy(&p, source + x, 4);
            const uint32_t mean = (d | p) - (((d ^ p) >> 1) & 0x7F7F7F7Fu);
            std::memcpy(destination + x, &mean, 4);
        }
    }
}

void WeightBlock(uint8_t* destination, intptr_t pitch, const uint8_t* first, const uint8_t* second, intptr_t sourcePitch,
    int32_t width, int32_t height, int32_t w0, int32_t w1)
{
    for (int y = 0; y < height; ++y, destination += pitch, first += sourcePitch, second += sourcePitch) {
        for (int x = 0; x < width; ++x)
            destination[x] = H264Clip255((first[x] * w0 + second[x] * w1 + 32) >> 6);
    }
}

void PredictLumaPartitions(const H264DspTable& dsp, const MotionPartitionRecord* records, uint8_t* luma, int32_t lumaPitch)
{
    for (const MotionPartitionRecord* record = records; record->lumaSource; ++record) {
        uint8_t* destination = luma + record->destinationOffset;
        const uint8_t* source = record->lumaSource;
        const uint8_t type = record->lumaType;
        if ((type & ~kH264LumaAverage) == kH264LumaFull16x16) {
            (type & kH264LumaAverage ? dsp.averageLuma16x16 : dsp.copyLuma16x16)(destination, source, lumaPitch);
            continue;
        }
        const H264LumaMotionRoutine routine = dsp.lumaMotion[type & 63];
        const int32_t unit = (type & 0x20) ? 8 : 4;
        routine(destination, source, lumaPitch);
        if (type & 0x40)
            routine(destination + unit, source + unit, lumaPitch);
        if (type & 0x80) {
            routine(destination + unit * kPitch, source + unit * lumaPitch, lumaPitch);
            if (type & 0x40)
                routine(destination + unit * kPitch + unit, source + unit * lumaPitch + unit, lumaPitch);
        }
    }
}

void PredictChromaPartitions(const H264DspTable& dsp, const MotionPartitionRecord* records, uint8_t* u, int32_t chromaPitch)
{
    for (const MotionPartitionRecord* record = records; record->lumaSource; ++record) {
        const uint8_t type = record->chromaType;
        const H264ChromaMotionRoutine routine = dsp.chromaMotion[type & 7];
        // Luma rows and columns are multiples of 4, so half the offset is the chroma position.
        uint8_t* destination = u + record->destinationOffset / 2;
        const uint32_t fraction = record->chromaFraction;
        routine(destination, record->uSource, chromaPitch, fraction);
        routine(destination + 16, record->vSource, chromaPitch, fraction);
        if (type & 0xC0) {
            const int32_t width = 2 << ((type >> 1) & 3);
            const int32_t destinationStep = (type & 0x40) ? width : width * kPitch;
            const int32_t sourceStep = (type & 0x40) ? width : width * chromaPitch;
            routine(destination + destinationStep, record->uSource + sourceStep, chromaPitch, fraction);
            routine(destination + 16 + destinationStep, record->vSource + sourceStep, chromaPitch, fraction);
        }
    }
}

} // namespace quellar
