/*
 * Turns 64 coefficients into samples with a one-dimensional pass down the columns and another
 * along the rows, both with a short cut for inputs that hold only a DC term. Transform drives the
 * two sample-writing versions: it rewrites the columns inside the block, passes each row to the
 * chosen row function and lets StoreRow add the prediction and clamp. The columns must come first,
 * because the row pass reads the 16-bit results they leave in the block, so the caller's
 * coefficients are overwritten. InverseDct8x8Raw uses the same full passes but keeps the row
 * results as they are.
 */
#include "codecs/mpeg4/Mpeg4Idct.h"

namespace quellar {

namespace {

// The arithmetic runs on unsigned 32-bit words, whose wrap-around is defined, and is read back as
// signed before each right shift: for every block that fits in 32 bits the result is that of signed
// arithmetic, and the extreme blocks of a corrupt stream wrap instead of overflowing.
using Word = uint32_t;

// 2048 x sqrt(2) x cos(k pi / 16).
constexpr Word W1 = 2841;
constexpr Word W2 = 2676;
constexpr Word W3 = 2408;
constexpr Word W5 = 1609;
constexpr Word W6 = 1108;
constexpr Word W7 = 565;

// Needed before each right shift: on a Word the shift would bring in zeros and turn a negative sum
// into a large positive number.
inline int32_t Signed(Word value)
{
    return int32_t(value);
}

// Converts before shifting, so a negative x is shifted as a wrapping word.
inline Word Scaled(int32_t x, int shift)
{
    return Word(x) << shift;
}

void IdctColumn(int16_t* column)
{
    const int32_t x0 = column[0], x1 = column[8], x2 = column[16], x3 = column[24];
    const int32_t x4 = column[32], x5 = column[40], x6 = column[48], x7 = column[56];
    if ((x1 | x2 | x3 | x4 | x5 | x6 | x7) == 0) {
        // With x0 alone the full butterfly would give (2048 x0 + 128) >> 8 = 8 x0 in all eight
        // places, so 10 becomes 80. A column of zeros already holds its result.
        if (x0 != 0) {
            const int16_t v = int16_t(Scaled(x0, 3));
            for (int k = 0; k < 64; k += 8)
                column[k] = v;
        }
        return;
    }
    // The inputs go up by 11 bits and the results come down by 8, which leaves 3 extra bits of
    // precision for the row pass. The 128 rounds that final shift.
    const Word a0 = Scaled(x0, 11) + 128;
    // Sharing one product gives both rotations with three multiplications: b4 is W1 x1 + W7 x7,
    // and b5 is W7 x1 - W1 x7. The pairs x5, x3 and x2, x6 work alike.
    Word t = W7 * (Word(x1) + Word(x7));
    const Word b4 = t + (W1 - W7) * Word(x1);
    const Word b5 = t - (W1 + W7) * Word(x7);
    t = W3 * (Word(x5) + Word(x3));
    const Word b6 = t - (W3 - W5) * Word(x5);
    const Word b7 = t - (W3 + W5) * Word(x3);
    const Word e0 = a0 + Scaled(x4, 11);
    const Word e1 = a0 - Scaled(x4, 11);
    t = W6 * (Word(x2) + Word(x6));
    const Word e2 = t - (W2 + W6) * Word(x6);
    const Word e3 = t + (W2 - W6) * Word(x2);
    const Word s1 = b4 + b6, s4 = b4 - b6, s6 = b5 + b7, s5 = b5 - b7;
    const Word f7 = e0 + e3, f8 = e0 - e3, f3 = e1 + e2, f0 = e1 - e2;
    // 181 / 256 is close to 1 / sqrt(2), and 128 rounds the division by 256.
    const Word g2 = Word(Signed(181 * (s4 + s5) + 128) >> 8);
    const Word g4 = Word(Signed(181 * (s4 - s5) + 128) >> 8);
    column[0] = int16_t(Signed(f7 + s1) >> 8);
    column[8] = int16_t(Signed(f3 + g2) >> 8);
    column[16] = int16_t(Signed(f0 + g4) >> 8);
    column[24] = int16_t(Signed(f8 + s6) >> 8);
    column[32] = int16_t(Signed(f8 - s6) >> 8);
    column[40] = int16_t(Signed(f0 - g4) >> 8);
    column[48] = int16_t(Signed(f3 - g2) >> 8);
    column[56] = int16_t(Signed(f7 - s1) >> 8);
}

// Returns true for a DC row, whose eight values are all values[0].
bool IdctRow(const int16_t* row, int32_t* values)
{
    const int32_t x0 = row[0], x1 = row[1], x2 = row[2], x3 = row[3];
    const int32_t x4 = row[4], x5 = row[5], x6 = row[6], x7 = row[7];
    if ((x1 | x2 | x3 | x4 | x5 | x6 | x7) == 0) {
        // Takes off the 3 extra bits of the column pass and the transform's own factor of 8: a
        // lone DC coefficient of 10 arrives as 80, and (80 + 32) >> 6 = 1. The other seven values
        // are not written.
        values[0] = (x0 + 32) >> 6;
        return true;
    }
    // The rounding term 32 is scaled together with x0, as half of the 64 still to be divided out;
    // the final shift of 17 is 11 + 6.
    const Word a0 = Scaled(x0 + 32, 11);
    Word t = W7 * (Word(x1) + Word(x7));
    const Word b4 = t + (W1 - W7) * Word(x1);
    const Word b5 = t - (W1 + W7) * Word(x7);
    t = W3 * (Word(x5) + Word(x3));
    const Word b6 = t - (W3 - W5) * Word(x5);
    const Word b7 = t - (W3 + W5) * Word(x3);
    const Word e0 = a0 + Scaled(x4, 11);
    const Word e1 = a0 - Scaled(x4, 11);
    t = W6 * (Word(x2) + Word(x6));
    const Word e2 = t - (W2 + W6) * Word(x6);
    const Word e3 = t + (W2 - W6) * Word(x2);
    const Word s1 = b4 + b6, s4 = b4 - b6, s6 = b5 + b7, s5 = b5 - b7;
    const Word f7 = e0 + e3, f8 = e0 - e3, f3 = e1 + e2, f0 = e1 - e2;
    // The division by 256 is split into 3 bits before the product with 181 and 5 after it, which
    // keeps the product of these larger row inputs smaller.
    const Word g2 = Word(Signed(181 * Word(Signed(s4 + s5 + 4) >> 3) + 16) >> 5);
    const Word g4 = Word(Signed(181 * Word(Signed(s4 - s5 + 4) >> 3) + 16) >> 5);
    values[0] = Signed(f7 + s1) >> 17;
    values[1] = Signed(f3 + g2) >> 17;
    values[2] = Signed(f0 + g4) >> 17;
    values[3] = Signed(f8 + s6) >> 17;
    values[4] = Signed(f8 - s6) >> 17;
    values[5] = Signed(f0 - g4) >> 17;
    values[6] = Signed(f3 - g2) >> 17;
    values[7] = Signed(f7 - s1) >> 17;
    return false;
}

bool IdctRowLeft4(const int16_t* row, int32_t* values)
{
    // Columns 4-7 are taken as zero and not read, so each rotation shrinks to single products.
    // With the smaller scale of 2^8 the final shift is 8 + 6 = 14.
    const int32_t x0 = row[0], x1 = row[1], x2 = row[2], x3 = row[3];
    if ((x1 | x2 | x3) == 0) {
        values[0] = (x0 + 32) >> 6;
        return true;
    }
    // Every product rounded to the 2^8 scale before use.
    auto product = [](Word w, int32_t x) { return Word(Signed(w * Word(x) + 4) >> 3); };
    const Word a0 = Scaled(x0 + 32, 8);
    const Word b4 = product(W1, x1);
    const Word b5 = product(W7, x1);
    const Word b6 = product(W3, x3);
    // The factor is negated, not the rounded product, and the two can differ: for x3 = 4 this
    // gives -804, while negating the rounded product would give -805.
    const Word b7 = product(Word(0) - W5, x3);
    const Word e2 = product(W6, x2);
    const Word e3 = product(W2, x2);
    const Word s1 = b4 + b6, s4 = b4 - b6, s6 = b5 + b7, s5 = b5 - b7;
    const Word f7 = a0 + e3, f8 = a0 - e3, f3 = a0 + e2, f0 = a0 - e2;
    const Word g2 = Word(Signed(181 * (s4 + s5) + 128) >> 8);
    const Word g4 = Word(Signed(181 * (s4 - s5) + 128) >> 8);
    values[0] = Signed(f7 + s1) >> 14;
    values[1] = Signed(f3 + g2) >> 14;
    values[2] = Signed(f0 + g4) >> 14;
    values[3] = Signed(f8 + s6) >> 14;
    values[4] = Signed(f8 - s6) >> 14;
    values[5] = Signed(f0 - g4) >> 14;
    values[6] = Signed(f3 - g2) >> 14;
    values[7] = Signed(f7 - s1) >> 14;
    return false;
}

inline uint8_t ClampByte(int32_t v)
{
    return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
}

void StoreRow(const int32_t* values, bool dcRow, uint8_t* destination, const uint8_t* prediction)
{
    // For a DC row only values[0] is set, so the other entries must not be read.
    if (dcRow) {
        const int32_t v = values[0];
        if (prediction == nullptr) {
            const uint8_t sample = ClampByte(v);
            for (int i = 0; i < 8; ++i)
                destination[i] = sample;
        } else {
            for (int i = 0; i < 8; ++i)
                destination[i] = ClampByte(prediction[i] + v);
        }
        return;
    }
    if (prediction == nullptr) {
        for (int i = 0; i < 8; ++i)
            destination[i] = ClampByte(values[i]);
    } else {
        for (int i = 0; i < 8; ++i)
            destination[i] = ClampByte(prediction[i] + values[i]);
    }
}

template <int Columns, bool (*Row)(const int16_t*, int32_t*)>
void Transform(int16_t* block, uint8_t* destination, int32_t pitch, const uint8_t* prediction)
{
    // With Columns at 4 the right half of the block is neither transformed nor read, so the
    // matching Row function must ignore it too.
    for (int c = 0; c < Columns; ++c)
        IdctColumn(block + c);
    int32_t values[8];
    for (int r = 0; r < 8; ++r) {
        const bool dcRow = Row(block + 8 * r, values);
        // The row number is widened before the multiplication, so the offset is formed at pointer
        // width. The prediction advances by its own fixed pitch of 8.
        StoreRow(values, dcRow, destination + intptr_t(r) * pitch, prediction);
        if (prediction != nullptr)
            prediction += 8;
    }
}

} // namespace

void InverseDct8x8(int16_t* block, uint8_t* destination, int32_t pitch, const uint8_t* prediction)
{
    Transform<8, IdctRow>(block, destination, pitch, prediction);
}

void InverseDct8x8Left4(int16_t* block, uint8_t* destination, int32_t pitch, const uint8_t* prediction)
{
    Transform<4, IdctRowLeft4>(block, destination, pitch, prediction);
}

void InverseDct8x8Raw(int16_t* block, int32_t* values)
{
    for (int c = 0; c < 8; ++c)
        IdctColumn(block + c);
    for (int r = 0; r < 8; ++r) {
        int32_t* row = values + 8 * r;
        // IdctRow leaves seven entries of a DC row unset, and there is no StoreRow here to spread
        // the value.
        if (IdctRow(block + 8 * r, row)) {
            for (int i = 1; i < 8; ++i)
                row[i] = row[0];
        }
    }
}

} // namespace quellar
