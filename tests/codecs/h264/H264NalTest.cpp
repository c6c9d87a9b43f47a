#include "codecs/h264/H264DecoderCore.h"
#include "kernel/services/Create.h"
#include "kernel/services/LoggerInterface.h"
#include "tests/codecs/h264/H264TestSupport.h"
#include "tests/support/CapturingLogger.h"
#include "tests/support/ServicesFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>

namespace quellar::testing {
namespace {

struct Unit {
    int type;
    Bytes rbsp; // up to the last non-zero byte
    bool operator==(const Unit&) const = default;
};

Unit CurrentUnit(const H264DecoderCore* core)
{
    const uint32_t last = H264LastNonZeroByte(core->rbsp, core->rbspLength);
    return { core->nalUnitType, Bytes(core->rbsp, core->rbsp + (core->rbspLength ? last + 1 : 0)) };
}

// Feeds a start-code stream in blocks of `blockSize` bytes (0: one block) and ends the input.
std::vector<Unit> FeedAnnexB(const Bytes& stream, size_t blockSize)
{
    CorePtr core(H264CreateDecoder(0));
    std::vector<Unit> units;
    const size_t step = blockSize ? blockSize : stream.size();
    for (size_t at = 0; at < stream.size(); at += step) {
        H264SetInput(core.get(), stream.data() + at, static_cast<uint32_t>(std::min(step, stream.size() - at)));
        for (;;) {
            const int32_t result = H264DecodeNal(core.get(), true, false);
            if (result == kH264StepNeedData)
                break;
            EXPECT_NE(result, kH264StepError);
            units.push_back(CurrentUnit(core.get()));
        }
    }
    if (H264FinishInput(core.get()) != kH264StepNeedData)
        units.push_back(CurrentUnit(core.get()));
    return units;
}

TEST(H264Nal, BlockSizesYieldTheSameUnits)
{
    const Bytes stream = ReadFile(FixturePath("baseline.h264"));
    ASSERT_FALSE(stream.empty());
    const std::vector<Unit> whole = FeedAnnexB(stream, 0);
    // SPS, PPS, SEI, then 30 slices: the last one comes only with the end of the input.
    ASSERT_EQ(whole.size(), 33u);
    EXPECT_EQ(whole.front().type, 7);
    EXPECT_EQ(whole.back().type, 1);
    EXPECT_EQ(FeedAnnexB(stream, 1), whole);
    EXPECT_EQ(FeedAnnexB(stream, 7), whole);
}

TEST(H264Nal, EmulationPreventionAndStartCodes)
{
    // 00 00 03 00 00 03 inside a unit; 00 00 01 B5 inside the next one, which 00 00 01 65 ends.
    const Bytes stream { 0, 0, 0, 1, 0x09, 0x10, 0, 0, 3, 0, 0, 3, 0x20, 0, 0, 0, 1,
        0x0C, 0x11, 0, 0, 1, 0xB5, 0x22, 0, 0, 1, 0x65, 0x80 };
    CorePtr core(H264CreateDecoder(0));
    H264SetInput(core.get(), stream.data(), static_cast<uint32_t>(stream.size()));
    ASSERT_EQ(H264DecodeNal(core.get(), true, false), kH264StepHandled);
    EXPECT_EQ(CurrentUnit(core.get()).rbsp, (Bytes { 0x09, 0x10, 0, 0, 0, 0, 0x20 }));
    ASSERT_EQ(H264DecodeNal(core.get(), true, false), kH264StepHandled);
    EXPECT_EQ(CurrentUnit(core.get()).rbsp, (Bytes { 0x0C, 0x11, 0, 0, 1, 0xB5, 0x22 }));
    EXPECT_EQ(core->inputPos, 27u); // on the header of the unit 00 00 01 65 started
    EXPECT_EQ(H264DecodeNal(core.get(), true, false), kH264StepNeedData);
    ASSERT_EQ(H264FinishInput(core.get()), kH264StepHandled);
    EXPECT_EQ(CurrentUnit(core.get()), (Unit { 5, { 0x65, 0x80 } }));
}

TEST(H264Nal, LongRunsAroundEmulationPreventionAndStartCodes)
{
    Bytes unit { 0x0C };
    Bytes rbsp { 0x0C };
    const auto add = [&](std::initializer_list<uint8_t> raw, std::initializer_list<uint8_t> clean) {
        unit.insert(unit.end(), raw);
        rbsp.insert(rbsp.end(), clean);
    };
    const auto run = [&](uint8_t byte, size_t count) {
        unit.insert(unit.end(), count, byte);
        rbsp.insert(rbsp.end(), count, byte);
    };
    run(0x55, 100);
    add({ 0, 0, 3, 1 }, { 0, 0, 1 });
    run(0x66, 37);
    add({ 0, 0, 1, 0xB5 }, { 0, 0, 1, 0xB5 });
    run(0x77, 50);
    add({ 0, 0, 3, 0, 0, 3, 3 }, { 0, 0, 0, 0, 3 });
    run(0x88, 9);
    for (const bool annexB : { true, false }) {
        const Bytes stream = annexB ? AnnexB({ unit, { 0x09, 0x10 } }) : LengthPrefixed({ unit });
        CorePtr core(H264CreateDecoder(0));
        H264SetInput(core.get(), stream.data(), static_cast<uint32_t>(stream.size()));
        ASSERT_EQ(H264DecodeNal(core.get(), annexB, false), kH264StepHandled);
        EXPECT_EQ(CurrentUnit(core.get()).rbsp, rbsp) << (annexB ? "H264" : "AVC1");
    }
}

TEST(H264Nal, LengthPrefixedSamples)
{
    const Bytes sps = MakeSps({});
    const Bytes pps = MakePps({});
    CorePtr core(H264CreateDecoder(0));

    // A sample that starts with 00 00 00 01 holds start-code data.
    const Bytes startCodes = AnnexB({ sps, pps });
    H264SetInput(core.get(), startCodes.data(), static_cast<uint32_t>(startCodes.size()));
    EXPECT_EQ(H264DecodeNal(core.get(), false, false), kH264StepSequence);
    EXPECT_EQ(CurrentUnit(core.get()).rbsp, Bytes(sps.begin(), sps.end()));
    EXPECT_EQ(H264DecodeNal(core.get(), false, false), kH264StepHandled);
    EXPECT_EQ(core->nalUnitType, 8);
    EXPECT_TRUE(core->ppsTable[0]->valid);
    EXPECT_EQ(H264DecodeNal(core.get(), false, false), kH264StepNeedData);

    // A length beyond the sample: the bytes present are used, then the sample is done.
    Bytes cut = LengthPrefixed({ sps });
    cut[3] += 40;
    H264SetInput(core.get(), cut.data(), static_cast<uint32_t>(cut.size()));
    EXPECT_EQ(H264DecodeNal(core.get(), false, false), kH264StepSequence);
    EXPECT_EQ(CurrentUnit(core.get()).rbsp, Bytes(sps.begin(), sps.end()));
    EXPECT_EQ(core->inputPos, cut.size());
    EXPECT_EQ(H264DecodeNal(core.get(), false, false), kH264StepNeedData);

    // A length with its top bit set, and fewer than four bytes, give no unit.
    const Bytes bad { 0x80, 0, 0, 2, 0x67, 0x42 };
    H264SetInput(core.get(), bad.data(), static_cast<uint32_t>(bad.size()));
    EXPECT_EQ(H264DecodeNal(core.get(), false, false), kH264StepNeedData);
    H264SetInput(core.get(), bad.data() + 3, 3);
    EXPECT_EQ(H264DecodeNal(core.get(), false, false), kH264StepNeedData);
}

TEST(H264Nal, ForbiddenBitWaitsForIdrOrSps)
{
    CorePtr core(H264CreateDecoder(0));
    const Bytes setup = LengthPrefixed({ MakeSps({}), MakePps({}) });
    H264SetInput(core.get(), setup.data(), static_cast<uint32_t>(setup.size()));
    ASSERT_EQ(H264DecodeNal(core.get(), false, false), kH264StepSequence);
    ASSERT_EQ(H264DecodeNal(core.get(), false, false), kH264StepHandled);

    Bytes forbidden = MakePps({});
    forbidden[0] |= 0x80;
    const Bytes stream = LengthPrefixed({ forbidden, MakePps({}), MakeSps({}), MakePps({}) });
    H264SetInput(core.get(), stream.data(), static_cast<uint32_t>(stream.size()));
    EXPECT_EQ(H264DecodeNal(core.get(), false, false), kH264StepNeedData);
    EXPECT_EQ(core->inputPos, 0u);
    EXPECT_EQ(core->waitForIdr, 1);
    core->inputPos = static_cast<uint32_t>(forbidden.size() + 4);
    EXPECT_EQ(H264DecodeNal(core.get(), false, false), kH264StepSkipped);
    EXPECT_EQ(H264DecodeNal(core.get(), false, false), kH264StepSequence);
    EXPECT_EQ(H264DecodeNal(core.get(), false, false), kH264StepHandled);
}

TEST(H264Nal, ResyncNeverPassesTheBlockEnd)
{
    const Bytes block { 0x12, 0, 0, 1, 0xE0, 0x33 };
    CorePtr core(H264CreateDecoder(0));
    H264SetInput(core.get(), block.data(), static_cast<uint32_t>(block.size()));
    EXPECT_EQ(H264DecodeNal(core.get(), true, false), kH264StepNeedData);
    EXPECT_LE(core->inputPos, block.size());
    EXPECT_EQ(core->resync, 0);
    // An empty block drops what was pending.
    H264SetInput(core.get(), block.data(), 0);
    EXPECT_EQ(H264DecodeNal(core.get(), true, false), kH264StepNeedData);
    EXPECT_EQ(H264FinishInput(core.get()), kH264StepNeedData);
}

TEST(H264Steps, SequenceParameterSetsSetThePictureSize)
{
    PictureRecorder recorder;
    CorePtr core(H264CreateDecoder(0));
    recorder.Attach(core.get());
    SpsFields other;
    other.id = 1;
    other.widthMbsMinus1 = 21;
    SpsFields sameSize;
    sameSize.id = 2;
    sameSize.numRefFrames = 3;
    // Before any SPS, PPS and slices are ignored.
    EXPECT_EQ(Steps(core.get(), { MakePps({}), MakeSlice(3, 5, {}), MakeSps({}), MakeSps(sameSize) }),
        (std::vector<int32_t> { 0, 0, 4, 4 }));
    EXPECT_EQ(core->sps, core->spsTable[2]);
    EXPECT_EQ(core->width, 176);
    EXPECT_EQ(core->heightMbs, 9);

    // Two pictures waiting for output, one a reference: another size outputs both in POC order,
    // gives both buffers back and makes the store again for the new size.
    H264PictureStore& store = core->store;
    for (int32_t poc : { 6, 2 }) {
        H264StoredPicture* picture = H264TakePicture(store, core->width, core->height, kH264BorderSize);
        ASSERT_NE(picture, nullptr);
        picture->poc = poc;
    }
    store.entries[0]->flags |= kH264ShortTermRef;
    EXPECT_EQ(Steps(core.get(), { MakeSps(other) }), (std::vector<int32_t> { 4 }));
    EXPECT_EQ(recorder.events, (std::vector<PictureRecorder::Event> { { 1, 1 }, { 1, 0 }, { 2, 0 }, { 2, 1 } }));
    EXPECT_EQ(core->sps, core->spsTable[1]);
    EXPECT_EQ(core->widthMbs, 22);
    EXPECT_EQ(core->width, 352);
    EXPECT_EQ(core->mbCount, 22 * 9);
    EXPECT_EQ(store.highestIndex, 1);
    for (int i = 0; i <= store.highestIndex; ++i)
        EXPECT_EQ(store.entries[i]->flags, 0u);

    // A slice whose PPS names an SPS of the old size does not fit the store: refused. One of the
    // new size is decoded.
    EXPECT_EQ(Steps(core.get(), { MakePps({}), MakeSlice(3, 5, {}) }), (std::vector<int32_t> { 0, 0 }));
    EXPECT_EQ(core->pps, nullptr);
    EXPECT_EQ(Steps(core.get(), { MakePps({ .spsId = 1 }), MakeSlice(3, 5, {}) }), (std::vector<int32_t> { 0, 0 }));
    EXPECT_EQ(core->pps, core->ppsTable[0]);
    EXPECT_EQ(core->sps, core->spsTable[1]);
}

// Feeds one block and keeps the rule that ends every caller's loop: each call answers 3 (no
// complete unit) or moves the input on, a refused unit included.
struct Pass {
    std::vector<int32_t> results;
    bool stuck = false;
};

Pass DecodeInOnePass(const Bytes& stream)
{
    PictureRecorder recorder;
    CorePtr core(H264CreateDecoder(0));
    recorder.Attach(core.get());
    H264SetInput(core.get(), stream.data(), static_cast<uint32_t>(stream.size()));
    Pass pass;
    for (;;) {
        const uint32_t before = core->inputPos;
        const int32_t result = H264DecodeNal(core.get(), true, false);
        if (result == kH264StepNeedData)
            return pass;
        pass.results.push_back(result);
        if (core->inputPos <= before) {
            pass.stuck = true;
            return pass;
        }
    }
}

size_t CountStartCodes(const Bytes& stream)
{
    size_t count = 0;
    for (size_t i = 0; i + 2 < stream.size(); ++i)
        count += stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1;
    return count;
}

// A B slice of a PPS with explicit weighted bi-prediction, twice.
Bytes ExplicitBiPredictionStream()
{
    SliceFields b;
    b.sliceType = 6;
    return AnnexB({ MakeSps({ .profileIdc = 77, .constraints = 0x40 }), MakePps({ .weightedBipred = 1 }),
        MakeSlice(0, 1, b), MakeSlice(0, 1, b), MakeNal(0, 9, { 0x10 }) });
}

TEST(H264Steps, RefusedUnitsAreSkipped)
{
    struct Case {
        const char* name;
        Bytes stream;
    };
    const Case cases[] = {
        { "CABAC", ReadFile(FixturePath("refused-cabac.h264")) },
        { "interlaced", ReadFile(FixturePath("refused-interlaced.h264")) },
        { "explicit weighted prediction", ReadFile(FixturePath("refused-weightp.h264")) },
        { "High 4:4:4", ReadFile(FixturePath("refused-qp_0.h264")) },
        { "explicit weighted bi-prediction", ExplicitBiPredictionStream() },
    };
    for (const Case& c : cases) {
        ASSERT_FALSE(c.stream.empty()) << c.name;
        const Pass pass = DecodeInOnePass(c.stream);
        EXPECT_FALSE(pass.stuck) << c.name;
        EXPECT_NE(std::count(pass.results.begin(), pass.results.end(), kH264StepError), 0) << c.name;
        EXPECT_LE(pass.results.size(), CountStartCodes(c.stream)) << c.name;
    }
}

class H264RefusalLog : public ServicesFixture {
protected:
    void BeforeInitialize(ClassRegistry& registry) override { registry.Register<CapturingLogger>(LoggerInterface::kId, 0); }

    std::vector<std::u16string> Logged()
    {
        const auto logger = Create<LoggerInterface>();
        return static_cast<CapturingLogger*>(logger.get())->loggedLines();
    }
};

// A filler unit of `size` bytes, none of them zero, so it is one unit in either framing.
Bytes FillerUnit(size_t size)
{
    Bytes unit(size, 0x55);
    unit[0] = 0x0C;
    return unit;
}

// Feeds the SPS and the unit in blocks of `blockSize` bytes (0: one block); the results of the
// unit's steps, the RBSP the core last held and whether it then waits for an IDR picture.
struct LongUnitPass {
    std::vector<int32_t> results;
    uint32_t rbspLength = 0;
    int32_t waitForIdr = 0;
};

LongUnitPass FeedLongUnit(const Bytes* sps, const Bytes& unit, bool annexB, size_t blockSize)
{
    std::vector<Bytes> units;
    if (sps)
        units.push_back(*sps);
    units.push_back(unit);
    const Bytes stream = annexB ? AnnexB(units) : LengthPrefixed(units);
    CorePtr core(H264CreateDecoder(0));
    LongUnitPass pass;
    const size_t step = blockSize ? blockSize : stream.size();
    for (size_t at = 0; at < stream.size(); at += step) {
        H264SetInput(core.get(), stream.data() + at, static_cast<uint32_t>(std::min(step, stream.size() - at)));
        for (int32_t result; (result = H264DecodeNal(core.get(), annexB, false)) != kH264StepNeedData;) {
            if (result != kH264StepSequence)
                pass.results.push_back(result);
        }
    }
    if (const int32_t result = H264FinishInput(core.get()); result != kH264StepNeedData)
        pass.results.push_back(result);
    pass.rbspLength = core->rbspLength;
    pass.waitForIdr = core->waitForIdr;
    return pass;
}

// The buffer starts at 262,144 bytes and grows for a unit as long as a picture of the active size
// can need; only a longer one is refused, with an error and one log line, and the core then waits
// for the next IDR picture. Before any SPS, and for a picture so small that the starting size is
// more than it can need, the starting size is the bound.
TEST_F(H264RefusalLog, LongUnitsGrowTheBufferUpToWhatThePictureCanNeed)
{
    const Bytes tiny = MakeSps({ .widthMbsMinus1 = 0, .heightMapUnitsMinus1 = 0 });
    const Bytes vga = MakeSps({ .widthMbsMinus1 = 39, .heightMapUnitsMinus1 = 29 });
    const size_t vgaBound = 1200 * size_t { kH264MacroblockBytesBound } + kH264UnitOverheadBound;
    struct Case {
        const char* name;
        const Bytes* sps;
        size_t size;
        bool refused;
    } const cases[] = {
        { "no SPS, at the starting size", nullptr, kH264RbspCapacity, false },
        { "no SPS, past the starting size", nullptr, kH264RbspCapacity + 100, true },
        { "16x16, past the starting size", &tiny, kH264RbspCapacity + 1, true },
        { "640x480, past the starting size", &vga, kH264RbspCapacity + 100'000, false },
        { "640x480, at the bound", &vga, vgaBound, false },
        { "640x480, past the bound", &vga, vgaBound + 1, true },
    };
    for (const Case& c : cases) {
        const Bytes unit = FillerUnit(c.size);
        // A length-prefixed sample holds whole units: only start codes carry a unit over blocks.
        for (const auto [annexB, blockSize] : { std::pair { true, 0 }, std::pair { true, 100'003 }, std::pair { false, 0 } }) {
            const LongUnitPass pass = FeedLongUnit(c.sps, unit, annexB, size_t(blockSize));
            const std::string name
                = std::string(c.name) + (annexB ? ", H264" : ", AVC1") + ", block " + std::to_string(blockSize);
            ASSERT_EQ(pass.results.size(), 1u) << name;
            EXPECT_EQ(pass.results[0], c.refused ? kH264StepError : kH264StepHandled) << name;
            EXPECT_EQ(pass.waitForIdr, c.refused ? 1 : 0) << name;
            if (!c.refused)
                EXPECT_EQ(pass.rbspLength, c.size) << name;
        }
    }
    // One line for each core that refused a unit.
    const std::vector<std::u16string> lines = Logged();
    EXPECT_EQ(lines.size(), 9u);
    for (const std::u16string& line : lines)
        EXPECT_NE(line.find(u"H264: a unit longer than "), std::u16string::npos);
}

// A refused unit is followed by the SPS that ends the wait, and by one line in the log only.
TEST_F(H264RefusalLog, RefusedLongUnitsLogOnceAndTheStreamGoesOn)
{
    const Bytes stream = AnnexB({ FillerUnit(kH264RbspCapacity + 1), FillerUnit(kH264RbspCapacity + 1), MakeSps({}) });
    CorePtr core(H264CreateDecoder(0));
    H264SetInput(core.get(), stream.data(), static_cast<uint32_t>(stream.size()));
    EXPECT_EQ(H264DecodeNal(core.get(), true, false), kH264StepError);
    EXPECT_EQ(H264DecodeNal(core.get(), true, false), kH264StepError);
    EXPECT_EQ(core->waitForIdr, 1);
    EXPECT_EQ(H264DecodeNal(core.get(), true, false), kH264StepNeedData);
    EXPECT_EQ(H264FinishInput(core.get()), kH264StepSequence);
    EXPECT_EQ(core->waitForIdr, 0);
    EXPECT_EQ(Logged(), std::vector<std::u16string> { u"H264: a unit longer than 262144 bytes, more than a picture "
                                                      u"of this size can need; skipped up to the next IDR picture" });
}

// Two refused slices, and a refused PPS after them: one line for each kind of unit.
TEST_F(H264RefusalLog, EachKindOnce)
{
    Bytes stream = ExplicitBiPredictionStream();
    const Bytes cabac = AnnexB({ MakePps({ .id = 3, .entropy = 1 }), MakeNal(0, 9, { 0x10 }) });
    stream.insert(stream.end(), cabac.begin(), cabac.end());
    const Pass pass = DecodeInOnePass(stream);
    EXPECT_EQ(std::count(pass.results.begin(), pass.results.end(), kH264StepError), 3);
    const std::vector<std::u16string> lines = Logged();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find(u"slice refused"), std::u16string::npos);
    EXPECT_NE(lines[1].find(u"picture parameter set refused"), std::u16string::npos);
}

// Every bit of every parameter set, and of the first four bytes of every other unit, flipped in
// turn in a Main stream with B pictures.
TEST(H264Steps, DamagedHeadersEndWithinOnePass)
{
    const Bytes stream = ReadFile(FixturePath("main-32x32-spatial.h264"));
    ASSERT_FALSE(stream.empty());
    std::vector<size_t> positions;
    for (size_t i = 0; i + 3 < stream.size(); ++i) {
        if (stream[i] != 0 || stream[i + 1] != 0 || stream[i + 2] != 1)
            continue;
        const int type = stream[i + 3] & 31;
        size_t end = i + 3;
        while (end < stream.size() && (end < i + 7 || type == 7 || type == 8)
            && !(end + 2 < stream.size() && stream[end] == 0 && stream[end + 1] == 0))
            positions.push_back(end++);
    }
    ASSERT_GT(positions.size(), 40u);
    int refused = 0;
    for (size_t at : positions) {
        for (int bit = 0; bit < 8; ++bit) {
            Bytes damaged = stream;
            damaged[at] ^= static_cast<uint8_t>(1 << bit);
            const Pass pass = DecodeInOnePass(damaged);
            EXPECT_FALSE(pass.stuck) << "byte " << at << " bit " << bit;
            refused += std::count(pass.results.begin(), pass.results.end(), kH264StepError) != 0;
        }
    }
    EXPECT_GT(refused, 0);
}

TEST(H264Steps, UnknownUnitTypeOutputsAndWaits)
{
    CorePtr core(H264CreateDecoder(0));
    PictureRecorder recorder;
    recorder.Attach(core.get());
    ASSERT_EQ(Steps(core.get(), { MakeSps({}) }), (std::vector<int32_t> { 4 }));
    // Two pictures waiting for output, the later one first in the store.
    H264PictureStore& store = core->store;
    for (int32_t poc : { 6, 2 }) {
        H264StoredPicture* picture = H264TakePicture(store, core->width, core->height, kH264BorderSize);
        ASSERT_NE(picture, nullptr);
        picture->poc = poc;
        picture->flags |= kH264ShortTermRef;
    }
    EXPECT_EQ(Steps(core.get(), { MakeNal(0, 14, { 0x80 }) }), (std::vector<int32_t> { 0 }));
    EXPECT_EQ(recorder.events, (std::vector<PictureRecorder::Event> { { 1, 1 }, { 1, 0 } }));
    EXPECT_EQ(Steps(core.get(), { MakePps({}), MakeSlice(3, 1, {}), MakeNal(0, 6, { 0x80 }), MakeSps({}), MakePps({}) }),
        (std::vector<int32_t> { 2, 2, 2, 4, 0 }));
}

Bytes PicTimingSei(int picStruct, const std::vector<int>& nFrames)
{
    BitWriter w;
    w.Bits(picStruct, 4);
    for (int frames : nFrames) {
        // clock_timestamp_flag, ct_type, nuit_field_based_flag, counting_type, full_timestamp_flag,
        // discontinuity_flag, cnt_dropped_flag, n_frames, seconds, minutes, hours and a time offset
        // of time_offset_length bits, 24 without HRD parameters
        w.Bit(1).Bits(0, 2).Bit(0).Bits(0, 5).Bit(1).Bit(0).Bit(0).Bits(frames, 8).Bits(12, 6).Bits(34, 6).Bits(5, 5);
        w.Bits(0xFFFFFE, 24);
    }
    Bytes payload = w.Aligned();
    while (payload.size() < 2)
        payload.push_back(0);
    Bytes body { 1, static_cast<uint8_t>(payload.size()) };
    body.insert(body.end(), payload.begin(), payload.end());
    body.push_back(0x80);
    return MakeNal(0, 6, body);
}

TEST(H264Steps, PictureTimingSei)
{
    CorePtr core(H264CreateDecoder(0));
    SpsFields fields;
    fields.vui = true;
    fields.timingInfo = true;
    fields.picStructPresent = true;
    ASSERT_EQ(Steps(core.get(), { MakeSps(fields) }), (std::vector<int32_t> { 4 }));
    ASSERT_EQ(core->sps->picStructPresentFlag, 1);
    EXPECT_EQ(core->sps->nalHrd.timeOffsetLength, 24);

    EXPECT_EQ(Steps(core.get(), { PicTimingSei(3, { 5, 7 }) }), (std::vector<int32_t> { 0 }));
    const H264PicTimingRecord& record = core->picTiming;
    ASSERT_EQ(record.valid, 1);
    EXPECT_EQ(record.picStruct, 3);
    EXPECT_EQ(record.clock[0].nFrames, 5);
    EXPECT_EQ(record.clock[1].nFrames, 7);
    EXPECT_EQ(record.clock[1].secondsValue, 12);
    EXPECT_EQ(record.clock[1].minutesValue, 34);
    EXPECT_EQ(record.clock[1].hoursValue, 5);
    EXPECT_EQ(record.clock[1].timeOffset, -2);
    EXPECT_EQ(record.clock[2].clockTimestampFlag, 0);

    EXPECT_EQ(Steps(core.get(), { PicTimingSei(9, { 5, 7 }) }), (std::vector<int32_t> { 0 }));
    EXPECT_EQ(core->picTiming.valid, 0);

    // A payload size beyond the unit is not read.
    Bytes tooLong = PicTimingSei(3, { 5, 7 });
    tooLong[2] = 200;
    EXPECT_EQ(Steps(core.get(), { tooLong }), (std::vector<int32_t> { 0 }));
    EXPECT_EQ(core->picTiming.valid, 0);
}

TEST(H264BitReader, ExpGolombCodes)
{
    BitWriter w;
    const std::vector<uint64_t> values { 0, 1, 2, 6, 7, 14, 15, 254, 255, 65535, 0xFFFFFFFEull };
    for (uint64_t value : values)
        w.Ue(value);
    w.Se(-3).Se(3).Se(0).Se(-2147483647).Bits(0, 33);
    const Bytes bytes = w.Rbsp();
    H264BitReader reader;
    H264InitBitReader(reader, bytes.data(), static_cast<int32_t>(bytes.size() * 8), static_cast<uint32_t>(bytes.size()));
    for (uint64_t value : values)
        EXPECT_EQ(H264ReadUe(reader), value);
    EXPECT_EQ(H264ReadSe(reader), -3);
    EXPECT_EQ(H264ReadSe(reader), 3);
    EXPECT_EQ(H264ReadSe(reader), 0);
    EXPECT_EQ(H264ReadSe(reader), -2147483647);
    EXPECT_FALSE(reader.failed);
    EXPECT_EQ(H264BitsLeft(reader), 33);
    // More than 31 leading zeros is an error, and reading past the end brings zeros.
    EXPECT_EQ(H264ReadUe(reader), 0u);
    EXPECT_TRUE(reader.failed);
    EXPECT_EQ(H264ReadBits(reader, 2), 1u); // the last zero and the stop bit
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(H264ReadBits(reader, 16), 0u);
}

} // namespace
} // namespace quellar::testing
