#include "codecs/h264/H264IntraPred.h"

#include "codecs/h264/H264Transform.h"

#include <cstring>

namespace quellar {

namespace {

constexpr int32_t kPitch = kH264WorkPitch;

inline uint8_t Tap3(int32_t a, int32_t b, int32_t c)
{
    return static_cast<uint8_t>((a + 2 * b + c + 2) >> 2);
}

inline uint8_t Tap2(int32_t a, int32_t b)
{
    return static_cast<uint8_t>((a + b + 1) >> 1);
}

inline void FillRow(uint8_t* row, uint8_t value, int count)
{
    std::memset(row, value, static_cast<size_t>(count));
}

// Each row of the diagonal modes is four neighbouring values of one line of filtered neighbours, so the
// line is filtered once and the rows are copied out of it, row y starting `step` y further along.
inline void StoreWindows(uint8_t* dst, const uint8_t* line, int first, int step)
{
    for (int y = 0; y < 4; ++y, dst += kPitch)
        std::memcpy(dst, line + first + step * y, 4);
}

// The corner and left column of a block as one line running up the left column and on along the top:
// p[-1,3], p[-1,2], p[-1,1], p[-1,0], p[-1,-1], then p[0..3,-1].
struct Border {
    int32_t at[9];

    Border(const uint8_t* top, const uint8_t* left)
    {
        for (int y = 0; y < 4; ++y)
            at[3 - y] = left[y * kPitch];
        at[4] = left[-kPitch];
        for (int x = 0; x < 4; ++x)
            at[5 + x] = top[x];
    }
};

// p[0..7,-1], the top-right samples repeating p[3,-1] where they are not available, and p[7,-1] once more so
// that the last value's filter reads like the others'.
struct TopLine {
    int32_t at[9];

    TopLine(const uint8_t* top, bool withTopRight)
    {
        for (int x = 0; x < 4; ++x)
            at[x] = top[x];
        for (int x = 4; x < 8; ++x)
            at[x] = withTopRight ? top[x] : top[3];
        at[8] = at[7];
    }
};

} // namespace

const uint32_t kIntra4x4AvailabilityTable[8] = {
    0xE5E7E5E0, 0xF5F7F5F0, 0xE5E7E5E7, 0xF5F7F5F7, 0xE5E7E5E8, 0xF5F7F5F8, 0xE5E7E5EF, 0xF5F7F5FF,
};

void PredIntra4x4Vertical(uint8_t* dst, const uint8_t* top, const uint8_t*, uint32_t)
{
    for (int y = 0; y < 4; ++y, dst += kPitch)
        std::memcpy(dst, top, 4);
}

void PredIntra4x4Horizontal(uint8_t* dst, const uint8_t*, const uint8_t* left, uint32_t)
{
    for (int y = 0; y < 4; ++y, dst += kPitch)
        FillRow(dst, left[y * kPitch], 4);
}

void PredIntra4x4DC(uint8_t* dst, const uint8_t* top, const uint8_t* left, uint32_t availability)
{
    const bool hasTop = availability & 0x100;
    const bool hasLeft = availability & 0x10;
    const int32_t topSum = hasTop ? top[0] + top[1] + top[2] + top[3] : 0;
    const int32_t leftSum = hasLeft ? left[0] + left[kPitch] + left[2 * kPitch] + left[3 * kPitch] : 0;
    int32_t value = 128;
    if (hasTop && hasLeft)
        value = (topSum + leftSum + 4) >> 3;
    else if (hasTop)
        value = (topSum + 2) >> 2;
    else if (hasLeft)
        value = (leftSum + 2) >> 2;
    for (int y = 0; y < 4; ++y, dst += kPitch)
        FillRow(dst, static_cast<uint8_t>(value), 4);
}

void PredIntra4x4DiagonalDownLeft(uint8_t* dst, const uint8_t* top, const uint8_t*, uint32_t availability)
{
    // Position (x, y) takes the filtered top sample x + y + 1; the last one's filter reads p[7,-1] twice.
    const TopLine edge(top, availability & 1);
    uint8_t line[7];
    for (int i = 0; i < 7; ++i)
        line[i] = Tap3(edge.at[i], edge.at[i + 1], edge.at[i + 2]);
    StoreWindows(dst, line, 0, 1);
}

void PredIntra4x4DiagonalDownRight(uint8_t* dst, const uint8_t* top, const uint8_t* left, uint32_t)
{
    // Position (x, y) takes the border filtered around its place x - y + 4.
    const Border edge(top, left);
    uint8_t line[7];
    for (int i = 0; i < 7; ++i)
        line[i] = Tap3(edge.at[i], edge.at[i + 1], edge.at[i + 2]);
    StoreWindows(dst, line, 3, -1);
}

void PredIntra4x4VerticalRight(uint8_t* dst, const uint8_t* top, const uint8_t* left, uint32_t)
{
    // Even rows average two neighbours of the top line, odd rows filter three; each pair of rows down starts one
    // further back along the border, where the left column's filtered values come in.
    const Border edge(top, left);
    uint8_t even[5];
    uint8_t odd[5];
    even[0] = Tap3(edge.at[2], edge.at[3], edge.at[4]);
    odd[0] = Tap3(edge.at[1], edge.at[2], edge.at[3]);
    for (int x = 0; x < 4; ++x) {
        even[x + 1] = Tap2(edge.at[4 + x], edge.at[5 + x]);
        odd[x + 1] = Tap3(edge.at[3 + x], edge.at[4 + x], edge.at[5 + x]);
    }
    std::memcpy(dst, even + 1, 4);
    std::memcpy(dst + kPitch, odd + 1, 4);
    std::memcpy(dst + 2 * kPitch, even, 4);
    std::memcpy(dst + 3 * kPitch, odd, 4);
}

void PredIntra4x4HorizontalDown(uint8_t* dst, const uint8_t* top, const uint8_t* left, uint32_t)
{
    // Along the border from p[-1,3]: pairs of an average and a three-tap value of the left column, then three-tap
    // values of the top line; each row starts two values before the one above it.
    const Border edge(top, left);
    uint8_t line[10];
    for (int i = 0; i < 4; ++i) {
        line[2 * i] = Tap2(edge.at[i], edge.at[i + 1]);
        line[2 * i + 1] = Tap3(edge.at[i], edge.at[i + 1], edge.at[i + 2]);
    }
    line[8] = Tap3(edge.at[4], edge.at[5], edge.at[6]);
    line[9] = Tap3(edge.at[5], edge.at[6], edge.at[7]);
    StoreWindows(dst, line, 6, -2);
}

void PredIntra4x4VerticalLeft(uint8_t* dst, const uint8_t* top, const uint8_t*, uint32_t availability)
{
    const TopLine edge(top, availability & 1);
    uint8_t even[5];
    uint8_t odd[5];
    for (int i = 0; i < 5; ++i) {
        even[i] = Tap2(edge.at[i], edge.at[i + 1]);
        odd[i] = Tap3(edge.at[i], edge.at[i + 1], edge.at[i + 2]);
    }
    std::memcpy(dst, even, 4);
    std::memcpy(dst + kPitch, odd, 4);
    std::memcpy(dst + 2 * kPitch, even + 1, 4);
    std::memcpy(dst + 3 * kPitch, odd + 1, 4);
}

void PredIntra4x4HorizontalUp(uint8_t* dst, const uint8_t*, const uint8_t* left, uint32_t)
{
    // Down the left column: pairs of an average and a three-tap value, then p[-1,3] once the column runs out;
    // each row starts two values after the one above it.
    int32_t column[4];
    for (int y = 0; y < 4; ++y)
        column[y] = left[y * kPitch];
    uint8_t line[10];
    for (int i = 0; i < 2; ++i) {
        line[2 * i] = Tap2(column[i], column[i + 1]);
        line[2 * i + 1] = Tap3(column[i], column[i + 1], column[i + 2]);
    }
    line[4] = Tap2(column[2], column[3]);
    line[5] = Tap3(column[2], column[3], column[3]);
    FillRow(line + 6, static_cast<uint8_t>(column[3]), 4);
    StoreWindows(dst, line, 0, 2);
}

const H264Intra4x4Predictor kIntra4x4PredictorTable[9] = {
    PredIntra4x4Vertical,
    PredIntra4x4Horizontal,
    PredIntra4x4DC,
    PredIntra4x4DiagonalDownLeft,
    PredIntra4x4DiagonalDownRight,
    PredIntra4x4VerticalRight,
    PredIntra4x4HorizontalDown,
    PredIntra4x4VerticalLeft,
    PredIntra4x4HorizontalUp,
};

void ReconstructIntra4x4Macroblock(uint8_t* luma, const int16_t* coefficients, uint32_t availability,
    const uint8_t* modes, uint32_t residualCodes, const uint8_t* topLine, const uint8_t* leftColumn)
{
    ReconstructIntra4x4With<AddIdct4x4Intra4x4, AddDC4x4Intra4x4>(luma, coefficients, availability, modes, residualCodes,
        topLine, leftColumn);
}

void PredIntra16x16(uint8_t* luma, const uint8_t* topLine, const uint8_t* leftColumn, uint32_t flagsAndMode)
{
    const bool hasTop = flagsAndMode & kH264TopAvailable;
    const bool hasLeft = flagsAndMode & kH264LeftAvailable;
    switch (flagsAndMode & 3) {
    case 0:
        for (int y = 0; y < 16; ++y)
            std::memcpy(luma + y * kPitch, topLine, 16);
        return;
    case 1:
        for (int y = 0; y < 16; ++y)
            FillRow(luma + y * kPitch, leftColumn[y * kPitch], 16);
        return;
    case 2: {
        int32_t topSum = 0;
        int32_t leftSum = 0;
        for (int i = 0; i < 16; ++i) {
            topSum += hasTop ? topLine[i] : 0;
            leftSum += hasLeft ? leftColumn[i * kPitch] : 0;
        }
        int32_t value = 128;
        if (hasTop && hasLeft)
            value = (topSum + leftSum + 16) >> 5;
        else if (hasTop)
            value = (topSum + 8) >> 4;
        else if (hasLeft)
            value = (leftSum + 8) >> 4;
        for (int y = 0; y < 16; ++y)
            FillRow(luma + y * kPitch, static_cast<uint8_t>(value), 16);
        return;
    }
    default: {
        const int32_t corner = leftColumn[-kPitch];
        auto topAt = [&](int x) { return x < 0 ? corner : int32_t(topLine[x]); };
        auto leftAt = [&](int y) { return y < 0 ? corner : int32_t(leftColumn[y * kPitch]); };
        int32_t h = 0;
        int32_t v = 0;
        for (int i = 0; i < 8; ++i) {
            h += (i + 1) * (topAt(8 + i) - topAt(6 - i));
            v += (i + 1) * (leftAt(8 + i) - leftAt(6 - i));
        }
        const int32_t a = 16 * (leftAt(15) + topAt(15));
        const int32_t b = (5 * h + 32) >> 6;
        const int32_t c = (5 * v + 32) >> 6;
        for (int x = 0; x < 16; ++x) {
            int32_t value = a + b * (x - 7) - 7 * c + 16;
            for (int y = 0; y < 16; ++y, value += c)
                luma[y * kPitch + x] = H264Clip255(value >> 5);
        }
        return;
    }
    }
}

void PredChromaDC(const uint8_t* topLine, const uint8_t* leftColumn, uint8_t* result, uint32_t flags)
{
    const bool hasTop = flags & kH264TopAvailable;
    const bool hasLeft = flags & kH264LeftAvailable;
    if (!hasTop && !hasLeft) {
        std::memset(result, 128, 4);
        return;
    }
    int32_t t0 = 0, t1 = 0, l0 = 0, l1 = 0;
    for (int i = 0; i < 4; ++i) {
        t0 += topLine[i];
        t1 += topLine[4 + i];
        l0 += leftColumn[i * kPitch];
        l1 += leftColumn[(4 + i) * kPitch];
    }
    if (hasTop && hasLeft) {
        result[0] = static_cast<uint8_t>((t0 + l0 + 4) >> 3);
        result[1] = static_cast<uint8_t>((t1 + 2) >> 2);
        result[2] = static_cast<uint8_t>((l1 + 2) >> 2);
        result[3] = static_cast<uint8_t>((t1 + l1 + 4) >> 3);
    } else if (hasTop) {
        result[0] = result[2] = static_cast<uint8_t>((t0 + 2) >> 2);
        result[1] = result[3] = static_cast<uint8_t>((t1 + 2) >> 2);
    } else {
        result[0] = result[1] = static_cast<uint8_t>((l0 + 2) >> 2);
        result[2] = result[3] = static_cast<uint8_t>((l1 + 2) >> 2);
    }
}

void PredIntraChroma(uint8_t* plane, const uint8_t* topLine, const uint8_t* leftColumn, uint32_t flagsAndMode)
{
    switch (flagsAndMode & 3) {
    case 0: {
        uint8_t dc[4];
        PredChromaDC(topLine, leftColumn, dc, flagsAndMode);
        for (int y = 0; y < 8; ++y) {
            FillRow(plane + y * kPitch, dc[(y >> 2) * 2], 4);
            FillRow(plane + y * kPitch + 4, dc[(y >> 2) * 2 + 1], 4);
        }
        return;
    }
    case 1:
        for (int y = 0; y < 8; ++y)
            FillRow(plane + y * kPitch, leftColumn[y * kPitch], 8);
        return;
    case 2:
        for (int y = 0; y < 8; ++y)
            std::memcpy(plane + y * kPitch, topLine, 8);
        return;
    default: {
        const int32_t corner = leftColumn[-kPitch];
        auto topAt = [&](int x) { return x < 0 ? corner : int32_t(topLine[x]); };
        auto leftAt = [&](int y) { return y < 0 ? corner : int32_t(leftColumn[y * kPitch]); };
        int32_t h = 0;
        int32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            h += (i + 1) * (topAt(4 + i) - topAt(2 - i));
            v += (i + 1) * (leftAt(4 + i) - leftAt(2 - i));
        }
        const int32_t a = 16 * (leftAt(7) + topAt(7));
        const int32_t b = (17 * h + 16) >> 5;
        const int32_t c = (17 * v + 16) >> 5;
        for (int y = 0; y < 8; ++y) {
            int32_t value = a + c * (y - 3) - 3 * b + 16;
            for (int x = 0; x < 8; ++x, value += b)
                plane[y * kPitch + x] = H264Clip255(value >> 5);
        }
        return;
    }
    }
}

} // namespace quellar
