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

// The neighbours of a 4x4 block: index 0 the corner, 1..8 p[0..7,-1], then the left column
// p[-1,0..3] at 9..12.
struct Edge4x4 {
    int32_t corner;
    int32_t top[8];
    int32_t left[4];
};

Edge4x4 LoadEdge(const uint8_t* top, const uint8_t* left, bool withTopRight)
{
    Edge4x4 edge {};
    edge.corner = left[-kPitch];
    for (int x = 0; x < 4; ++x)
        edge.top[x] = top[x];
    for (int x = 4; x < 8; ++x)
        edge.top[x] = withTopRight ? top[x] : top[3];
    for (int y = 0; y < 4; ++y)
        edge.left[y] = left[y * kPitch];
    return edge;
}

// p[x,-1] for x >= -1 and p[-1,y] for y >= -1, as the standard's equations index them.
inline int32_t TopAt(const Edge4x4& edge, int x)
{
    return x < 0 ? edge.corner : edge.top[x];
}

inline int32_t LeftAt(const Edge4x4& edge, int y)
{
    return y < 0 ? edge.corner : edge.left[y];
}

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
    int32_t topSum = 0;
    int32_t leftSum = 0;
    for (int i = 0; i < 4; ++i) {
        topSum += hasTop ? top[i] : 0;
        leftSum += hasLeft ? left[i * kPitch] : 0;
    }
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

void PredIntra4x4DiagonalDownLeft(uint8_t* dst, const uint8_t* top, const uint8_t* left, uint32_t availability)
{
    const Edge4x4 edge = LoadEdge(top, left, availability & 1);
    for (int y = 0; y < 4; ++y, dst += kPitch) {
        for (int x = 0; x < 4; ++x) {
            dst[x] = x == 3 && y == 3 ? static_cast<uint8_t>((edge.top[6] + 3 * edge.top[7] + 2) >> 2)
                                      : Tap3(edge.top[x + y], edge.top[x + y + 1], edge.top[x + y + 2]);
        }
    }
}

void PredIntra4x4DiagonalDownRight(uint8_t* dst, const uint8_t* top, const uint8_t* left, uint32_t)
{
    const Edge4x4 edge = LoadEdge(top, left, false);
    for (int y = 0; y < 4; ++y, dst += kPitch) {
        for (int x = 0; x < 4; ++x) {
            if (x > y)
                dst[x] = Tap3(TopAt(edge, x - y - 2), TopAt(edge, x - y - 1), TopAt(edge, x - y));
            else if (x < y)
                dst[x] = Tap3(LeftAt(edge, y - x - 2), LeftAt(edge, y - x - 1), LeftAt(edge, y - x));
            else
                dst[x] = Tap3(edge.top[0], edge.corner, edge.left[0]);
        }
    }
}

void PredIntra4x4VerticalRight(uint8_t* dst, const uint8_t* top, const uint8_t* left, uint32_t)
{
    const Edge4x4 edge = LoadEdge(top, left, false);
    for (int y = 0; y < 4; ++y, dst += kPitch) {
        for (int x = 0; x < 4; ++x) {
            const int z = 2 * x - y;
            const int base = x - (y >> 1);
            if (z >= 0 && !(z & 1))
                dst[x] = Tap2(TopAt(edge, base - 1), TopAt(edge, base));
            else if (z >= 0)
                dst[x] = Tap3(TopAt(edge, base - 2), TopAt(edge, base - 1), TopAt(edge, base));
            else if (z == -1)
                dst[x] = Tap3(edge.left[0], edge.corner, edge.top[0]);
            else
                dst[x] = Tap3(LeftAt(edge, y - 1), LeftAt(edge, y - 2), LeftAt(edge, y - 3));
        }
    }
}

void PredIntra4x4HorizontalDown(uint8_t* dst, const uint8_t* top, const uint8_t* left, uint32_t)
{
    const Edge4x4 edge = LoadEdge(top, left, false);
    for (int y = 0; y < 4; ++y, dst += kPitch) {
        for (int x = 0; x < 4; ++x) {
            const int z = 2 * y - x;
            const int base = y - (x >> 1);
            if (z >= 0 && !(z & 1))
                dst[x] = Tap2(LeftAt(edge, base - 1), LeftAt(edge, base));
            else if (z >= 0)
                dst[x] = Tap3(LeftAt(edge, base - 2), LeftAt(edge, base - 1), LeftAt(edge, base));
            else if (z == -1)
                dst[x] = Tap3(edge.left[0], edge.corner, edge.top[0]);
            else
                dst[x] = Tap3(TopAt(edge, x - 1), TopAt(edge, x - 2), TopAt(edge, x - 3));
        }
    }
}

void PredIntra4x4VerticalLeft(uint8_t* dst, const uint8_t* top, const uint8_t* left, uint32_t availability)
{
    const Edge4x4 edge = LoadEdge(top, left, availability & 1);
    for (int y = 0; y < 4; ++y, dst += kPitch) {
        for (int x = 0; x < 4; ++x) {
            const int i = x + (y >> 1);
            dst[x] = (y & 1) ? Tap3(edge.top[i], edge.top[i + 1], edge.top[i + 2]) : Tap2(edge.top[i], edge.top[i + 1]);
        }
    }
}

void PredIntra4x4HorizontalUp(uint8_t* dst, const uint8_t* top, const uint8_t* left, uint32_t)
{
    const Edge4x4 edge = LoadEdge(top, left, false);
    for (int y = 0; y < 4; ++y, dst += kPitch) {
        for (int x = 0; x < 4; ++x) {
            const int z = x + 2 * y;
            const int i = y + (x >> 1);
            if (z > 5)
                dst[x] = static_cast<uint8_t>(edge.left[3]);
            else if (z == 5)
                dst[x] = static_cast<uint8_t>((edge.left[2] + 3 * edge.left[3] + 2) >> 2);
            else if (z & 1)
                dst[x] = Tap3(edge.left[i], edge.left[i + 1], edge.left[i + 2]);
            else
                dst[x] = Tap2(edge.left[i], edge.left[i + 1]);
        }
    }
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
