/*
 * Tests the YV12 scalers, chiefly by computing their output a second time from the step rules.
 * RowModel derives one output row from the step alone, ModelPlane chooses the source rows for it,
 * and RowsEqualThePerPixelModel compares the result with the scaler's over many sizes and crops.
 * The fixture's helpers carry the usual path: Scaler sets the input and then the output type,
 * SetSource sets a crop, and Run converts. The remaining tests cover plain copies, leftover
 * columns, the moment at which settings take effect, refusals, the row patterns and reference
 * pictures from swscale.
 */
#include "kernel/arith/Arithmetic.h"
#include "mediaproc/scale/YV12RowPattern.h"
#include "mediaproc/scale/YV12Scalers.h"
#include "tests/mediaproc/MediaprocTestSupport.h"

#include <gtest/gtest.h>

using namespace quellar;
using namespace quellar::testing;

namespace {

namespace Sub = VideoConverterSubId;

// An independent per-pixel model of the nearest and linear row rules: the step codes, the
// patterns, the run order and the taps are followed sample by sample, reading the source
// through a clamp to the picture.
class RowModel {
public:
    // The step is the source distance per output pixel in 16.16 fixed point, so 0x8000 doubles the
    // width and 0x20000 halves it. The same model serves luma, which is made of two runs of the
    // chroma width.
    RowModel(int32_t chromaWidth, int32_t step, bool linear)
        : width_(chromaWidth)
        , step_(step)
        , linear_(linear)
    {
    }

    // Rounds the position of pixel k to the nearest source sample. With step 0x18000, pixels 0 to
    // 3 give 0, 2, 3 and 5.
    int32_t Index(int64_t k) const { return static_cast<int32_t>((k * step_ + 0x8000) >> 16); }
    // Tells how many source samples pixel k consumes. When enlarging, the difference looks back
    // and pixel 0 consumes nothing, so step 0x8000 gives 0, 1, 0, 1. From step 0x10000 up it looks
    // ahead, so step 0x18000 gives 2, 1, 2. Row depends on this split: a first advance of 0 means
    // that it must load a sample beforehand.
    int32_t Advance(int32_t k) const
    {
        if (step_ < 0x10000)
            return k == 0 ? 0 : Index(k) - Index(k - 1);
        return Index(k + 1) - Index(k);
    }
    bool Blend(int32_t k) const
    {
        if (!linear_)
            return false;
        const int64_t p = int64_t(k) * step_;
        // When enlarging, a pixel is blended if its position lies half a sample or more past a
        // source sample. Step 0x8000 flags the odd pixels; step 0x10000 flags none.
        if (step_ <= 0x10000)
            return p & 0x8000;
        if (step_ >= 0x20000)
            return true;
        // Between 1 and 2 samples a step, a pixel is blended if the stretch it covers takes more
        // than a quarter of both its first and its last sample. With step 0x18000, pixel 0 ends
        // exactly on a sample boundary and is not blended, while pixel 1 covers one whole sample
        // and half of the next and is.
        return 0x10000 - ((p + 0x8000) & 0xFFFF) > 0x4000 && ((p + 0x8000 + step_) & 0xFFFF) > 0x4000;
    }
    // Packs the codes of four pixels, lowest byte first, each with its advance in the low seven
    // bits and the blend flag on top. Linear doubling gives the codes 00, 81, 00, 81, hence
    // 0x81008100. Two groups follow the same pattern exactly when their words are equal.
    uint32_t GroupWord(int32_t g) const
    {
        uint32_t word = 0;
        for (int32_t i = 0; i < 4; ++i)
            word |= uint32_t(std::min(Advance(4 * g + i), 127) | (Blend(4 * g + i) ? 0x80 : 0)) << (8 * i);
        return word;
    }

    // One output row of `runs` chroma runs from one source row (or two, averaged).
    void Row(const uint8_t* upper, const uint8_t* lower, int32_t available, int32_t runs, uint8_t* out) const
    {
        // Clamping the column lets taps run past the right edge of the plane by repeating its last
        // sample. `sum` keeps two rows undivided, so that an average of four samples is rounded
        // once instead of twice.
        auto at = [&](const uint8_t* row, int32_t x) { return int32_t(row[std::clamp(x, 0, available - 1)]); };
        auto sample = [&](int32_t x) { return lower ? (at(upper, x) + at(lower, x)) >> 1 : at(upper, x); };
        auto sum = [&](int32_t x) { return at(upper, x) + at(lower, x); };
        int32_t position = 0, current = 0, left = 0, right = 0, blended = sample(0);
        bool wide = false;
        // If the first pixel consumes nothing, it would have no sample to show, so sample 0 is
        // loaded here and reading goes on from 1.
        if (Advance(0) == 0) {
            right = sample(0);
            current = at(upper, 0);
            position = 1;
        }
        const uint32_t first = GroupWord(0);
        int32_t o = 0;
        // The codes start again at k = 0 for the second run, but the position and the loaded
        // samples carry over. Luma therefore continues in its right half where the left half
        // stopped.
        for (int32_t run = 0; run < runs; ++run) {
            for (int32_t k = 0; k < width_; ++k) {
                const int32_t a = Advance(k);
                const bool f = Blend(k);
                if (!linear_) {
                    // The sample is read before the position moves on, so halving takes source
                    // columns 0, 2, 4 and so on. An advance of 0 repeats the previous sample.
                    if (a != 0) {
                        current = at(upper, position);
                        position += a;
                    }
                    out[o++] = static_cast<uint8_t>(current);
                    continue;
                }
                // An advance of 1 slides the pair along by one sample, while a larger one loads a
                // fresh pair at the position. Two source rows and an advance of 3 or more switch
                // to `wide`, where left and right are sums over both rows and still have to be
                // divided.
                if (a == 1) {
                    left = right;
                    right = sample(position);
                    wide = false;
                } else if (a >= 2) {
                    wide = lower && a >= 3;
                    left = wide ? sum(position) : sample(position);
                    right = wide ? sum(position + 1) : sample(position + 1);
                }
                position += a;
                // A flagged pixel that consumes nothing keeps the last average. In wide mode the
                // pair adds up four samples, hence the shift by 2.
                if (f && a != 0)
                    blended = wide ? (left + right) >> 2 : (left + right) >> 1;
                // Groups with the same codes as group 0 give the right-hand sample even where a
                // pixel is flagged. Halving shows it: each code is 0x82, so the row 10, 20, 30, 40
                // becomes 20, 40 and not the averages 15 and 35.
                const bool firstPattern = GroupWord(k / 4) == first;
                out[o++] = static_cast<uint8_t>(f && !firstPattern ? blended : wide ? right >> 1 : right);
            }
        }
    }

private:
    int32_t width_;
    int64_t step_;
    bool linear_;
};

// A source plane as a whole; the crop's corner is passed to ModelPlane separately, so `width` and
// `rows` are the limits for clamping and not the size of the crop.
struct Plane {
    const uint8_t* base;
    int32_t pitch, width, rows;
};

// The scaled plane as the model computes it: `runs` chroma runs per row, rows chosen by the
// vertical rule of the method.
void ModelPlane(const RowModel& model, bool linear, const Plane& source, int32_t left, int32_t top,
    int32_t verticalStep, int32_t runs, uint8_t* out, int32_t pitch, int32_t rows)
{
    for (int32_t i = 0; i < rows; ++i) {
        // Rows have no half-sample offset, unlike the columns in Index: output row i starts at
        // exactly top + i * step, and its integer part is the upper source row.
        const int64_t pv = (int64_t(top) << 16) + int64_t(i) * verticalStep;
        const int32_t r = std::min(int32_t(pv >> 16), source.rows - 1);
        const int64_t f = pv & 0xFFFF;
        bool two = false;
        // The linear method averages two rows. When enlarging, it does so from a fraction of one
        // half on: with step 0x8000, output row 1 averages source rows 0 and 1, and row 2 takes
        // row 1 alone. When shrinking, it does so if the step crosses two row boundaries or covers
        // more than a quarter of both end rows.
        if (linear)
            two = verticalStep <= 0x10000 ? f >= 0x8000
                                          : ((pv + verticalStep) >> 16) - (pv >> 16) >= 2
                    || (0x10000 - f > 0x4000 && ((pv + verticalStep) & 0xFFFF) > 0x4000);
        const uint8_t* upper = source.base + int64_t(r) * source.pitch + left;
        // On the last source row the lower row is the same one again, so the average leaves it
        // unchanged.
        const uint8_t* lower = two ? source.base + int64_t(std::min(r + 1, source.rows - 1)) * source.pitch + left : nullptr;
        uint8_t* row = out + int64_t(i) * pitch;
        // The columns left of the plane's right edge are offered, not those of the crop, so a tap
        // near the crop's edge can read real samples beyond it.
        model.Row(upper, lower, source.width - left, runs, row);
    }
}

} // namespace

class YV12ScalerTest : public MediaprocFixture {
protected:
    // The order matters, since the output type is judged against an input that is already set.
    // Failures are recorded without stopping, so the caller gets the converter back either way.
    QuellarPtr<VideoConverterInterface> Scaler(int32_t subId, const VideoPictureRecord& in,
        const VideoPictureRecord& out)
    {
        auto scaler = Converter(subId);
        EXPECT_EQ(SetInput(scaler.get(), PlanarType(in).get()), 0);
        EXPECT_EQ(scaler->SetOutputType(PlanarType(out).get()), 0);
        return scaler;
    }

    static ResultCode SetSource(VideoConverterInterface* scaler, const Rect* rect)
    {
        return QueryAs<ConverterRectInterface>(scaler)->SetSourceRect(rect);
    }

    PlanarPicture Random(int32_t width, int32_t height, uint32_t seed)
    {
        PlanarPicture picture = MakePlanarPicture(Picture(width, height));
        picture.Randomise(seed);
        return picture;
    }

    // Convert receives bare pointers, so `out` must be the record that was negotiated as output;
    // otherwise the buffer's size and layout would not match what is written.
    PlanarPicture Run(VideoConverterInterface* scaler, PlanarPicture& in, const VideoPictureRecord& out)
    {
        PlanarPicture result = MakePlanarPicture(out);
        EXPECT_EQ(scaler->Convert(in.bytes.data(), result.bytes.data()), 0);
        return result;
    }
};

TEST_F(YV12ScalerTest, MembersAnswerTheirViewsAndNames)
{
    struct Case {
        InterfaceId id;
        int32_t index;
        const char* name;
    } cases[] = {{573, Sub::YV12Linear, "QuellarVideoResizerYV12_YV12_Linear"},
        {573, Sub::YV12Cubic, "QuellarVideoResizerYV12_YV12_Cubic"},
        {573, Sub::YV12Nearest, "QuellarVideoResizerYV12_YV12_Nearest"},
        {578, 0, "QuellarVideoResizerYV12_YV12_Resizer"}};
    for (const Case& c : cases) {
        // The case with the resizer's own interface id is created through that interface and then
        // queried for the converter view; its index of 0 is not used.
        auto scaler = c.id == YV12ResizerInterface::kId
            ? QueryAs<VideoConverterInterface>(Create<YV12ResizerInterface>().get())
            : Converter(c.index);
        ASSERT_TRUE(scaler) << c.name;
        auto info = QueryAs<ClassInfoInterface>(scaler.get());
        EXPECT_STREQ(info->GetClassName(), c.name);
        EXPECT_EQ(info->GetPrimaryInterfaceId(), c.id);
        for (InterfaceId view : {573, 578, 587, 504, 579, 592, 574})
            EXPECT_TRUE(scaler->QueryInterface(view)) << c.name << " " << view;
    }
}

TEST_F(YV12ScalerTest, EqualSizesCopyPlanesOrRows)
{
    PlanarPicture in = Random(176, 144, 1);
    // Equal sizes and pitches: the planes.
    {
        auto scaler = Scaler(Sub::YV12Linear, in.record, in.record);
        EXPECT_EQ(Run(scaler.get(), in, in.record).bytes, in.bytes);
    }
    // A 96 x 64 crop: from its own position, with the output's pitches or with the input's.
    const Rect crop {18, 10, 114, 74};
    // Keeps the pitches and plane offsets of the 176 x 144 input but shrinks the visible size, so
    // one of the two outputs shares its pitches with the input and the other does not.
    VideoPictureRecord samePitch = Picture(176, 144);
    samePitch.width = 96;
    samePitch.height = 64;
    for (const VideoPictureRecord& out : {Picture(96, 64), samePitch}) {
        auto scaler = Scaler(Sub::YV12Nearest, in.record, out);
        ASSERT_EQ(SetSource(scaler.get(), &crop), 0);
        PlanarPicture result = Run(scaler.get(), in, out);
        for (int32_t y = 0; y < 64; ++y)
            for (int32_t x = 0; x < 96; ++x)
                ASSERT_EQ(result.Y(x, y), in.Y(18 + x, 10 + y)) << x << "," << y;
        // The crop's corner at 18, 10 is even, so it lies at exactly 9, 5 in the chroma planes.
        for (int32_t y = 0; y < 32; ++y)
            for (int32_t x = 0; x < 48; ++x) {
                ASSERT_EQ(result.U(x, y), in.U(9 + x, 5 + y));
                ASSERT_EQ(result.V(x, y), in.V(9 + x, 5 + y));
            }
    }
}

TEST_F(YV12ScalerTest, ColumnsPastTheLastGroupRepeatTheLastScaledColumn)
{
    PlanarPicture in = Random(176, 144, 2);
    for (int32_t sub : {Sub::YV12Nearest, Sub::YV12Linear, Sub::YV12Cubic}) {
        // Luma is scaled in groups of 8 columns, so of 100 columns 96 are scaled and 96 to 99
        // repeat column 95. In chroma, 48 of 50 are scaled and the last two repeat column 47.
        const VideoPictureRecord out = Picture(100, 80);
        auto scaler = Scaler(sub, in.record, out);
        PlanarPicture result = Run(scaler.get(), in, out);
        for (int32_t y = 0; y < 80; ++y)
            for (int32_t x = 96; x < 100; ++x)
                ASSERT_EQ(result.Y(x, y), result.Y(95, y)) << sub;
        for (int32_t y = 0; y < 40; ++y)
            for (int32_t x = 48; x < 50; ++x) {
                ASSERT_EQ(result.U(x, y), result.U(47, y)) << sub;
                ASSERT_EQ(result.V(x, y), result.V(47, y)) << sub;
            }
    }
    // Narrower than one group: nothing is scaled and the picture is black.
    const VideoPictureRecord narrow = Picture(6, 20);
    auto scaler = Scaler(Sub::YV12Linear, in.record, narrow);
    PlanarPicture result = Run(scaler.get(), in, narrow);
    for (int32_t y = 0; y < 20; ++y)
        for (int32_t x = 0; x < 6; ++x)
            ASSERT_EQ(result.Y(x, y), 0);
    EXPECT_EQ(result.U(2, 9), 0x80);
    EXPECT_EQ(result.V(0, 0), 0x80);
}

TEST_F(YV12ScalerTest, DefaultOutputAndIdentity)
{
    auto scaler = Converter(Sub::YV12Nearest);
    EXPECT_EQ(SetInput(scaler.get(), PlanarType(Picture(176, 144)).get()), 0);
    // No output type has been set: the default proposed after SetInput has the input's size, which
    // makes the conversion an identity.
    EXPECT_EQ(QueryAs<ConverterIdentityInterface>(scaler.get())->IsIdentity(), 1);

    // An input with U before V is proposed in its own plane order.
    VideoPictureRecord iyuv {};
    ops->FillPictureSimple(&iyuv, 176, 144, 0, 0, 0, 1);
    iyuv.avgTimePerFrame = 400000;
    EXPECT_EQ(SetInput(scaler.get(), PlanarType(iyuv).get()), 0);
    QuellarPtr<MediaFormatInterface> output;
    scaler->GetOutputType(output);
    auto format = QueryAs<VideoFormatInterface>(output.get());
    ASSERT_TRUE(format);
    // Comparing the whole record means that the frame time and the plane offsets must survive too,
    // not just the size.
    EXPECT_EQ(std::memcmp(format->GetRecord(), &iyuv, sizeof iyuv), 0);

    auto resizer = QueryAs<YV12ResizerInterface>(scaler.get());
    EXPECT_EQ(resizer->SetDefaultOutputSize(320, 240), 0);
    // The input is set again after the default size has been changed. The new proposal has that
    // size but keeps the input's frame time, and the scaler is no longer an identity.
    EXPECT_EQ(SetInput(scaler.get(), PlanarType(iyuv).get()), 0);
    QuellarPtr<QuellarSmartArray> proposals;
    scaler->GetOutputTypes(proposals);
    ASSERT_EQ(proposals->Count(), 1);
    QuellarPtr<> first;
    proposals->GetAt(first, 0);
    const VideoPictureRecord* proposed = QueryAs<VideoFormatInterface>(first.get())->GetRecord();
    EXPECT_EQ(proposed->width, 320);
    EXPECT_EQ(proposed->height, 240);
    EXPECT_EQ(proposed->avgTimePerFrame, 400000);
    EXPECT_EQ(QueryAs<ConverterIdentityInterface>(scaler.get())->IsIdentity(), 0);
}

TEST_F(YV12ScalerTest, SettingsTakeEffectWithTheNextOutputType)
{
    PlanarPicture in = Random(176, 144, 3);
    const VideoPictureRecord out = Picture(320, 240);
    auto linear = Scaler(Sub::YV12Linear, in.record, out);
    auto cubic = Scaler(Sub::YV12Cubic, in.record, out);
    const PlanarPicture linearResult = Run(linear.get(), in, out);
    const PlanarPicture cubicResult = Run(cubic.get(), in, out);
    // Without this difference the comparisons below could not tell which of the two methods ran.
    ASSERT_NE(linearResult.bytes, cubicResult.bytes);

    auto resizer = QueryAs<YV12ResizerInterface>(linear.get());
    EXPECT_EQ(resizer->SetHighQuality(1), 0);
    // The quality setting alone changes nothing; the linear result stands until SetOutputType is
    // called again, even with the same type.
    EXPECT_EQ(Run(linear.get(), in, out).bytes, linearResult.bytes);
    EXPECT_EQ(linear->SetOutputType(PlanarType(out).get()), 0);
    EXPECT_EQ(Run(linear.get(), in, out).bytes, cubicResult.bytes);

    // A crop set afterwards is used from its position but the plan is kept.
    const Rect bad {10, 10, 10, 20};
    // Left and right are equal, so the rectangle is empty and is refused. The conversion after it
    // still gives the earlier result, so the refused rectangle has had no effect.
    EXPECT_EQ(SetSource(linear.get(), &bad), Result::Failed);
    EXPECT_EQ(Run(linear.get(), in, out).bytes, cubicResult.bytes);

    auto unset = Converter(Sub::YV12Nearest);
    std::vector<uint8_t> buffer(size_t(out.frameSize), 0x5A);
    EXPECT_EQ(unset->Convert(in.bytes.data(), buffer.data()), Result::Failed);
    EXPECT_EQ(linear->Convert(nullptr, buffer.data()), Result::Failed);
    EXPECT_EQ(buffer, std::vector<uint8_t>(size_t(out.frameSize), 0x5A));
}

TEST_F(YV12ScalerTest, BadSizesAndCropsOutsideThePicture)
{
    auto scaler = Converter(Sub::YV12Linear);
    EXPECT_EQ(SetInput(scaler.get(), PlanarType(Picture(32768, 16)).get()), Result::NotOfThisKind);
    EXPECT_EQ(SetInput(scaler.get(), PlanarType(Picture(176, 144)).get()), 0);
    EXPECT_EQ(scaler->SetOutputType(PlanarType(Picture(16, 32768)).get()), Result::NotOfThisKind);

    PlanarPicture in = Random(176, 144, 4);
    const VideoPictureRecord out = Picture(320, 240);
    scaler = Scaler(Sub::YV12Linear, in.record, out);
    const Rect outside {200, 0, 300, 100};
    // SetSource accepts the rectangle although it starts at column 200 of a picture 176 wide. The
    // comparison with the picture happens in Convert, which refuses it before writing.
    ASSERT_EQ(SetSource(scaler.get(), &outside), 0);
    std::vector<uint8_t> buffer(size_t(out.frameSize), 0x5A);
    EXPECT_EQ(scaler->Convert(in.bytes.data(), buffer.data()), Result::InvalidArgument);
    EXPECT_EQ(buffer, std::vector<uint8_t>(size_t(out.frameSize), 0x5A));
    // Partly outside: only the part inside is read.
    const Rect partly {100, 100, 400, 400};
    // Of this rectangle, columns 100 to 175 and rows 100 to 143 lie inside the picture.
    ASSERT_EQ(SetSource(scaler.get(), &partly), 0);
    EXPECT_EQ(scaler->Convert(in.bytes.data(), buffer.data()), 0);
}

TEST_F(YV12ScalerTest, ThePlanarScalersAndTheRotatorRefuseAPictureOfAnotherKindWithMinusOne)
{
    struct Member {
        const char* name;
        QuellarPtr<VideoConverterInterface> converter;
        // The fused scalers take a bitmap as their output, the others a planar picture.
        bool planarOutput;
    };
    const Member members[] = {
        {"nearest", Converter(Sub::YV12Nearest), true},
        {"linear", Converter(Sub::YV12Linear), true},
        {"cubic", Converter(Sub::YV12Cubic), true},
        {"resizer", QuellarPtr<VideoConverterInterface>(Create<YV12ResizerInterface>().get()), true},
        {"rotator", Converter(Sub::RotateYV12), true},
        {"fused RGB16", Converter(Sub::ScaleYUVToRGB16), false},
        {"fused RGB32", Converter(Sub::ScaleYUVToRGB32), false},
    };
    VideoPictureRecord other = Picture(176, 144);
    other.kind = 2;
    QuellarPtr<VideoFormatInterface> otherKind;
    formats->NewVideoFormat(otherKind, &other);
    ASSERT_TRUE(otherKind);
    for (const Member& member : members) {
        ASSERT_TRUE(member.converter) << member.name;
        EXPECT_EQ(SetInput(member.converter.get(), otherKind.get()), Result::Failed) << member.name;
        // A refused input does no lasting harm: the same converter must take a proper planar
        // picture right afterwards. It needs that input before the output type can be tried.
        ASSERT_EQ(SetInput(member.converter.get(), PlanarType(Picture(176, 144)).get()), 0) << member.name;
        if (member.planarOutput) {
            EXPECT_EQ(member.converter->SetOutputType(otherKind.get()), Result::Failed) << member.name;
        }
    }
}

TEST_F(YV12ScalerTest, PatternsFollowTheStepRules)
{
    // Nearest halving: every advance is 2 and pixel k takes index 2k.
    const YV12RowPattern halving(160, 0x20000, true);
    for (int32_t k = 0; k < 160; ++k) {
        ASSERT_EQ(halving.Codes()[size_t(k)], 2);
        ASSERT_EQ(halving.Indexes()[size_t(k)], 2 * k);
    }
    EXPECT_EQ(halving.Patterns().size(), 1u);

    // Linear shrinking by more than 2 flags every pixel, and blends all but the groups running
    // group 0's pattern.
    const YV12RowPattern shrink(40, static_cast<int32_t>(MulDiv(88, 65536, 40)), false);
    const YV12RowPlan plan = YV12RowPlan::Build(1, shrink, 176, 88);
    for (int32_t k = 0; k < 40; ++k) {
        ASSERT_TRUE(shrink.Codes()[size_t(k)] & YV12RowPattern::kBlend);
        // The same exception as in RowModel::Row: flagged pixels in groups that run pattern 0 take
        // the right sample instead of the blend.
        const bool firstPattern = shrink.GroupPatterns()[size_t(k / 4)] == 0;
        EXPECT_EQ(plan.chromaTaps[size_t(k)].kind == YV12LinearTap::kRight, firstPattern) << k;
    }

    // Distinct patterns in first-use order and the run order of the table.
    const YV12RowPattern enlarge(160, static_cast<int32_t>(MulDiv(88, 65536, 160)), false);
    // 88 * 65536 / 160 is 36044.8, so the expected 36044 shows that the fraction is dropped and
    // not rounded.
    EXPECT_EQ(enlarge.Step(), 36044);
    EXPECT_EQ(enlarge.GroupPatterns()[0], 0);
    for (size_t i = 0; i < enlarge.Patterns().size(); ++i)
        EXPECT_EQ(enlarge.Patterns()[i].ordinal, int32_t(i));
    std::vector<int32_t> table;
    // 160 pixels make 40 groups, and the table has 80 entries because luma goes through them
    // twice. At the places checked, an entry leads to the following group: entry 39 goes back to 0
    // for the second run, and entry 79 ends the row.
    EXPECT_EQ(enlarge.BuildJumpTable(table), 40);
    ASSERT_EQ(table.size(), 80u);
    EXPECT_EQ(table[0], 1);
    EXPECT_EQ(table[38], 39);
    EXPECT_EQ(table[39], 0);
    EXPECT_EQ(table[40], 1);
    EXPECT_EQ(table[79], YV12RowPattern::kEpilogue);
}

TEST_F(YV12ScalerTest, RowsEqualThePerPixelModel)
{
    PlanarPicture in = Random(736, 288, 5);
    std::mt19937 random(6);
    auto pick = [&](int32_t low, int32_t high) { return std::uniform_int_distribution<int32_t>(low, high)(random); };
    // Widths are multiples of 8, so no leftover columns arise and the model covers the full row.
    // Two methods at 89 widths give 178 conversions.
    for (int32_t width = 16; width <= 720; width += 8) {
        for (int32_t sub : {Sub::YV12Nearest, Sub::YV12Linear}) {
            const bool linear = sub == Sub::YV12Linear;
            Rect rect {pick(0, 60), pick(0, 40), 0, 0};
            // The ranges depend on the corner drawn first, so the crop stays inside 736 x 288 and
            // is at least 16 x 8.
            rect.right = rect.left + pick(16, 736 - rect.left);
            rect.bottom = rect.top + pick(8, 288 - rect.top);
            const int32_t height = 2 * pick(1, 150);
            SCOPED_TRACE(::testing::Message() << width << "x" << height << " linear " << linear << " from "
                                              << rect.left << "," << rect.top << "," << rect.right << ","
                                              << rect.bottom);
            const VideoPictureRecord out = Picture(width, height);
            auto scaler = Scaler(sub, in.record, out);
            ASSERT_EQ(SetSource(scaler.get(), &rect), 0);
            PlanarPicture result = Run(scaler.get(), in, out);

            const int32_t chromaWidth = width / 8 * 8 / 2;
            // The steps follow from the crop's size, not the picture's. One horizontal step serves
            // luma and chroma, because luma is two chroma runs side by side.
            const RowModel model(chromaWidth, static_cast<int32_t>(MulDiv((rect.right - rect.left) / 2, 65536, chromaWidth)),
                linear);
            // Top and bottom are halved before they are subtracted, unlike the width above: rows 5
            // to 14 give 7 - 2 = 5 chroma rows, where halving the difference would give 4.
            const int32_t verticalStep
                = static_cast<int32_t>(MulDiv(rect.bottom / 2 - rect.top / 2, 65536, height / 2));
            PlanarPicture expected = MakePlanarPicture(out);
            const VideoPictureRecord& r = in.record;
            ModelPlane(model, linear, {in.bytes.data(), r.yPitch, 736, 288}, rect.left, rect.top, verticalStep, 2,
                expected.bytes.data(), out.yPitch, height);
            // Luma took two runs and the full height; U and V take one run and half the height,
            // from half the crop's corner but with the same steps.
            for (int32_t offset : {0, 1}) {
                const int32_t inOffset = offset ? r.vOffset : r.uOffset;
                const int32_t outOffset = offset ? out.vOffset : out.uOffset;
                ModelPlane(model, linear, {in.bytes.data() + inOffset, r.chromaPitch, 368, 144}, rect.left / 2,
                    rect.top / 2, verticalStep, 1, expected.bytes.data() + outOffset, out.chromaPitch, height / 2);
            }
            for (int32_t y = 0; y < height; ++y)
                for (int32_t x = 0; x < width; ++x)
                    ASSERT_EQ(result.Y(x, y), expected.Y(x, y)) << "Y " << x << "," << y;
            for (int32_t y = 0; y < height / 2; ++y)
                for (int32_t x = 0; x < chromaWidth; ++x) {
                    ASSERT_EQ(result.U(x, y), expected.U(x, y)) << "U " << x << "," << y;
                    ASSERT_EQ(result.V(x, y), expected.V(x, y)) << "V " << x << "," << y;
                }
        }
    }
}

// Against swscale (tools/make-mediaproc-fixtures.sh, section scale): ramps whose samples equal
// their column (256 x 64) or row (64 x 256), scaled with `neighbor` and `bilinear`; the
// references keep two luma lines (one chroma line) across the scaled direction.
TEST_F(YV12ScalerTest, RampsAgreeWithSwscale)
{
    auto load = [this](const char* name, int32_t width, int32_t height) {
        PlanarPicture picture = MakePlanarPicture(Picture(width, height));
        const std::vector<uint8_t> planes = ReadFixture(std::string("scale/") + name);
        EXPECT_EQ(planes.size(), size_t(width * height * 3 / 2)) << name;
        // The planes are copied in only if the size is right, so a fixture of the wrong size is
        // reported by the expectation above.
        if (planes.size() == size_t(width * height * 3 / 2))
            picture.Fill(planes);
        return picture;
    };
    PlanarPicture across = load("ramp-x.yuv", 256, 64);
    PlanarPicture down = load("ramp-y.yuv", 64, 256);
    struct Method {
        int32_t sub;
        const char* flags;
    } methods[] = {{Sub::YV12Nearest, "neighbor"}, {Sub::YV12Linear, "bilinear"}};
    for (const Method& method : methods) {
        for (int32_t width : {64, 96, 128, 160, 200, 240, 320, 384, 504, 800}) {
            SCOPED_TRACE(::testing::Message() << method.flags << " width " << width);
            const std::vector<uint8_t> reference
                = ReadFixture("scale/ramp-x." + std::string(method.flags) + "." + std::to_string(width) + ".yuv");
            // A reference holds two luma lines, then half a line of U and half a line of V: 2 *
            // width + width / 2 + width / 2 bytes.
            ASSERT_EQ(reference.size(), size_t(3 * width));
            const VideoPictureRecord out = Picture(width, 64);
            auto scaler = Scaler(method.sub, across.record, out);
            PlanarPicture result = Run(scaler.get(), across, out);
            // On a ramp, a difference in luma value is a difference in source position, so a
            // tolerance of 1 allows the two scalers to choose neighbouring columns.
            const int32_t tolerance = method.sub == Sub::YV12Nearest && width >= 128 ? 1 : 2;
            for (int32_t x = 0; x < width; ++x) {
                EXPECT_NEAR(result.Y(x, 0), reference[size_t(x)], tolerance) << "Y " << x;
                EXPECT_NEAR(result.Y(x, 1), reference[size_t(width + x)], tolerance) << "Y " << x;
            }
            for (int32_t x = 0; x < width / 2; ++x) {
                EXPECT_NEAR(result.U(x, 0), reference[size_t(2 * width + x)], tolerance) << "U " << x;
                EXPECT_NEAR(result.V(x, 0), reference[size_t(2 * width + width / 2 + x)], tolerance) << "V " << x;
            }
        }
        for (int32_t height : {64, 96, 128, 144, 200, 240, 320, 480}) {
            SCOPED_TRACE(::testing::Message() << method.flags << " height " << height);
            const std::vector<uint8_t> reference
                = ReadFixture("scale/ramp-y." + std::string(method.flags) + "." + std::to_string(height) + ".yuv");
            // Here the two luma samples of a row lie next to each other, so row y starts at 2 * y.
            // The U column follows at 2 * height and the V column height / 2 after it.
            ASSERT_EQ(reference.size(), size_t(3 * height));
            const VideoPictureRecord out = Picture(64, height);
            auto scaler = Scaler(method.sub, down.record, out);
            PlanarPicture result = Run(scaler.get(), down, out);
            const int32_t tolerance = method.sub == Sub::YV12Nearest && height >= 128 ? 1 : 2;
            for (int32_t y = 0; y < height; ++y) {
                EXPECT_NEAR(result.Y(0, y), reference[size_t(2 * y)], tolerance) << "Y " << y;
                EXPECT_NEAR(result.Y(1, y), reference[size_t(2 * y + 1)], tolerance) << "Y " << y;
            }
            for (int32_t y = 0; y < height / 2; ++y) {
                EXPECT_NEAR(result.U(0, y), reference[size_t(2 * height + y)], tolerance) << "U " << y;
                EXPECT_NEAR(result.V(0, y), reference[size_t(2 * height + height / 2 + y)], tolerance) << "V " << y;
            }
        }
    }
}

TEST_F(YV12ScalerTest, HighQualityEnlargingAgreesWithSwscaleBicubic)
{
    struct Case {
        int32_t width, height, outWidth, outHeight;
    } cases[] = {{176, 144, 320, 240}, {320, 240, 800, 480}};
    for (const Case& c : cases) {
        const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
        const std::string outSize = std::to_string(c.outWidth) + "x" + std::to_string(c.outHeight);
        SCOPED_TRACE(size + " to " + outSize);
        PlanarPicture in = MakePlanarPicture(Picture(c.width, c.height));
        in.Fill(ReadFixture("scale/testsrc2." + size + ".yuv"));
        PlanarPicture reference = MakePlanarPicture(Picture(c.outWidth, c.outHeight));
        const std::vector<uint8_t> planes = ReadFixture("scale/testsrc2." + size + ".bicubic." + outSize + ".yuv");
        // The size is checked before the planes are copied into the reference, so that the
        // comparison is not made against a partly filled picture.
        ASSERT_EQ(planes.size(), size_t(c.outWidth * c.outHeight * 3 / 2));
        reference.Fill(planes);
        auto scaler = Scaler(Sub::YV12Cubic, in.record, reference.record);
        PlanarPicture result = Run(scaler.get(), in, reference.record);
        Difference luma, chroma;
        for (int32_t y = 0; y < c.outHeight; ++y)
            for (int32_t x = 0; x < c.outWidth; ++x)
                luma.Add(result.Y(x, y), reference.Y(x, y));
        for (int32_t y = 0; y < c.outHeight / 2; ++y)
            for (int32_t x = 0; x < c.outWidth / 2; ++x) {
                chroma.Add(result.U(x, y), reference.U(x, y));
                chroma.Add(result.V(x, y), reference.V(x, y));
            }
        // The limits apply to the worst single sample, not to an average; U and V share one limit,
        // one step wider than the limit for luma.
        EXPECT_LE(luma.largest, 2);
        EXPECT_LE(chroma.largest, 3);
    }
}
