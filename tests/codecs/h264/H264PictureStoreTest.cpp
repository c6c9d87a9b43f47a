#include "codecs/h264/H264DecoderCore.h"
#include "tests/codecs/h264/H264TestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace quellar::testing {
namespace {

// Drives the store directly, one picture at a time, as a decoded slice would.
class StoreDriver {
public:
    // POC type 0 without a VUI leaves the reordering depth unknown; type 2 allows none.
    explicit StoreDriver(int numRefFrames, int profileIdc = 66, int pocType = 0)
    {
        recorder.Attach(core.get());
        SpsFields sps;
        sps.numRefFrames = numRefFrames;
        sps.profileIdc = profileIdc;
        sps.pocType = pocType;
        EXPECT_EQ(Steps(core.get(), { MakeSps(sps) }), std::vector<int32_t> { 4 });
    }

    // Takes a picture and sets what its slice header would have set; the reference lists are built.
    H264StoredPicture* Begin(int nalType, int refIdc, int sliceType, int frameNum, int poc, int active = 16)
    {
        H264PictureStore& store = core->store;
        H264StoredPicture* picture = H264TakePicture(store, core->width, core->height, kH264BorderSize);
        EXPECT_NE(picture, nullptr);
        store.current = picture;
        core->nalUnitType = nalType;
        core->nalRefIdc = refIdc;
        core->slice.sliceType = sliceType;
        core->slice.frameNum = frameNum;
        core->slice.poc = poc;
        core->slice.numRefIdxActive[0] = active;
        core->slice.numRefIdxActive[1] = active;
        core->slice.noOutputOfPriorPics = 0;
        core->slice.longTermReference = 0;
        core->slice.adaptiveRefPicMarking = 0;
        store.mmco[0] = {};
        picture->frameNum = frameNum;
        picture->poc = poc;
        H264ComputePicNums(core.get());
        H264InitRefLists(core.get());
        return picture;
    }

    void Finish() { H264FinishPicture(core.get()); }

    // "o3 r3" for picture 3 output, then released; events since the last call.
    std::string Events()
    {
        std::string text;
        for (size_t i = seen_; i < recorder.events.size(); ++i) {
            if (!text.empty())
                text += ' ';
            text += (recorder.events[i].operation == kH264PictureOutput ? 'o' : 'r')
                + std::to_string(recorder.events[i].picture);
        }
        seen_ = recorder.events.size();
        return text;
    }

    CorePtr core { H264CreateDecoder(0) };
    PictureRecorder recorder;

private:
    size_t seen_ = 0;
};

struct Picture {
    char kind; // 'I' IDR, 'P' reference P, 'B' non-reference B
    int frameNum;
    int poc;
    const char* events; // after the picture completes
};

struct OrderCase {
    const char* name;
    int numRefFrames;
    std::vector<Picture> pictures;
    const char* flushEvents;
    int pocType = 0;
};

TEST(H264PictureStore, OutputOrder)
{
    const std::vector<OrderCase> cases {
        { "IPPP, one reference frame", 1,
            { { 'I', 0, 0, "" }, { 'P', 1, 2, "o0 r0" }, { 'P', 2, 4, "o1 r1" }, { 'P', 3, 6, "o2 r2" } }, "o3" },
        { "I P B, the B between them", 2,
            { { 'I', 0, 0, "" }, { 'P', 1, 4, "" }, { 'B', 2, 2, "o0 o2 r2" } }, "o1" },
        { "IPPP, three reference frames", 3,
            { { 'I', 0, 0, "" }, { 'P', 1, 2, "" }, { 'P', 2, 4, "" }, { 'P', 3, 6, "o0 r0" } }, "o1 o2 o3" },
        { "a new IDR outputs the old sequence", 2,
            { { 'I', 0, 4, "" }, { 'P', 1, 8, "" }, { 'I', 0, 0, "o0 o1 r0 r1" } }, "o2" },
        // Output order is decoding order: every picture leaves as it completes, a reference too.
        { "IPPP without reordering, three reference frames", 3,
            { { 'I', 0, 0, "o0" }, { 'P', 1, 2, "o1" }, { 'P', 2, 4, "o2" }, { 'P', 3, 6, "o3 r0" } }, "", 2 },
        { "IPPP without reordering, one reference frame", 1,
            { { 'I', 0, 0, "o0" }, { 'P', 1, 2, "o1 r0" }, { 'P', 2, 4, "o2 r1" } }, "", 2 },
        { "a new IDR without reordering", 2,
            { { 'I', 0, 4, "o0" }, { 'P', 1, 8, "o1" }, { 'I', 0, 0, "o2 r0 r1" } }, "", 2 },
    };
    for (const OrderCase& c : cases) {
        SCOPED_TRACE(c.name);
        StoreDriver driver(c.numRefFrames, 66, c.pocType);
        for (const Picture& p : c.pictures) {
            const bool idr = p.kind == 'I';
            driver.Begin(idr ? 5 : 1, p.kind == 'B' ? 0 : 3, p.kind == 'B' ? kH264SliceB : idr ? kH264SliceI : kH264SliceP,
                p.frameNum, p.poc);
            driver.Finish();
            EXPECT_EQ(driver.Events(), p.events) << "after frame_num " << p.frameNum;
        }
        H264Flush(driver.core.get(), true);
        EXPECT_EQ(driver.Events(), c.flushEvents);
        // Without keeping references, everything still held is given back.
        H264Flush(driver.core.get(), false);
        EXPECT_EQ(driver.recorder.released, static_cast<int>(driver.recorder.buffers.size()));
    }
}

TEST(H264PictureStore, IdrWithoutOutputOfPriorPictures)
{
    StoreDriver driver(2);
    driver.Begin(5, 3, kH264SliceI, 0, 0);
    driver.Finish();
    driver.Begin(1, 3, kH264SliceP, 1, 2);
    driver.Finish();
    driver.Begin(1, 3, kH264SliceP, 2, 4);
    driver.Finish();
    EXPECT_EQ(driver.Events(), "o0 r0");
    driver.Begin(5, 3, kH264SliceI, 0, 0);
    driver.core->slice.noOutputOfPriorPics = 1;
    driver.Finish();
    EXPECT_EQ(driver.Events(), "r1 r2");
    H264Flush(driver.core.get(), true);
    EXPECT_EQ(driver.Events(), "o3");
}

// The levels allow horizontal vectors of -8192..8191.75 quarter samples and vertical ones of
// -2048..2047.75; field references go up to 31.
TEST(H264PictureStore, ColocatedWordKeepsEveryVectorTheLevelsAllow)
{
    const H264ColocatedMotion cases[] = {
        { -1, 0, 0 }, { 0, 1, -1 }, { 31, -8192, -2048 }, { 5, 8191, 2047 }, { 2, 4096, 0 }, { 0, -4097, 1024 },
    };
    for (const H264ColocatedMotion& motion : cases) {
        const H264ColocatedMotion read = H264ReadColocatedWord(H264ColocatedWord(motion.ref, motion.x, motion.y));
        EXPECT_EQ(read.ref, motion.ref) << motion.x << "," << motion.y;
        EXPECT_EQ(read.x, motion.x) << motion.y;
        EXPECT_EQ(read.y, motion.y) << motion.x;
    }
}

TEST(H264PictureStore, StoreSize)
{
    for (const auto& [numRefFrames, entries] : std::vector<std::pair<int, int>> { { 0, 2 }, { 1, 2 }, { 3, 4 }, { 16, 17 } }) {
        StoreDriver driver(numRefFrames);
        EXPECT_EQ(driver.core->store.highestIndex + 1, entries) << numRefFrames;
        for (int i = 0; i < kH264StoreEntries; ++i)
            EXPECT_EQ(driver.core->store.entries[i] != nullptr, i < entries);
    }
}

TEST(H264RefLists, PAndBListOrder)
{
    StoreDriver driver(4);
    H264StoredPicture* pictures[4];
    const int pocs[4] = { 0, 8, 4, 12 };
    for (int i = 0; i < 4; ++i) {
        pictures[i] = driver.Begin(i == 0 ? 5 : 1, 3, i == 0 ? kH264SliceI : kH264SliceP, i, pocs[i]);
        driver.Finish();
    }
    H264PictureStore& store = driver.core->store;
    // P: descending PicNum, cut to the active count.
    driver.Begin(1, 0, kH264SliceP, 4, 14, 3);
    EXPECT_EQ(store.listLength[0], 3);
    EXPECT_EQ(store.list[0][0], pictures[3]);
    EXPECT_EQ(store.list[0][1], pictures[2]);
    EXPECT_EQ(store.list[0][2], pictures[1]);
    EXPECT_EQ(store.list[0][3], nullptr);
    H264ReleasePicture(store, store.current);
    // B at POC 6: before it by descending POC, then after it by ascending POC.
    driver.Begin(1, 0, kH264SliceB, 4, 6);
    const H264StoredPicture* list0[] = { pictures[2], pictures[0], pictures[1], pictures[3] };
    const H264StoredPicture* list1[] = { pictures[1], pictures[3], pictures[2], pictures[0] };
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(store.list[0][i], list0[i]) << i;
        EXPECT_EQ(store.list[1][i], list1[i]) << i;
    }
    EXPECT_EQ(store.list[0][4], nullptr);
    // Implicit weights (w1) by the pictures' POCs: equal distances, either side nearer, one picture in both
    // lists (td 0), the list 0 picture after the list 1 one (a negative weight, and one above 64).
    const struct {
        int ref0, ref1, w1;
    } weights[] = { { 0, 0, 32 }, { 1, 0, 48 }, { 0, 1, 16 }, { 2, 0, 32 }, { 2, 1, -32 }, { 3, 0, 96 } };
    H264ImplicitWeights(driver.core.get());
    for (const auto& weight : weights)
        EXPECT_EQ(store.implicitWeight[weight.ref0][weight.ref1], weight.w1) << weight.ref0 << " " << weight.ref1;
    H264ReleasePicture(store, store.current);
    // B after every reference picture: list 1 is list 0 with its first two entries swapped.
    driver.Begin(1, 0, kH264SliceB, 4, 20);
    EXPECT_EQ(store.list[0][0], pictures[3]);
    EXPECT_EQ(store.list[0][1], pictures[1]);
    EXPECT_EQ(store.list[1][0], pictures[1]);
    EXPECT_EQ(store.list[1][1], pictures[3]);
    for (int i = 2; i < 4; ++i)
        EXPECT_EQ(store.list[1][i], store.list[0][i]);
    // Weights from both pictures before the B picture: beyond the range below and above, equal weights then,
    // and -64 at its end, kept.
    const struct {
        int ref0, ref1, w1;
    } extrapolated[] = { { 0, 0, 32 }, { 1, 1, 32 }, { 0, 2, -64 } };
    H264ImplicitWeights(driver.core.get());
    for (const auto& weight : extrapolated)
        EXPECT_EQ(store.implicitWeight[weight.ref0][weight.ref1], weight.w1) << weight.ref0 << " " << weight.ref1;
    // The direct scale factors against list 1's first entry (POC 8): entry POC 12 gives td -4, tb 8.
    H264DirectScaleFactors(driver.core.get());
    EXPECT_EQ(store.distScaleFactor[0], -512);
    EXPECT_EQ(store.distScaleFactor[1], 256); // td 0
}

TEST(H264RefLists, Reordering)
{
    StoreDriver driver(3);
    H264StoredPicture* pictures[3];
    for (int i = 0; i < 3; ++i) {
        pictures[i] = driver.Begin(i == 0 ? 5 : 1, 3, i == 0 ? kH264SliceI : kH264SliceP, i, 2 * i);
        driver.Finish();
    }
    H264PictureStore& store = driver.core->store;
    driver.Begin(1, 3, kH264SliceP, 3, 6, 3);
    // Move PicNum 0 to the front, then name PicNum 12 - 16 = -4 (absent), then end.
    BitWriter w;
    w.Bit(1).Ue(0).Ue(2).Ue(0).Ue(3).Ue(3);
    const Bytes bits = w.Rbsp();
    H264InitBitReader(driver.core->reader, bits.data(), static_cast<int32_t>(bits.size() * 8), static_cast<uint32_t>(bits.size()));
    ASSERT_EQ(H264ReorderRefList(driver.core.get(), 0), 0);
    EXPECT_EQ(store.list[0][0], pictures[0]);
    EXPECT_EQ(store.list[0][1], nullptr);
    EXPECT_EQ(store.list[0][2], pictures[2]);
    EXPECT_EQ(store.list[0][3], nullptr);

    // Seventeen commands are more than a list holds.
    BitWriter many;
    many.Bit(1);
    for (int i = 0; i < 17; ++i)
        many.Ue(1).Ue(0);
    many.Ue(3);
    const Bytes manyBits = many.Rbsp();
    H264InitUnitReader(driver.core.get());
    H264InitBitReader(driver.core->reader, manyBits.data(), static_cast<int32_t>(manyBits.size() * 8),
        static_cast<uint32_t>(manyBits.size()));
    EXPECT_EQ(H264ReorderRefList(driver.core.get(), 0), -1);
}

TEST(H264Marking, LongTermOperations)
{
    StoreDriver driver(4);
    H264PictureStore& store = driver.core->store;
    H264StoredPicture* a = driver.Begin(5, 3, kH264SliceI, 0, 0);
    driver.Finish();
    H264StoredPicture* b = driver.Begin(1, 3, kH264SliceP, 1, 2);
    driver.Finish();
    // Operation 3: PicNum 2 - 2 = 0 (a) becomes long-term index 0.
    driver.Begin(1, 3, kH264SliceP, 2, 4);
    driver.core->slice.adaptiveRefPicMarking = 1;
    store.mmco[0] = { 3, 0, 1 };
    store.mmco[1] = {};
    driver.Finish();
    EXPECT_EQ(a->flags & kH264ReferenceFlags, kH264LongTermRef);
    EXPECT_EQ(a->longTermFrameIdx, 0);
    // Operation 3 onto index 0 again: a is unmarked first, then b (PicNum 3 - 2 = 1) takes it.
    H264StoredPicture* d = driver.Begin(1, 3, kH264SliceP, 3, 6);
    driver.core->slice.adaptiveRefPicMarking = 1;
    store.mmco[0] = { 3, 0, 1 };
    store.mmco[1] = {};
    driver.Finish();
    EXPECT_EQ(a->flags & kH264ReferenceFlags, 0u);
    EXPECT_EQ(b->flags & kH264ReferenceFlags, kH264LongTermRef);
    EXPECT_EQ(b->longTermFrameIdx, 0);
    EXPECT_EQ(d->flags & kH264ReferenceFlags, kH264ShortTermRef);
    // Operation 6 makes the current picture long-term 1; operation 2 drops long-term 0 (b).
    H264StoredPicture* e = driver.Begin(1, 3, kH264SliceP, 4, 8);
    driver.core->slice.adaptiveRefPicMarking = 1;
    store.mmco[0] = { 2, 0, 0 };
    store.mmco[1] = { 6, 1, 0 };
    store.mmco[2] = {};
    driver.Finish();
    EXPECT_EQ(b->flags & kH264ReferenceFlags, 0u);
    EXPECT_EQ(e->flags & kH264ReferenceFlags, kH264LongTermRef);
    EXPECT_EQ(e->longTermFrameIdx, 1);
    // Operation 4 with max_long_term_frame_idx_plus1 1 drops index 1; operation 1 drops PicNum 3 (d).
    driver.Begin(1, 3, kH264SliceP, 5, 10);
    driver.core->slice.adaptiveRefPicMarking = 1;
    store.mmco[0] = { 4, 0, 1 };
    store.mmco[1] = { 1, 0, 1 };
    store.mmco[2] = {};
    driver.Finish();
    EXPECT_EQ(e->flags & kH264ReferenceFlags, 0u);
    EXPECT_EQ(d->flags & kH264ReferenceFlags, 0u);
    EXPECT_EQ(store.maxLongTermFrameIdx, 0);
    // Operation 5 leaves only the current picture as a reference.
    H264StoredPicture* g = driver.Begin(1, 3, kH264SliceP, 6, 12);
    driver.core->slice.adaptiveRefPicMarking = 1;
    store.mmco[0] = { 5, 0, 0 };
    store.mmco[1] = {};
    driver.Finish();
    for (int i = 0; i <= store.highestIndex; ++i) {
        if (store.entries[i] != g) {
            EXPECT_EQ(store.entries[i]->flags & kH264ReferenceFlags, 0u);
        }
    }
    EXPECT_EQ(g->flags & kH264ReferenceFlags, kH264ShortTermRef);
    EXPECT_EQ(store.maxLongTermFrameIdx, -1);
}

TEST(H264PictureStore, TakingPictures)
{
    StoreDriver driver(1, 77);
    H264PictureStore& store = driver.core->store;
    driver.recorder.refuse = true;
    EXPECT_EQ(H264TakePicture(store, 176, 144, kH264BorderSize), nullptr);
    driver.recorder.refuse = false;
    // Main profile keeps co-located motion: the slice's picture carries the array.
    SliceFields fields;
    ASSERT_EQ(Steps(driver.core.get(), { MakePps({}), MakeSlice(3, 5, fields) }), (std::vector<int32_t> { 0, 0 }));
    ASSERT_NE(store.entries[0]->colocated, nullptr);
    EXPECT_EQ(store.entries[0]->flags, 0u); // given back: the slice did not complete its picture
    H264StoredPicture* first = H264TakePicture(store, 176, 144, kH264BorderSize);
    ASSERT_EQ(first, store.entries[0]);
    EXPECT_EQ(first->buffer.width, 176);
    EXPECT_EQ(first->buffer.borderY, kH264BorderSize);
    EXPECT_EQ(first->y, first->buffer.base + first->buffer.yOffset);
    EXPECT_EQ(first->flags, kH264BufferHeld | kH264WaitingForOutput);
    ASSERT_NE(H264TakePicture(store, 176, 144, kH264BorderSize), nullptr);
    EXPECT_EQ(H264TakePicture(store, 176, 144, kH264BorderSize), nullptr); // the store is full
    // A full store drops the slice.
    EXPECT_EQ(Steps(driver.core.get(), { MakeSlice(3, 5, fields) }), std::vector<int32_t> { 0 });
}

} // namespace
} // namespace quellar::testing
