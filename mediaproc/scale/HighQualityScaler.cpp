/*
 * Resizes one 8-bit plane: large reductions are first brought near the target by averaging 2x2
 * blocks, and a cubic filter does the remaining step, along the rows into an integer buffer and
 * then down the columns. BuildTaps works out indexes and weights once per axis, ahead of the pixel
 * loops. The member buffers are overwritten from call to call, so one scaler must not serve two
 * threads at once.
 */
#include "mediaproc/scale/HighQualityScaler.h"

#include <algorithm>
#include <cmath>

namespace quellar {

namespace {

constexpr int32_t kOne = 16384;
constexpr double kA = -0.6;

double Kernel(double d)
{
    // Gives 1 at distance 0 and 0 at distances 1 and 2, so an output that lies exactly on a source
    // position takes that sample unchanged.
    d = std::fabs(d);
    if (d <= 1.0)
        return ((kA + 2.0) * d - (kA + 3.0)) * d * d + 1.0;
    if (d < 2.0)
        return ((kA * d - 5.0 * kA) * d + 8.0 * kA) * d - 4.0 * kA;
    return 0.0;
}

// Four source indexes (clamped) and weights per output position.
struct Taps {
    std::vector<int32_t> index;
    std::vector<int32_t> weight;
};

Taps BuildTaps(int32_t sourceSize, int32_t outputSize)
{
    Taps taps;
    taps.index.resize(size_t(outputSize) * 4);
    taps.weight.resize(size_t(outputSize) * 4);
    for (int32_t x = 0; x < outputSize; ++x) {
        // Pixel centres are aligned. From 3 samples to 2, output 0 lies at 0.25 and reads indexes
        // -1 to 2, the first clamped to 0.
        const double position = (x + 0.5) * sourceSize / outputSize - 0.5;
        const double base = std::floor(position);
        const double t = position - base;
        const double w[4] = {Kernel(1.0 + t), Kernel(t), Kernel(1.0 - t), Kernel(2.0 - t)};
        int32_t* weight = &taps.weight[size_t(x) * 4];
        weight[0] = static_cast<int32_t>(std::lround(w[0] * kOne));
        weight[2] = static_cast<int32_t>(std::lround(w[2] * kOne));
        weight[3] = static_cast<int32_t>(std::lround(w[3] * kOne));
        // Takes the rounding remainder, so each set of weights sums to 16384 and a flat area keeps
        // its value.
        weight[1] = kOne - weight[0] - weight[2] - weight[3];
        for (int32_t i = 0; i < 4; ++i)
            taps.index[size_t(x) * 4 + size_t(i)] =
                std::clamp(static_cast<int32_t>(base) - 1 + i, 0, sourceSize - 1);
    }
    return taps;
}

void Halve(const PlaneView& source, uint8_t* destination, int64_t pitch)
{
    const int32_t width = source.width / 2, height = source.height / 2;
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* a = source.data + 2 * y * source.pitch;
        const uint8_t* b = a + source.pitch;
        uint8_t* d = destination + y * pitch;
        // The mean is cut, not rounded: 1, 2, 2, 2 give 7 >> 2 = 1.
        for (int32_t x = 0; x < width; ++x)
            d[x] = static_cast<uint8_t>((a[2 * x] + a[2 * x + 1] + b[2 * x] + b[2 * x + 1]) >> 2);
    }
}

} // namespace

void HighQualityScaler::Scale(const PlaneView& source, uint8_t* destination, int64_t destinationPitch, int32_t width,
    int32_t height)
{
    if (width <= 0 || height <= 0 || source.width <= 0 || source.height <= 0)
        return;
    PlaneView current = source;
    int32_t turn = 0;
    // 1000x800 to 200x160 halves to 500x400 and 250x200, then stops because 2 * 200 exceeds 250.
    while (2 * width <= current.width && 2 * height <= current.height) {
        const PlaneView half {nullptr, current.width / 2, current.width / 2, current.height / 2};
        if (half.width == width && half.height == height) {
            Halve(current, destination, destinationPitch);
            return;
        }
        // The two blocks take turns, because the one written last is the source of the next
        // halving.
        std::vector<uint8_t>& block = halves_[turn];
        turn ^= 1;
        block.resize(size_t(half.width) * size_t(half.height));
        Halve(current, block.data(), half.pitch);
        current = {block.data(), half.pitch, half.width, half.height};
    }

    const Taps columns = BuildTaps(current.width, width);
    const Taps rows = BuildTaps(current.height, height);
    // Only the source rows some output row reads are filtered horizontally.
    std::vector<uint8_t> needed(size_t(current.height), 0);
    for (int32_t index : rows.index)
        needed[size_t(index)] = 1;
    horizontal_.resize(size_t(current.height) * size_t(width));
    for (int32_t y = 0; y < current.height; ++y) {
        if (!needed[size_t(y)])
            continue;
        const uint8_t* s = current.data + y * current.pitch;
        int32_t* h = &horizontal_[size_t(y) * size_t(width)];
        for (int32_t x = 0; x < width; ++x) {
            const int32_t* i = &columns.index[size_t(x) * 4];
            const int32_t* w = &columns.weight[size_t(x) * 4];
            h[x] = s[i[0]] * w[0] + s[i[1]] * w[1] + s[i[2]] * w[2] + s[i[3]] * w[3];
        }
    }
    // Both passes scale by 2^14, hence the shift by 28 and this half for rounding. The products
    // need 64 bits, and the clamp catches overshoot from negative weights.
    constexpr int64_t kRound = int64_t(1) << 27;
    for (int32_t y = 0; y < height; ++y) {
        const int32_t* i = &rows.index[size_t(y) * 4];
        const int32_t* w = &rows.weight[size_t(y) * 4];
        const int32_t* h0 = &horizontal_[size_t(i[0]) * size_t(width)];
        const int32_t* h1 = &horizontal_[size_t(i[1]) * size_t(width)];
        const int32_t* h2 = &horizontal_[size_t(i[2]) * size_t(width)];
        const int32_t* h3 = &horizontal_[size_t(i[3]) * size_t(width)];
        uint8_t* d = destination + y * destinationPitch;
        for (int32_t x = 0; x < width; ++x) {
            const int64_t sum = int64_t(h0[x]) * w[0] + int64_t(h1[x]) * w[1] + int64_t(h2[x]) * w[2]
                + int64_t(h3[x]) * w[3];
            d[x] = static_cast<uint8_t>(std::clamp<int64_t>((sum + kRound) >> 28, 0, 255));
        }
    }
}

} // namespace quellar
