// Macroblock layer on hand-written slices, edge strengths and the deblocking tables, borders.

#include "H264FrameCrc.h"
#include "H264TestSupport.h"

#include "codecs/h264/H264EdgeFilter.h"
#include "codecs/h264/H264Macroblock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <random>
#include <vector>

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
        // The reference may leave as it completes or at the flush: counted from before it.
        const size_t outputs = recorder.checksums.size();
        if (c.type == 1) {
            ASSERT_EQ(Idr(), kH264StepPicture);
        }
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

// The whole-edge strengths against the segment rule on random pairs of macroblocks: indexes in
// and out of both lists (a missing picture among them), vectors around the 4-sample limit, wrapped
// vectors, and coefficients here and there. Every other round both predict through one list-0
// index throughout, list 1 unused, as P pictures mostly do.
TEST_F(EdgeStrength, WholeEdgesFollowTheSegmentRule)
{
    store.list[0][2] = nullptr;
    store.listLength[0] = 3;
    std::mt19937 random(31);
    const int8_t refs[] = { -2, -1, 0, 0, 0, 1, 2, 5 };
    const int16_t components[] = { -32768, -5, -4, -3, 0, 0, 0, 3, 4, 5, 32767 };
    auto randomInter = [&] {
        H264MbInfo info {};
        info.kind = kH264MbInter;
        for (auto& list : info.ref) {
            for (auto& ref : list)
                ref = refs[random() % std::size(refs)];
        }
        for (auto& list : info.mv) {
            for (auto& mv : list) {
                mv[0] = components[random() % std::size(components)];
                mv[1] = components[random() % std::size(components)];
            }
        }
        for (int block = 0; block < 16; ++block)
            info.counts[block] = random() % 4 == 0 ? 1 : 0;
        return info;
    };
    for (int round = 0; round < 400; ++round) {
        p = randomInter();
        q = randomInter();
        if (round % 2 == 1) {
            const int8_t ref = refs[random() % std::size(refs)];
            for (H264MbInfo* info : { &p, &q }) {
                std::memset(info->ref[0], ref, 4);
                std::memset(info->ref[1], -1, 4);
            }
        }
        for (int direction = 0; direction < 2; ++direction) {
            for (int edge = 0; edge < 4; ++edge) {
                const H264MbInfo& before = edge == 0 ? p : q;
                int32_t strengths[4];
                bool any = false;
                const bool reported = H264EdgeStrengths(store, before, q, direction, edge, strengths);
                for (int i = 0; i < 4; ++i) {
                    const int qBlock = direction == 0 ? 4 * i + edge : 4 * edge + i;
                    const int pBlock = edge == 0 ? (direction == 0 ? 4 * i + 3 : 12 + i) : (direction == 0 ? qBlock - 1 : qBlock - 4);
                    const int32_t expected = H264BoundaryStrength(store, before, pBlock, q, qBlock, edge == 0);
                    ASSERT_EQ(strengths[i], expected) << round << " " << direction << " " << edge << " " << i;
                    any |= expected != 0;
                }
                ASSERT_EQ(reported, any);
            }
        }
    }
}

// The deblocking of a whole macroblock against the segment rule edge by edge through the generic
// filters, on random macroblocks with their left and top neighbours: list 0 with two indexes naming one
// picture and one naming none, or with three naming one each, list 1 used now and then (in the second
// half of the rounds mostly, alone or with list 0, its pictures those of list 0 crossed), intra
// neighbours, vectors around the 4-sample limit and coefficients here and there, on samples that vary
// little so that most lines filter.
TEST_F(EdgeStrength, MacroblockDeblockingFollowsTheSegmentRule)
{
    CorePtr core(H264CreateDecoder(0));
    ASSERT_NE(core, nullptr);
    // The core gets the fixture's pictures for the test and its own store back before it goes.
    struct RestoreStore {
        H264DecoderCore* core;
        H264PictureStore saved;
        ~RestoreStore() { core->store = saved; }
    } restore { core.get(), core->store };
    H264StoredPicture picture {};
    picture.buffer.width = 32;
    picture.buffer.height = 32;
    picture.buffer.borderX = kH264BorderSize;
    std::vector<uint8_t> memory(size_t(32 + 64) * (32 + 64) * 3 / 2);
    LayOutH264Buffer(picture.buffer, memory.data());
    picture.y = memory.data() + picture.buffer.yOffset;
    picture.u = memory.data() + picture.buffer.uOffset;
    picture.v = memory.data() + picture.buffer.vOffset;
    store.list[0][2] = &pictureA;
    store.list[0][3] = nullptr;
    store.listLength[0] = 4;
    store.current = &picture;
    core->store = store;
    core->widthMbs = 2;
    core->slice.chromaQp = H264ChromaQpMapping(0);
    core->slice.filterOffsetA = 0;
    core->slice.filterOffsetB = 0;

    std::mt19937 random(37);
    const int8_t listZero[] = { 0, 0, 0, 1, 2 };
    const int16_t components[] = { -5, -4, -3, 0, 0, 0, 3, 4, 5 };
    auto randomMacroblock = [&](bool bidirectional) {
        H264MbInfo info {};
        info.kind = random() % 8 == 0 ? kH264MbIntra4x4 : kH264MbInter;
        info.qp = static_cast<uint8_t>(28 + random() % 16);
        const int8_t shared = listZero[random() % std::size(listZero)];
        for (int q = 0; q < 4; ++q) {
            info.ref[0][q] = random() % 2 == 0 ? shared : listZero[random() % std::size(listZero)];
            info.ref[1][q] = random() % (bidirectional ? 2 : 16) == 0 ? int8_t(random() % 2) : int8_t(-1);
            if (bidirectional && info.ref[1][q] >= 0 && random() % 3 == 0)
                info.ref[0][q] = -1;
        }
        for (auto& list : info.mv) {
            for (auto& mv : list) {
                mv[0] = components[random() % std::size(components)];
                mv[1] = components[random() % std::size(components)];
            }
        }
        if (random() % 4 == 0)
            std::memset(info.mv, 0, sizeof(info.mv));
        for (int block = 0; block < 16; ++block)
            info.counts[block] = random() % 6 == 0 ? 1 : 0;
        return info;
    };
    auto fillSamples = [&] {
        for (uint8_t& sample : memory)
            sample = static_cast<uint8_t>(120 + random() % 8);
    };
    // The bottom-right macroblock through the rule: bS per block pair, then the generic filter of its kind.
    auto expected = [&](const H264MbInfo* info) {
        const H264MbInfo& q = info[3];
        const intptr_t ls = picture.buffer.lumaStride;
        const intptr_t cs = picture.buffer.chromaStride;
        for (int direction = 0; direction < 2; ++direction) {
            for (int edge = 0; edge < 4; ++edge) {
                const H264MbInfo& before = edge == 0 ? info[direction == 0 ? 2 : 1] : q;
                int32_t bS[4];
                bool any = false;
                for (int i = 0; i < 4; ++i) {
                    const int qBlock = direction == 0 ? 4 * i + edge : 4 * edge + i;
                    const int pBlock = edge == 0 ? (direction == 0 ? 4 * i + 3 : 12 + i) : (direction == 0 ? qBlock - 1 : qBlock - 4);
                    bS[i] = H264BoundaryStrength(store, before, pBlock, q, qBlock, edge == 0);
                    any |= bS[i] != 0;
                }
                if (!any)
                    continue;
                const bool strong = bS[0] == 4;
                auto tc0Of = [&](int32_t qpAverage, int8_t tc0[4]) {
                    const H264AlphaTc& entry = H264AlphaTcAt(qpAverage);
                    for (int i = 0; i < 4; ++i)
                        tc0[i] = bS[i] == 0 ? int8_t(-1) : static_cast<int8_t>(entry.tc[std::min(bS[i], 3) - 1] - 1);
                    return entry.alpha;
                };
                const intptr_t across = direction == 0 ? 1 : ls;
                int8_t tc0[4];
                const int32_t lumaQp = (before.qp + q.qp + 1) >> 1;
                const int32_t alpha = tc0Of(lumaQp, tc0);
                (strong ? H264FilterLumaEdgeStrong : H264FilterLumaEdge)(picture.y + 16 * ls + 16 + 4 * edge * across, across,
                    direction == 0 ? ls : 1, alpha, H264BetaAt(lumaQp), tc0);
                if (edge & 1)
                    continue;
                const int32_t chromaQp = (core->slice.chromaQp[before.qp] + core->slice.chromaQp[q.qp] + 1) >> 1;
                const int32_t chromaAlpha = tc0Of(chromaQp, tc0);
                const intptr_t chromaAcross = direction == 0 ? 1 : cs;
                for (uint8_t* plane : { picture.u, picture.v }) {
                    (strong ? H264FilterChromaEdgeStrong : H264FilterChromaEdge)(plane + 8 * cs + 8 + 2 * edge * chromaAcross,
                        chromaAcross, direction == 0 ? cs : 1, chromaAlpha, H264BetaAt(chromaQp), tc0);
                }
            }
        }
    };
    auto compare = [&](const H264MbInfo* info, int round) {
        const uint64_t seed = random();
        random.seed(seed);
        fillSamples();
        expected(info);
        const std::vector<uint8_t> want = memory;
        random.seed(seed);
        fillSamples();
        H264DeblockMacroblock(core.get(), info, 1, 1);
        ASSERT_EQ(memory, want) << "round " << round;
    };
    // Every third round list 0 names three pictures once each, so that each index is the picture's first.
    H264StoredPicture pictureC {};
    for (int round = 0; round < 1200; ++round) {
        const bool bidirectional = round >= 600;
        const bool distinct = round % 3 == 2;
        store.list[0][2] = distinct ? &pictureC : &pictureA;
        store.listLength[0] = distinct ? 3 : 4;
        core->store = store;
        const H264MbInfo info[4] = { randomMacroblock(bidirectional), randomMacroblock(bidirectional), randomMacroblock(bidirectional),
            randomMacroblock(bidirectional) };
        if (info[3].kind != kH264MbInter && round % 2 == 0)
            continue;
        ASSERT_NO_FATAL_FAILURE(compare(info, round));
    }
    // Macroblocks of one motion throughout, as still parts of a picture have, mostly with one thing changed
    // that an edge must see: a coefficient or a vector beside an edge, a quadrant's index, an intra neighbour.
    // Indexes naming no picture (list 0's 3) and one picture through both lists (list 0's 0 and list 1's 0
    // where pictureA is both) come up too.
    store.list[1][0] = &pictureA;
    store.listLength[1] = 2;
    for (int round = 0; round < 1200; ++round) {
        const bool distinct = round % 3 == 2;
        store.list[0][2] = distinct ? &pictureC : &pictureA;
        store.listLength[0] = distinct ? 3 : 4;
        core->store = store;
        H264MbInfo alike = randomMacroblock(round % 2 == 1);
        alike.kind = kH264MbInter;
        std::memset(alike.counts, 0, sizeof(alike.counts));
        for (int list = 0; list < 2; ++list) {
            std::memset(alike.ref[list], alike.ref[list][random() % 4], sizeof(alike.ref[list]));
            for (auto& mv : alike.mv[list]) {
                mv[0] = alike.mv[list][0][0];
                mv[1] = alike.mv[list][0][1];
            }
        }
        H264MbInfo info[4] = { alike, alike, alike, alike };
        for (H264MbInfo& mb : info)
            mb.qp = static_cast<uint8_t>(28 + random() % 16);
        H264MbInfo& changed = info[1 + random() % 3];
        const int block = random() % 16;
        const int list = random() % 2;
        switch (random() % 6) {
        case 0:
            break;
        case 1:
            changed.counts[block] = 1;
            break;
        case 2:
            changed.mv[list][block][random() % 2] += static_cast<int16_t>(random() % 2 == 0 ? 4 : -3);
            break;
        case 3:
            changed.ref[list][random() % 4] = listZero[random() % std::size(listZero)];
            break;
        case 4:
            changed.kind = kH264MbIntra4x4;
            break;
        default:
            changed.ref[list][random() % 4] = -1;
            break;
        }
        ASSERT_NO_FATAL_FAILURE(compare(info, round));
    }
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

namespace quellar::testing {
namespace {

// 8.4.2.2 with every reference sample coordinate clamped into the picture.
class ClampedReference {
public:
    ClampedReference(const uint8_t* samples, int width, int height)
        : samples_(samples)
        , width_(width)
        , height_(height)
    {
    }
    int At(int x, int y) const { return samples_[std::clamp(y, 0, height_ - 1) * width_ + std::clamp(x, 0, width_ - 1)]; }
    static int Clip(int v) { return std::clamp(v, 0, 255); }
    int Tap(int a, int b, int c, int d, int e, int f) const { return a - 5 * b + 20 * c + 20 * d - 5 * e + f; }
    int B1(int x, int y) const { return Tap(At(x - 2, y), At(x - 1, y), At(x, y), At(x + 1, y), At(x + 2, y), At(x + 3, y)); }
    int H1(int x, int y) const { return Tap(At(x, y - 2), At(x, y - 1), At(x, y), At(x, y + 1), At(x, y + 2), At(x, y + 3)); }
    int B(int x, int y) const { return Clip((B1(x, y) + 16) >> 5); }
    int H(int x, int y) const { return Clip((H1(x, y) + 16) >> 5); }
    int J(int x, int y) const
    {
        return Clip((Tap(B1(x, y - 2), B1(x, y - 1), B1(x, y), B1(x, y + 1), B1(x, y + 2), B1(x, y + 3)) + 512) >> 10);
    }
    int Luma(int x, int y, int xFrac, int yFrac) const
    {
        auto avg = [](int a, int b) { return (a + b + 1) >> 1; };
        const int g = At(x, y);
        const int b = B(x, y), h = H(x, y), j = J(x, y);
        const int s = B(x, y + 1), m = H(x + 1, y);
        switch (xFrac + 4 * yFrac) {
        case 0: return g;
        case 1: return avg(g, b);
        case 2: return b;
        case 3: return avg(At(x + 1, y), b);
        case 4: return avg(g, h);
        case 5: return avg(b, h);
        case 6: return avg(b, j);
        case 7: return avg(b, m);
        case 8: return h;
        case 9: return avg(h, j);
        case 10: return j;
        case 11: return avg(j, m);
        case 12: return avg(At(x, y + 1), h);
        case 13: return avg(h, s);
        case 14: return avg(j, s);
        default: return avg(m, s);
        }
    }
    int Chroma(int x, int y, int xFrac, int yFrac) const
    {
        return ((8 - xFrac) * (8 - yFrac) * At(x, y) + xFrac * (8 - yFrac) * At(x + 1, y) + (8 - xFrac) * yFrac * At(x, y + 1)
                   + xFrac * yFrac * At(x + 1, y + 1) + 32)
            >> 6;
    }

private:
    const uint8_t* samples_;
    int width_;
    int height_;
};

// One I_PCM macroblock of random samples, then one P_L0_16x16 macroblock with a vector far
// outside the picture and no residual: the output is the prediction alone.
TEST(H264MotionClamp, VectorsFarOutsideEqualEdgeClamping)
{
    std::vector<uint8_t> pcm(384);
    uint32_t seed = 12345;
    for (uint8_t& sample : pcm) {
        seed = seed * 1103515245 + 12345;
        sample = static_cast<uint8_t>(seed >> 16);
    }
    SpsFields spsFields;
    spsFields.widthMbsMinus1 = 0;
    spsFields.heightMapUnitsMinus1 = 0;
    BitWriter header;
    header.Ue(0).Ue(7).Ue(0).Bits(0, 4).Ue(0).Bit(0).Bit(0).Se(0).Ue(1).Ue(25);
    Bytes idr = header.Aligned();
    idr.insert(idr.end(), pcm.begin(), pcm.end());
    idr.push_back(0x80);
    const ClampedReference luma(pcm.data(), 16, 16);
    const ClampedReference u(pcm.data() + 256, 8, 8);
    const ClampedReference v(pcm.data() + 320, 8, 8);

    struct Vector {
        int x;
        int y;
    };
    std::vector<Vector> vectors;
    for (int fraction = 0; fraction < 4; ++fraction) {
        vectors.push_back({ -24 * 4 - fraction, fraction });
        vectors.push_back({ -40 * 4 - fraction, -fraction });
        vectors.push_back({ fraction, (16 + 20) * 4 + fraction });
        vectors.push_back({ 200 * 4 + fraction, -300 * 4 - 3 + fraction });
    }
    for (const Vector& mv : vectors) {
        const Bytes p = SliceWith(1, 5, 1, [&](BitWriter& w) { w.Ue(0).Ue(0).Se(mv.x).Se(mv.y).Ue(0); });
        const Bytes stream = AnnexB({ MakeSps(spsFields), MakePps({}), MakeNal(3, 5, idr), p });
        std::vector<std::vector<uint8_t>> pictures;
        DecodeChecksums(stream, {}, &pictures);
        ASSERT_EQ(pictures.size(), 2u);
        ASSERT_TRUE(std::equal(pcm.begin(), pcm.end(), pictures[0].begin())) << "the I_PCM picture";
        const std::vector<uint8_t>& out = pictures[1];
        for (int y = 0; y < 16; ++y) {
            for (int x = 0; x < 16; ++x) {
                ASSERT_EQ(out[16 * y + x], luma.Luma(x + (mv.x >> 2), y + (mv.y >> 2), mv.x & 3, mv.y & 3))
                    << mv.x << "," << mv.y << " at " << x << "," << y;
            }
        }
        for (int plane = 0; plane < 2; ++plane) {
            const ClampedReference& chroma = plane == 0 ? u : v;
            for (int y = 0; y < 8; ++y) {
                for (int x = 0; x < 8; ++x) {
                    ASSERT_EQ(out[256 + 64 * plane + 8 * y + x], chroma.Chroma(x + (mv.x >> 3), y + (mv.y >> 3), mv.x & 7, mv.y & 7))
                        << mv.x << "," << mv.y << " plane " << plane << " at " << x << "," << y;
                }
            }
        }
    }
}

} // namespace
} // namespace quellar::testing

namespace quellar::testing {
namespace {

// A 2x2 picture in one P slice: a skipped macroblock, an Intra_4x4 one with every mode 0, an
// inter one, then an Intra_4x4 one whose left neighbour is inter and whose top neighbour has
// mode 0, its first mode coded as the predicted one.
struct Modes {
    int8_t top;   // block 12 of the top neighbour
    int8_t first; // block 0 of the last macroblock
};

Modes FirstPredictedMode(int constrainedIntraPred)
{
    CorePtr core(H264CreateDecoder(0));
    FrameCrcRecorder recorder;
    recorder.Attach(core.get());
    SpsFields sps;
    sps.widthMbsMinus1 = 1;
    sps.heightMapUnitsMinus1 = 1;
    BitWriter pps;
    pps.Ue(0).Ue(0).Bit(0).Bit(0).Ue(0).Ue(0).Ue(0).Bit(0).Bits(0, 2).Se(0).Se(0).Se(0).Bit(1).Bit(constrainedIntraPred).Bit(0);
    const Bytes idr = SliceWith(5, 7, 0, [](BitWriter& w) {
        for (int i = 0; i < 4; ++i)
            GrayMacroblock(w);
    });
    const Bytes p = SliceWith(1, 5, 1, [&](BitWriter& w) {
        w.Ue(1).Ue(5); // the first macroblock skipped, then Intra_4x4 in a P slice
        for (const int block : { 0, 1, 4, 5, 2, 3, 6, 7, 8, 9, 12, 13, 10, 11, 14, 15 }) {
            const int x = block & 3;
            const int y = block >> 2;
            if (x > 0 && y > 0)
                w.Bit(1); // predicted 0 from both neighbours inside the macroblock
            else
                w.Bit(0).Bits(0, 3); // predicted 2 (a neighbour unavailable or, constrained, inter): code 0
        }
        w.Ue(0).Ue(3);                  // chroma DC, no coded blocks
        w.Ue(0).Ue(0).Se(0).Se(0).Ue(0); // P_L0_16x16, zero difference, no coded blocks
        w.Ue(0).Ue(5);
        for (int block = 0; block < 16; ++block)
            w.Bit(1);
        w.Ue(0).Ue(3);
    });
    const std::vector<int32_t> steps = Steps(core.get(), { MakeSps(sps), MakeNal(3, 8, pps.Rbsp()), idr, p });
    EXPECT_EQ(steps.back(), kH264StepPicture);
    const H264MbInfo* records = H264MacroblockRecords(core.get());
    if (!records)
        return Modes { -1, -1 };
    return Modes { records[1].intraModes[12], records[3].intraModes[0] };
}

TEST(H264IntraModes, ConstrainedIntraTakesAnInterNeighbourAsUnavailable)
{
    // Constrained, the inter left neighbour is unavailable: DC. Not constrained, it counts as
    // mode 2 and the smaller of 2 and the top block's mode is taken.
    const Modes constrained = FirstPredictedMode(1);
    EXPECT_EQ(constrained.top, 0);
    EXPECT_EQ(constrained.first, 2);
    const Modes plain = FirstPredictedMode(0);
    EXPECT_LT(plain.top, 2);
    EXPECT_EQ(plain.first, plain.top);
}

} // namespace
} // namespace quellar::testing
