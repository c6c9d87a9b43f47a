/*
 * Measures the integer inverse DCT against a double-precision reference and checks its variants
 * against each other. Random pixel blocks go through a forward transform, are rounded to
 * coefficients and then run through both inverses, whose differences are summed up per sample
 * position. The other tests compare the raw, predicted, SIMD and left-half forms on equal
 * coefficient blocks, each form getting its own copy. Fixed seeds make each run repeat the same
 * blocks.
 */
#include "codecs/mpeg4/Mpeg4Frames.h"
#include "codecs/mpeg4/Mpeg4Idct.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

namespace quellar {
namespace {

// The pseudo-random generator of IEEE 1180-1990: integers in [-low, high].
class Ieee1180Random {
public:
    // The scaled fraction stays below 1, so truncation gives 0 to low + high and the subtraction
    // moves that to -low..high. With 256 and 255 the first state is 1103527590, a fraction of
    // about 0.5139; times 512 that is 263.1, so the result is 263 - 256 = 7.
    int32_t Next(int32_t low, int32_t high)
    {
        state_ = state_ * 1103515245u + 12345u;
        const uint32_t i = state_ & 0x7FFFFFFEu;
        double x = double(i) / double(0x7FFFFFFF);
        x *= double(low + high + 1);
        return int32_t(x) - low;
    }

private:
    // Unsigned arithmetic keeps the wrap-around defined. Each run makes a new generator and so
    // sees the same sequence.
    uint32_t state_ = 1; // the generator's 32-bit long
};

// The scale factors make the basis orthonormal, so one function serves both directions. A flat
// block of value 100 gets a DC coefficient of 800, eight times its mean.
double Basis(int u, int x)
{
    const double scale = u == 0 ? std::sqrt(0.125) : 0.5;
    return scale * std::cos(double((2 * x + 1) * u) * M_PI / 16.0);
}

void ForwardDct(const double in[64], double out[64])
{
    for (int v = 0; v < 8; ++v) {
        for (int u = 0; u < 8; ++u) {
            double sum = 0;
            for (int y = 0; y < 8; ++y) {
                for (int x = 0; x < 8; ++x)
                    sum += in[8 * y + x] * Basis(v, y) * Basis(u, x);
            }
            out[8 * v + u] = sum;
        }
    }
}

void ReferenceIdct(const double in[64], double out[64])
{
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
            double sum = 0;
            for (int v = 0; v < 8; ++v) {
                for (int u = 0; u < 8; ++u)
                    sum += in[8 * v + u] * Basis(v, y) * Basis(u, x);
            }
            out[8 * y + x] = sum;
        }
    }
}

// Rounds halves upwards and not away from zero, so 2.5 becomes 3 and -2.5 becomes -2, and then
// limits the result to the range.
int32_t Clamp(double v, int32_t low, int32_t high)
{
    const double r = std::floor(v + 0.5);
    return int32_t(r < low ? low : r > high ? high : r);
}

struct Ieee1180Run {
    int32_t low;
    int32_t high;
    // A sign of -1 negates the same random sequence, which reveals rounding that favours one
    // direction.
    int32_t sign;
};

// IEEE 1180-1990 on the raw transform, 10,000 blocks per run.
TEST(Mpeg4Idct, MeetsIeee1180)
{
    const Ieee1180Run runs[] = { { 256, 255, 1 }, { 5, 5, 1 }, { 300, 300, 1 }, { 256, 255, -1 }, { 5, 5, -1 },
        { 300, 300, -1 } };
    for (const Ieee1180Run& run : runs) {
        SCOPED_TRACE(::testing::Message() << "-" << run.low << ".." << run.high << " sign " << run.sign);
        Ieee1180Random random;
        double sumError[64] = {};
        double sumSquared[64] = {};
        int32_t peak = 0;
        constexpr int kBlocks = 10000;
        for (int n = 0; n < kBlocks; ++n) {
            double pixels[64];
            for (double& p : pixels)
                p = double(random.Next(run.low, run.high) * run.sign);
            double coefficients[64];
            ForwardDct(pixels, coefficients);
            double rounded[64];
            int16_t block[64];
            for (int i = 0; i < 64; ++i) {
                // Both inverses receive the same rounded and limited integers, so the forward
                // transform's own rounding does not count as an error.
                const int32_t c = Clamp(coefficients[i], -2048, 2047);
                rounded[i] = c;
                block[i] = int16_t(c);
            }
            double reference[64];
            ReferenceIdct(rounded, reference);
            int32_t values[64];
            InverseDct8x8Raw(block, values);
            for (int i = 0; i < 64; ++i) {
                // The raw transform does not limit its output, so it is clipped to the range of
                // the reference before the two are compared.
                const int32_t ours = values[i] < -256 ? -256 : values[i] > 255 ? 255 : values[i];
                const int32_t error = ours - Clamp(reference[i], -256, 255);
                peak = std::max(peak, std::abs(error));
                // Signed errors cancel out and reveal a bias, while the squares measure the size
                // of the errors.
                sumError[i] += error;
                sumSquared[i] += double(error) * error;
            }
        }
        double totalError = 0, totalSquared = 0;
        for (int i = 0; i < 64; ++i) {
            // Over 10,000 blocks a position may be off by a net 150 at most. With single errors of
            // at most 1, the squared limit allows 600 wrong samples.
            EXPECT_LE(std::abs(sumError[i]) / kBlocks, 0.015) << i;
            EXPECT_LE(sumSquared[i] / kBlocks, 0.06) << i;
            totalError += sumError[i];
            totalSquared += sumSquared[i];
        }
        EXPECT_LE(peak, 1);
        EXPECT_LE(std::abs(totalError) / (64.0 * kBlocks), 0.0015);
        EXPECT_LE(totalSquared / (64.0 * kBlocks), 0.02);
    }

    int16_t zero[64] = {};
    int32_t values[64];
    InverseDct8x8Raw(zero, values);
    for (const int32_t v : values)
        EXPECT_EQ(v, 0);
}

TEST(Mpeg4Idct, RawValuesAreWhatTheTransformWrites)
{
    std::mt19937 random(7);
    for (int n = 0; n < 500; ++n) {
        int16_t a[64] = {}, b[64];
        for (int k = 0; k < 10; ++k)
            a[random() % 64] = int16_t(int(random() % 400) - 200);
        // The copy is taken before the first transform runs, so both start from equal coefficients
        // even if a call changes its block.
        std::memcpy(b, a, sizeof(a));
        int32_t values[64];
        InverseDct8x8Raw(a, values);
        uint8_t prediction[64];
        for (auto& p : prediction)
            p = uint8_t(random());
        uint8_t out[8 * 16];
        InverseDct8x8(b, out, 16, prediction);
        for (int r = 0; r < 8; ++r) {
            for (int c = 0; c < 8; ++c) {
                const int32_t expected = std::clamp(values[8 * r + c] + prediction[8 * r + c], 0, 255);
                ASSERT_EQ(out[16 * r + c], expected) << n;
            }
        }
    }
}

// The SIMD forms (SSE2, and AVX2 where the processor has it) write the plain transform's samples for
// sparse, dense and extreme blocks, into a picture and onto a prediction, and only their 8 x 8.
TEST(Mpeg4Idct, SimdFormsWriteThePlainSamples)
{
    const Mpeg4Transform forms[] = { SelectMpeg4Transform(true, false), SelectMpeg4Transform(true, true) };
    std::mt19937 random(11);
    for (int n = 0; n < 30000; ++n) {
        alignas(16) int16_t plain[64] = {};
        // Kind 0 sets up to 6 coefficients, kind 1 clears about two thirds of them, kind 2 fills
        // all 64 within -2048..2047 and kind 3 takes arbitrary 16-bit values.
        const int kind = n % 4;
        const int count = kind == 0 ? 1 + int(random() % 6) : 64;
        for (int k = 0; k < count; ++k) {
            const int i = kind == 0 ? int(random() % 64) : k;
            // Levels of a valid stream, then any 16-bit value a corrupt one may carry.
            plain[i] = kind == 3 ? int16_t(random()) : int16_t(int(random() % 4096) - 2048);
            if (kind == 1 && random() % 3 != 0)
                plain[i] = 0;
        }
        uint8_t prediction[64];
        for (auto& p : prediction)
            p = uint8_t(random());
        const uint8_t* with = n % 2 != 0 ? prediction : nullptr;
        alignas(16) int16_t copy[64];
        std::memcpy(copy, plain, sizeof(copy));
        // The row stride is 10, so two bytes after each 8 samples keep the 0x5A fill. The
        // comparison covers the whole buffer and thus catches writes outside the block as well.
        uint8_t expected[8 * 10];
        std::memset(expected, 0x5A, sizeof(expected));
        InverseDct8x8(copy, expected, 10, with);
        for (const Mpeg4Transform form : forms) {
            std::memcpy(copy, plain, sizeof(copy));
            uint8_t out[8 * 10];
            std::memset(out, 0x5A, sizeof(out));
            form(copy, out, 10, with);
            ASSERT_EQ(std::memcmp(out, expected, sizeof(out)), 0) << n;
        }
    }
}

TEST(Mpeg4Idct, Left4StaysWithinOneOfTheFullTransform)
{
    std::mt19937 random(42);
    int32_t differing = 0;
    for (int n = 0; n < 20000; ++n) {
        int16_t a[64] = {}, b[64];
        const int count = 1 + int(random() % 12);
        for (int k = 0; k < count; ++k) {
            // The shortened transform requires columns 4 to 7 to be zero, so coefficients are
            // placed only in columns 0 to 3.
            const int row = int(random() % 8), column = int(random() % 4);
            a[8 * row + column] = int16_t(int(random() % 512) - 256);
        }
        std::memcpy(b, a, sizeof(a));
        uint8_t prediction[64];
        for (auto& p : prediction)
            p = uint8_t(64 + random() % 128);
        uint8_t full[64], left4[64];
        InverseDct8x8(a, full, 8, prediction);
        InverseDct8x8Left4(b, left4, 8, prediction);
        for (int i = 0; i < 64; ++i) {
            ASSERT_LE(std::abs(full[i] - left4[i]), 1) << n;
            differing += full[i] != left4[i];
        }
    }
    // Of 1,280,000 samples fewer than 1280 may differ, which is less than one in a thousand.
    EXPECT_LT(differing, 20000 * 64 / 1000);
}

TEST(Mpeg4Idct, DcOnlyBlockIsFlat)
{
    for (const int16_t dc : { int16_t(0), int16_t(8), int16_t(1192), int16_t(2043), int16_t(-100) }) {
        int16_t block[64] = {};
        block[0] = dc;
        uint8_t out[64];
        InverseDct8x8(block, out, 8, nullptr);
        // A lone DC coefficient is divided by 8 with rounding: 1192 gives 1196 >> 3 = 149, 2043
        // gives exactly 255, and -100 gives -12, which is clipped to 0.
        const int expected = std::clamp((dc + 4) >> 3, 0, 255);
        for (const uint8_t s : out)
            EXPECT_EQ(s, expected) << dc;
    }
}

// Corrupt streams reach any 16-bit coefficient; the transform stays defined (no overflow) and
// writes only its 8 x 8 samples.
TEST(Mpeg4Idct, ExtremeCoefficientsStayDefined)
{
    for (const int16_t v : { int16_t(32767), int16_t(-32768), int16_t(2048), int16_t(-2048) }) {
        for (int pattern = 0; pattern < 4; ++pattern) {
            int16_t a[64], b[64];
            // Fills the block with one value, with alternating signs or along the diagonal only.
            // Negating -32768 does not fit in 16 bits and converts back to -32768.
            for (int i = 0; i < 64; ++i)
                a[i] = pattern == 0 ? v : (pattern == 1 ? ((i & 1) ? v : int16_t(-v)) : (i % 9 == 0 ? v : 0));
            std::memcpy(b, a, sizeof(a));
            uint8_t out[8 * 10];
            std::memset(out, 0x5A, sizeof(out));
            InverseDct8x8(a, out, 10, nullptr);
            InverseDct8x8Left4(b, out, 10, out);
            for (int r = 0; r < 8; ++r) {
                // Bytes 8 and 9 of each row lie outside the block and must still hold the fill.
                EXPECT_EQ(out[10 * r + 8], 0x5A);
                EXPECT_EQ(out[10 * r + 9], 0x5A);
            }
        }
    }
}

} // namespace
} // namespace quellar
