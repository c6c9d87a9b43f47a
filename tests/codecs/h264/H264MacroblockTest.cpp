// Macroblock layer on hand-written slices, edge strengths and the deblocking tables, borders.

#include "H264FrameCrc.h"
#include "H264TestSupport.h"

#include "codecs/h264/H264Macroblock.h"

#include <gtest/gtest.h>

#include <cstring>

namespace quellar::testing {
namespace {

// A slice header for a 4-bit frame_num, POC type 2 and disable_deblocking_filter_idc 1, followed
// by the macroblock data `body` writes.
template<typename Body>
Bytes SliceWith(int type, int sliceType, int frameNum, Body body)
{
    BitWriter w;
    w.Ue(0).Ue(sliceType).Ue(0).Bits(frameNum, 4);
    if (type == 5)
        w.Ue(0);
    if (sliceType % 5 == 0)
        w.Bit(0).Bit(0); // no override, no reordering
    if (type == 5)
        w.Bit(0).Bit(0);
    else
        w.Bit(0);
    w.Se(0).Ue(1);
    body(w);
    return MakeNal(3, type, w.Rbsp());
}

// Intra_16x16, DC prediction, chroma DC, an empty luma DC block (coeff_token "1" for nC 0).
void GrayMacroblock(BitWriter& w)
{
    w.Ue(3).Ue(0).Se(0).Bit(1);
}

class MacroblockLayer : public ::testing::Test {
protected:
    void Start(int widthMbs)
    {
        core.reset(H264CreateDecoder(0));
        H264SetOptions(core.get(), 0, 0);
        recorder.Attach(core.get());
        SpsFields sps;
        sps.widthMbsMinus1 = widthMbs - 1;
        sps.heightMapUnitsMinus1 = 0;
        widthMbs_ = widthMbs;
        ASSERT_EQ(Steps(core.get(), { MakeSps(sps), MakePps({}) }), (std::vector<int32_t> { kH264StepSequence, kH264StepHandled }));
    }
    int32_t Idr()
    {
        return Steps(core.get(), { SliceWith(5, 7, 0, [&](BitWriter& w) {
            for (int i = 0; i < widthMbs_; ++i)
                GrayMacroblock(w);
        }) })[0];
    }

    CorePtr core;
    FrameCrcRecorder recorder;
    int widthMbs_ = 1;
};

TEST_F(MacroblockLayer, SkipRunThenTypedMacroblock)
{
    Start(4);
    ASSERT_EQ(Idr(), kH264StepPicture);
    // mb_skip_run 3, then P_L0_16x16 with a zero difference and no residual.
    const Bytes p = SliceWith(1, 5, 1, [](BitWriter& w) { w.Ue(3).Ue(0).Se(0).Se(0).Ue(0); });
    EXPECT_EQ(Steps(core.get(), { p })[0], kH264StepPicture);
    EXPECT_EQ(H264LastMacroblockResult(core.get()), kH264MbOk);
}

TEST_F(MacroblockLayer, SkipRunPastTheLastMacroblockEndsThePicture)
{
    Start(2);
    ASSERT_EQ(Idr(), kH264StepPicture);
    const Bytes p = SliceWith(1, 5, 1, [](BitWriter& w) { w.Ue(9); });
    EXPECT_EQ(Steps(core.get(), { p })[0], kH264StepPicture);
}

TEST_F(MacroblockLayer, OutOfRangeCodesEndTheSliceWithoutAPicture)
{
    struct Case {
        int type;
        int sliceType;
        void (*body)(BitWriter&);
        int32_t result;
    };
    const Case cases[] = {
        { 5, 7, [](BitWriter& w) { w.Ue(26); }, kH264MbBadIntraType },
        { 5, 7, [](BitWriter& w) { w.Ue(3).Ue(4); }, kH264MbBadChromaMode },
        { 1, 5, [](BitWriter& w) { w.Ue(0).Ue(31); }, kH264MbBadInterType },
        { 1, 5, [](BitWriter& w) { w.Ue(0).Ue(3).Ue(4); }, kH264MbBadSubType },
    };
    for (const Case& c : cases) {
        Start(1);
        if (c.type == 1)
            ASSERT_EQ(Idr(), kH264StepPicture);
        const size_t outputs = recorder.checksums.size();
        const Bytes slice = SliceWith(c.type, c.sliceType, c.type == 1 ? 1 : 0, c.body);
        EXPECT_NE(Steps(core.get(), { slice })[0], kH264StepPicture) << c.result;
        EXPECT_EQ(H264LastMacroblockResult(core.get()), c.result);
        H264FinishInput(core.get());
        H264Flush(core.get(), true);
        EXPECT_EQ(recorder.checksums.size(), outputs + (c.type == 1 ? 1 : 0)) << "only the reference is output";
    }
}

TEST(H264Deblocking, TableRecords)
{
    // Below index 16 alpha is 0, so nothing is filtered.
    for (int index = 0; index < 16; ++index) {
        EXPECT_EQ(H264AlphaTcAt(index).alpha, 0);
        EXPECT_EQ(H264BetaAt(index), 0);
    }
    // QP 51 with offset +12 clamps to index 51: tC0 13, 17, 25 kept as 14, 18, 26.
    const H264AlphaTc& top = H264AlphaTcAt(51 + 12);
    EXPECT_EQ(top.alpha, 255);
    EXPECT_EQ(top.tc[0], 14);
    EXPECT_EQ(top.tc[1], 18);
    EXPECT_EQ(top.tc[2], 26);
    EXPECT_EQ(H264BetaAt(51 + 12), 18);
}

class EdgeStrength : public ::testing::Test {
protected:
    void SetUp() override
    {
        store.list[0][0] = &pictureA;
        store.list[0][1] = &pictureB;
        store.list[1][0] = &pictureB;
        store.list[1][1] = &pictureA;
        store.listLength[0] = 2;
        store.listLength[1] = 2;
        p = Inter(0, -1, 0, 0);
        q = p;
    }
    static H264MbInfo Inter(int8_t ref0, int8_t ref1, int16_t mvx, int16_t mvy)
    {
        H264MbInfo info {};
        info.kind = kH264MbInter;
        std::memset(info.ref[0], ref0, 4);
        std::memset(info.ref[1], ref1, 4);
        for (auto& mv : info.mv[0]) {
            mv[0] = mvx;
            mv[1] = mvy;
        }
        for (auto& mv : info.mv[1]) {
            mv[0] = static_cast<int16_t>(-mvx);
            mv[1] = mvy;
        }
        return info;
    }
    int32_t Strength(bool macroblockEdge) const { return H264BoundaryStrength(store, p, 3, q, macroblockEdge ? 0 : 2, macroblockEdge); }

    H264StoredPicture pictureA {};
    H264StoredPicture pictureB {};
    H264PictureStore store {};
    H264MbInfo p {};
    H264MbInfo q {};
};

TEST_F(EdgeStrength, EqualMotionWithoutCoefficientsFiltersNothing)
{
    EXPECT_EQ(Strength(false), 0);
    EXPECT_EQ(Strength(true), 0);
}

TEST_F(EdgeStrength, VectorDifferenceOfFourQuarterSamples)
{
    q = Inter(0, -1, 4, 0);
    EXPECT_EQ(Strength(true), 1);
    q = Inter(0, -1, 3, 0);
    EXPECT_EQ(Strength(true), 0);
    q = Inter(0, -1, 0, -4);
    EXPECT_EQ(Strength(true), 1);
}

TEST_F(EdgeStrength, CoefficientsAndPictures)
{
    q.counts[0] = 1;
    EXPECT_EQ(Strength(true), 2);
    q = Inter(1, -1, 0, 0); // another picture
    EXPECT_EQ(Strength(true), 1);
}

TEST_F(EdgeStrength, IntraAndPcmNextToInter)
{
    for (const uint8_t kind : { kH264MbIntra4x4, kH264MbIntra16x16, kH264MbPcm }) {
        q.kind = kind;
        EXPECT_EQ(Strength(true), 4) << int(kind);
        EXPECT_EQ(H264BoundaryStrength(store, q, 1, q, 2, false), 3) << int(kind);
    }
}

TEST_F(EdgeStrength, SamePicturesThroughOppositeListsMatch)
{
    // p: list 0 index 0 (A) and list 1 index 0 (B); q: list 0 index 1 (B) and list 1 index 1 (A).
    p = Inter(0, 0, 8, 0);
    q = Inter(1, 1, 0, 0);
    for (int block = 0; block < 16; ++block) {
        q.mv[0][block][0] = p.mv[1][block][0];
        q.mv[1][block][0] = p.mv[0][block][0];
    }
    EXPECT_EQ(Strength(true), 0);
    q.mv[1][0][0] = static_cast<int16_t>(q.mv[1][0][0] + 4);
    EXPECT_EQ(Strength(true), 1);
}

TEST(H264Borders, ReferencePictureBordersAreReplicated)
{
    for (const int width : { 16, 32 }) {
        H264StoredPicture picture {};
        picture.buffer.width = width;
        picture.buffer.height = 16;
        picture.buffer.borderX = kH264BorderSize;
        std::vector<uint8_t> memory(size_t(width + 64) * (16 + 64) * 3 / 2, 0xEE);
        LayOutH264Buffer(picture.buffer, memory.data());
        picture.y = memory.data() + picture.buffer.yOffset;
        picture.u = memory.data() + picture.buffer.uOffset;
        picture.v = memory.data() + picture.buffer.vOffset;
        const int ls = picture.buffer.lumaStride;
        const int cs = picture.buffer.chromaStride;
        for (int y = 0; y < 16; ++y) {
            for (int x = 0; x < width; ++x)
                picture.y[y * ls + x] = static_cast<uint8_t>(x + 16 * y);
        }
        for (int y = 0; y < 8; ++y) {
            for (int x = 0; x < width / 2; ++x) {
                picture.u[y * cs + x] = static_cast<uint8_t>(x + 8 * y);
                picture.v[y * cs + x] = static_cast<uint8_t>(200 - x - 8 * y);
            }
        }
        H264FillBorders(picture, width, 16);
        for (int y = -32; y < 16 + 32; ++y) {
            const int row = std::clamp(y, 0, 15);
            for (int x = -32; x < width + 32; ++x)
                ASSERT_EQ(picture.y[y * ls + x], picture.y[row * ls + std::clamp(x, 0, width - 1)]) << x << "," << y;
        }
        for (uint8_t* plane : { picture.u, picture.v }) {
            for (int y = -16; y < 8 + 16; ++y) {
                for (int x = -16; x < width / 2 + 16; ++x)
                    ASSERT_EQ(plane[y * cs + x], plane[std::clamp(y, 0, 7) * cs + std::clamp(x, 0, width / 2 - 1)]);
            }
        }
    }
}

// A non-reference picture's borders keep what the buffer held.
TEST(H264Borders, NonReferencePictureLeavesItsBorders)
{
    const Bytes stream = ReadFile(FixturePath("main-weightb_0.h264"));
    H264DecoderCore* core = H264CreateDecoder(0);
    struct Marker {
        static int32_t Callback(void* owner, int32_t operation, H264PictureBuffer* buffer)
        {
            auto* self = static_cast<Marker*>(owner);
            if (operation == kH264PictureAllocate) {
                self->buffers.emplace_back(size_t(buffer->width + 64) * (buffer->height + 64) * 3 / 2, 0x5A);
                LayOutH264Buffer(*buffer, self->buffers.back().data());
            } else if (operation == kH264PictureOutput) {
                const uint8_t* top = buffer->base + buffer->yOffset - 32 * buffer->lumaStride;
                self->untouched.push_back(std::all_of(top, top + 32 * buffer->lumaStride, [](uint8_t b) { return b == 0x5A; }));
            }
            return 0;
        }
        std::vector<std::vector<uint8_t>> buffers;
        std::vector<bool> untouched;
    } marker;
    marker.buffers.reserve(64);
    H264SetPictureCallback(core, &marker, &Marker::Callback);
    H264SetInput(core, stream.data(), static_cast<uint32_t>(stream.size()));
    while (H264DecodeNal(core, true, false) != kH264StepNeedData) {
    }
    H264FinishInput(core);
    H264Flush(core, true);
    H264DestroyDecoder(core);
    // Pictures 0 (IDR) and the P pictures are references; x264 writes the B pictures as
    // non-reference ones, so some pictures keep the marker and others not.
    ASSERT_FALSE(marker.untouched.empty());
    EXPECT_FALSE(marker.untouched[0]);
    EXPECT_NE(std::count(marker.untouched.begin(), marker.untouched.end(), true), 0);
}

} // namespace
} // namespace quellar::testing
