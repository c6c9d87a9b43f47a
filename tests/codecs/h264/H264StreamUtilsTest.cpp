/*
 * Checks the H.264 byte-level helpers: the start code scan, the removal of emulation prevention,
 * SPS parsing, the split of a parameter set blob and the building of a media type. Inputs for the
 * last three are written field by field through BitWriter and MakeNal, so an expected value can be
 * traced back to the field that was written. A UtilSps names only what differs from a plain
 * 1280x720 baseline SPS, and MakeUtilSps turns it into a unit. The tests of H264ParamSetList and
 * BuildH264MediaType run on ServicesFixture; the others need no fixture.
 */
#include "codecs/h264/H264StreamUtils.h"
#include "kernel/object/ResultCode.h"
#include "tests/codecs/h264/H264TestSupport.h"
#include "tests/support/ServicesFixture.h"

#include <gtest/gtest.h>

#include <cstring>

namespace quellar::testing {
namespace {

// Reads a little-endian value at any alignment. Each byte is widened to uint32_t before its shift,
// because a byte of 0x80 or more promoted to int and shifted by 24 would reach the sign bit.
uint32_t Le32(const uint8_t* at)
{
    return uint32_t { at[0] } | uint32_t { at[1] } << 8 | uint32_t { at[2] } << 16 | uint32_t { at[3] } << 24;
}

TEST(H264StreamUtils, StartCodeScan)
{
    const Bytes data { 5, 0, 0, 0, 1, 7, 0, 0, 1 };
    // The four-byte code is reported at its leading zero, offset 1, not at the 00 00 01 inside it
    // at offset 2.
    EXPECT_EQ(H264StartCodeScan(data.data(), 9), 1u);
    // The view is now 1, 7, 0, 0, 1; the result counts from the pointer passed, not from the start
    // of data.
    EXPECT_EQ(H264StartCodeScan(data.data() + 4, 5), 2u);
    // Cut to 5, 0, 0, 0 there is no closing 1, and the length passed comes back as "none found".
    EXPECT_EQ(H264StartCodeScan(data.data(), 4), 4u);
    // The lone zero at offset 3 must not be taken for the start of a code.
    const Bytes busy { 9, 9, 9, 0, 9, 0, 0, 1 };
    EXPECT_EQ(H264StartCodeScan(busy.data(), 8), 5u);
}

TEST(H264StreamUtils, RemoveEmulationPrevention)
{
    struct Case {
        Bytes in;
        Bytes out;
        uint32_t consumed;
    };
    // A 3 behind two zeros is dropped and the count of zeros starts again, so the last case keeps
    // its second 3. The two middle cases stop in front of a start code: its zeros are neither
    // copied nor counted as consumed. The consumed count is in input bytes, so the first case
    // reads 7 and writes 5.
    const std::vector<Case> cases {
        { { 0, 0, 3, 0, 0, 3, 1 }, { 0, 0, 0, 0, 1 }, 7 },
        { { 0x67, 0x42, 0, 0, 0, 1, 0x68 }, { 0x67, 0x42 }, 2 },
        { { 0x67, 0x42, 0, 0, 1, 0x68 }, { 0x67, 0x42 }, 2 },
        { { 0x67, 0, 0, 3, 3, 0 }, { 0x67, 0, 0, 3, 0 }, 6 },
    };
    for (const Case& c : cases) {
        // Removal can only shrink the data, so the input's size is room enough; the resize below
        // cuts the rest off before the comparison.
        Bytes out(c.in.size());
        uint32_t consumed = 0;
        const uint32_t written = H264RemoveEmulationPrevention(out.data(), c.in.data(), static_cast<uint32_t>(c.in.size()), &consumed);
        out.resize(written);
        EXPECT_EQ(out, c.out);
        EXPECT_EQ(consumed, c.consumed);
    }
}

// Sizes are in macroblocks of 16 pixels, less one: 79 gives 80 * 16 = 1280 and 44 gives 45 * 16 =
// 720. The scalingMatrix field has an effect only with profileIdc 100, as MakeUtilSps writes that
// flag for no other profile.
struct UtilSps {
    int profileIdc = 66;
    int constraints = 0xC0;
    int widthMbsMinus1 = 79;
    int heightMapUnitsMinus1 = 44;
    int frameMbsOnly = 1;
    bool scalingMatrix = false;
    bool vuiWithHrd = false;
};

// Follows the order of the SPS syntax. The fields carry no tags, so one bit too many or too few
// shifts everything a parser reads after it.
Bytes MakeUtilSps(const UtilSps& f)
{
    BitWriter w;
    w.Bits(f.profileIdc, 8).Bits(f.constraints, 8).Bits(31, 8).Ue(0);
    // Profile 100 has the chroma format, two bit depths, a bypass flag and the scaling matrix flag
    // here. With scalingMatrix set no lists follow the flag, so such an SPS serves only for checks
    // of refusal.
    if (f.profileIdc == 100)
        w.Ue(1).Ue(0).Ue(0).Bit(0).Bit(f.scalingMatrix);
    w.Ue(0).Ue(2).Ue(1).Bit(0).Ue(f.widthMbsMinus1).Ue(f.heightMapUnitsMinus1).Bit(f.frameMbsOnly);
    if (!f.frameMbsOnly)
        w.Bit(0);
    w.Bit(1).Bit(0).Bit(f.vuiWithHrd);
    if (f.vuiWithHrd) {
        // Aspect ratio code 255 means that the width and height follow explicitly, in 16 bits
        // each.
        w.Bit(1).Bits(255, 8).Bits(4, 16).Bits(3, 16); // sar 4:3
        w.Bit(0).Bit(0).Bit(0);
        w.Bit(1).Bits(1001, 32).Bits(60000, 32).Bit(1);
        // NAL HRD with two CPBs, no VCL HRD
        w.Bit(1).Ue(1).Bits(2, 4).Bits(3, 4).Ue(999).Ue(1999).Bit(1).Ue(4999).Ue(5999).Bit(0);
        // The first three lengths are stored less one, the time offset length as it is. Four
        // different values make a mix-up of neighbouring fields visible.
        w.Bits(10, 5).Bits(11, 5).Bits(12, 5).Bits(13, 5);
        // no VCL HRD, low_delay_hrd_flag, pic_struct_present_flag, bitstream restriction
        w.Bit(0).Bit(1).Bit(1).Bit(1).Bit(1);
        w.Ue(0).Ue(0).Ue(9).Ue(9).Ue(2).Ue(4);
    }
    return MakeNal(3, 7, w.Rbsp());
}

TEST(H264StreamUtils, ParseSps)
{
    H264SpsInfo info;
    Bytes sps = MakeUtilSps({});
    ASSERT_EQ(H264UtilParseSps(info, sps.data(), static_cast<uint32_t>(sps.size())), 1);
    EXPECT_EQ(info.valid, 1);
    EXPECT_EQ(info.profileIdc, 66);
    EXPECT_EQ(info.constraintSet0Flag, 1);
    EXPECT_EQ(info.levelIdc, 31);
    EXPECT_EQ(info.picWidthInMbsMinus1, 79u);
    EXPECT_EQ(info.chromaFormatIdc, 1u);

    UtilSps withVui;
    withVui.vuiWithHrd = true;
    sps = MakeUtilSps(withVui);
    ASSERT_EQ(H264UtilParseSps(info, sps.data(), static_cast<uint32_t>(sps.size())), 1);
    EXPECT_EQ(info.sarWidth, 4);
    EXPECT_EQ(info.sarHeight, 3);
    EXPECT_EQ(info.numUnitsInTick, 1001u);
    EXPECT_EQ(info.timeScale, 60000u);
    EXPECT_EQ(info.nalHrdParametersPresentFlag, 1);
    EXPECT_EQ(info.nalHrd.cpbCnt, 2);
    // Rates and sizes are written less one, so 4999 reads back as 5000 and 1999 as 2000. The
    // scales 2 and 3 written before them are not applied to these values.
    EXPECT_EQ(info.nalHrd.bitRateValue[1], 5000u);
    EXPECT_EQ(info.nalHrd.cpbSizeValue[0], 2000u);
    EXPECT_EQ(info.nalHrd.cbrFlag[0], 1);
    EXPECT_EQ(info.nalHrd.timeOffsetLength, 13);
    // The absent VCL HRD takes the NAL HRD's lengths.
    EXPECT_EQ(info.vclHrd.cpbRemovalDelayLengthMinus1, 11);
    EXPECT_EQ(info.vclHrd.timeOffsetLength, 13);
    EXPECT_EQ(info.lowDelayHrdFlag, 1);
    EXPECT_EQ(info.picStructPresentFlag, 1);
    EXPECT_EQ(info.numReorderFrames, 2u);
    EXPECT_EQ(info.maxDecFrameBuffering, 4u);

    // Refused: constraint_set3_flag, a reserved bit, a scaling matrix.
    for (UtilSps refused : { UtilSps { .constraints = 0xD0 }, UtilSps { .constraints = 0xC1 },
             UtilSps { .profileIdc = 100, .scalingMatrix = true } }) {
        sps = MakeUtilSps(refused);
        EXPECT_EQ(H264UtilParseSps(info, sps.data(), static_cast<uint32_t>(sps.size())), 0);
        // The successful parse before the loop left valid at 1, so a refusal has to clear it.
        EXPECT_EQ(info.valid, 0);
    }
    // The same profile without the scaling matrix is accepted, which pins the last refusal above
    // on that flag.
    UtilSps high;
    high.profileIdc = 100;
    sps = MakeUtilSps(high);
    EXPECT_EQ(H264UtilParseSps(info, sps.data(), static_cast<uint32_t>(sps.size())), 1);
    // Three bytes hold the unit header, the profile and the constraint flags; the level is already
    // cut off.
    EXPECT_EQ(H264UtilParseSps(info, sps.data(), 3), 0);
}

class H264StreamUtilsServices : public ServicesFixture { };

TEST_F(H264StreamUtilsServices, ParamSetListForms)
{
    const Bytes sps = MakeUtilSps({});
    const Bytes pps = MakePps({});
    const Bytes sei = MakeNal(0, 6, { 5, 1, 0, 0x80 });
    H264ParamSetList list;

    const Bytes startCodes = AnnexB({ sei, sps, pps });
    ASSERT_EQ(list.Parse(startCodes.data(), static_cast<uint32_t>(startCodes.size()), H264ParamSetList::kAutomatic), 0);
    EXPECT_EQ(list.form(), H264ParamSetList::kStartCodes);
    // The SEI unit ahead of the two sets is passed over and not counted.
    ASSERT_EQ(list.Count(), 2);
    const uint8_t* foundSps = nullptr;
    const uint8_t* foundPps = nullptr;
    uint32_t spsLength = 0;
    uint32_t ppsLength = 0;
    list.FirstSpsAndPps(&foundSps, &spsLength, &foundPps, &ppsLength);
    // The range found starts at the unit's header byte, without the start code.
    EXPECT_EQ(Bytes(foundSps, foundSps + spsLength), sps);
    EXPECT_EQ(Bytes(foundPps, foundPps + ppsLength), pps);

    Bytes leading { 0x17, 0x42, 0, 0, 1 }; // junk before a three-byte start code: refused
    leading.insert(leading.end(), sps.begin(), sps.end());
    EXPECT_EQ(list.Parse(leading.data(), static_cast<uint32_t>(leading.size()), H264ParamSetList::kStartCodes), -1);

    const Bytes lengths = LengthPrefixed({ sps, sei, pps });
    ASSERT_EQ(list.Parse(lengths.data(), static_cast<uint32_t>(lengths.size()), H264ParamSetList::kAutomatic), 0);
    EXPECT_EQ(list.form(), H264ParamSetList::kLength4);
    EXPECT_EQ(list.Count(), 2);

    // Two-byte lengths, here 9 for the SPS and 4 for the PPS. Taken as a four-byte length, the
    // opening 00 09 67 42 would ask for 616258 bytes of a 17-byte blob, so kLength4 fails and
    // kAutomatic settles on kLength2.
    Bytes shortLengths;
    for (const Bytes* unit : { &sps, &pps }) {
        shortLengths.push_back(0);
        shortLengths.push_back(static_cast<uint8_t>(unit->size()));
        shortLengths.insert(shortLengths.end(), unit->begin(), unit->end());
    }
    EXPECT_EQ(list.Parse(shortLengths.data(), static_cast<uint32_t>(shortLengths.size()), H264ParamSetList::kStartCodes), -1);
    EXPECT_EQ(list.Parse(shortLengths.data(), static_cast<uint32_t>(shortLengths.size()), H264ParamSetList::kLength4), -1);
    ASSERT_EQ(list.Parse(shortLengths.data(), static_cast<uint32_t>(shortLengths.size()), H264ParamSetList::kAutomatic), 0);
    EXPECT_EQ(list.form(), H264ParamSetList::kLength2);
    list.FirstSpsAndPps(&foundSps, &spsLength, &foundPps, &ppsLength);
    EXPECT_EQ(Bytes(foundPps, foundPps + ppsLength), pps);

    EXPECT_EQ(list.Parse(sps.data(), 4, H264ParamSetList::kAutomatic), Result::InvalidArgument);
    EXPECT_EQ(list.Parse(nullptr, 100, H264ParamSetList::kAutomatic), Result::InvalidArgument);
    // A failed parse empties the list; the two units of the successful parse before it are gone.
    EXPECT_EQ(list.Count(), 0);
    // These variables still hold the earlier results, so the call must overwrite them even when
    // there is nothing to find.
    list.FirstSpsAndPps(&foundSps, &spsLength, &foundPps, &ppsLength);
    EXPECT_EQ(foundSps, nullptr);
    EXPECT_EQ(ppsLength, 0u);
}

TEST_F(H264StreamUtilsServices, MediaTypeFormatBlock)
{
    const Bytes sps = MakeUtilSps({});
    const Bytes pps = MakePps({});
    H264MediaTypeParts parts;
    ASSERT_TRUE(BuildH264MediaType(parts, MakeH264Fourcc("H264"), sps.data(), static_cast<uint32_t>(sps.size()),
        pps.data(), static_cast<uint32_t>(pps.size())));
    const uint8_t vids[16] = { 'v', 'i', 'd', 's', 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71 };
    EXPECT_EQ(std::memcmp(parts.majorType, vids, 16), 0);
    EXPECT_EQ(std::memcmp(parts.subtype, "H264", 4), 0);
    // The subtype differs from the major type only in its first four bytes, which hold the fourcc.
    EXPECT_EQ(std::memcmp(parts.subtype + 4, vids + 4, 12), 0);
    EXPECT_EQ(parts.temporalCompression, 1);
    EXPECT_EQ(parts.fixedSizeSamples, 0);
    EXPECT_EQ(parts.formatType[0], 0xE3);
    EXPECT_EQ(parts.formatType[15], 0xEA);
    // With the H264 fourcc no parameter sets are appended, and the length at offset 116 is 0.
    ASSERT_EQ(parts.format.size(), 136);
    const uint8_t* block = parts.format.data();
    // From offset 72 the values sit as in a 40-byte Windows BITMAPINFOHEADER: its size, width,
    // height, planes, bit count, compression and image size.
    EXPECT_EQ(Le32(block + 72), 40u);
    EXPECT_EQ(Le32(block + 76), 1280u);
    EXPECT_EQ(Le32(block + 80), 720u);
    EXPECT_EQ(block[84] | block[85] << 8, 1);
    EXPECT_EQ(block[86] | block[87] << 8, 24);
    EXPECT_EQ(std::memcmp(block + 88, "H264", 4), 0);
    EXPECT_EQ(Le32(block + 92), 1280u * 720u);
    EXPECT_EQ(Le32(block + 116), 0u);
    EXPECT_EQ(Le32(block + 120), 66u);
    EXPECT_EQ(Le32(block + 124), 31u);
    EXPECT_EQ(Le32(block + 128), 4u);

    H264MediaTypeParts avc1;
    ASSERT_TRUE(BuildH264MediaType(avc1, MakeH264Fourcc("AVC1"), sps.data(), static_cast<uint32_t>(sps.size()),
        pps.data(), static_cast<uint32_t>(pps.size())));
    // Each set has a two-byte big-endian length before it, hence the 4: 9 + 4 + 4 = 17 here. The
    // sets begin at offset 132 and end at 149, while the whole block is 136 + 17 = 153 bytes.
    const uint32_t header = static_cast<uint32_t>(sps.size() + pps.size() + 4);
    ASSERT_EQ(static_cast<uint32_t>(avc1.format.size()), 136 + header);
    block = avc1.format.data();
    EXPECT_EQ(Le32(block + 116), header);
    EXPECT_EQ(Le32(block + 128), 4u);
    EXPECT_EQ(block[132] << 8 | block[133], static_cast<int>(sps.size()));
    EXPECT_EQ(Bytes(block + 134, block + 134 + sps.size()), sps);
    EXPECT_EQ(block[134 + sps.size()] << 8 | block[135 + sps.size()], static_cast<int>(pps.size()));
    EXPECT_EQ(Bytes(block + 136 + sps.size(), block + 136 + sps.size() + pps.size()), pps);

    // Interlaced: the height doubles.
    const Bytes interlaced = MakeUtilSps({ .heightMapUnitsMinus1 = 33, .frameMbsOnly = 0 });
    // 34 map units of 16 rows are 544 rows for one field and 1088 for the frame. With this fourcc
    // the build succeeds without a PPS.
    ASSERT_TRUE(BuildH264MediaType(parts, MakeH264Fourcc("H264"), interlaced.data(),
        static_cast<uint32_t>(interlaced.size()), nullptr, 0));
    EXPECT_EQ(Le32(parts.format.data() + 80), 1088u);

    // Refused: constraint_set3_flag, a scaling matrix, a frame beyond every level.
    for (const UtilSps& refused : { UtilSps { .constraints = 0xD0 }, UtilSps { .profileIdc = 100, .scalingMatrix = true },
             UtilSps { .widthMbsMinus1 = 1000, .heightMapUnitsMinus1 = 1000 } }) {
        // The PPS passed along is the good one from above, so the SPS alone causes the refusal,
        // and the format stays empty.
        const Bytes bad = MakeUtilSps(refused);
        H264MediaTypeParts none;
        EXPECT_FALSE(BuildH264MediaType(none, MakeH264Fourcc("AVC1"), bad.data(), static_cast<uint32_t>(bad.size()),
            pps.data(), static_cast<uint32_t>(pps.size())));
        EXPECT_EQ(none.format.size(), 0);
    }
}

} // namespace
} // namespace quellar::testing
