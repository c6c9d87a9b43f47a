/*
 * Builds the table of decoding routines from a copy of the generic set, over which the x86
 * routines are laid where the build has them. A parallel selection records which set claims each
 * numbered entry; the ARM steps change only that record.
 */
#include "codecs/h264/H264Dsp.h"

#include "codecs/h264/H264DspX86.h"
#include "codecs/h264/H264EdgeFilter.h"
#include "codecs/h264/H264IntraPred.h"
#include "codecs/h264/H264MotionComp.h"
#include "codecs/h264/H264Residual.h"
#include "codecs/h264/H264Transform.h"
#include "os/CpuFeatures.h"

namespace quellar {

namespace {

// Filled by position, so the order must match the fields of H264DspTable; swapped neighbours of
// one type, such as the copy and average routines, would still compile.
constexpr H264DspTable kGenericDsp = {
    AddDC4x4,
    AddIdct4x4,
    AddDC4x4TopRow,
    AddIdct4x4TopRow,
    ReconstructIntra4x4Macroblock,
    CopyLuma16x16,
    AverageLuma16x16,
    kH264LumaMotionTable,
    kH264ChromaMotionTable,
    H264DecodeCavlcBlock,
    H264DecodeCavlcChromaDC,
    WeightBlock,
    kH264LumaMotion16x16Table,
    kH264ChromaPairTable,
    H264FilterLumaVerticalEdges,
    H264FilterChromaVerticalEdges,
    AddLumaResidual,
    AddChromaResidual,
    H264FilterLumaHorizontalEdges,
    H264FilterChromaHorizontalEdges,
};

void Mark(H264DspSelection& selection, std::initializer_list<int> entries, H264DspSet set)
{
    for (int entry : entries)
        selection.entry[entry - 1] = set;
}

} // namespace

const H264DspTable& H264GenericDsp()
{
    return kGenericDsp;
}

H264DspSelection InitH264DspTable(H264DspTable& table, uint32_t flags, bool withX86)
{
    // The ARM sets are not part of this build: their steps keep the rule's bookkeeping and
    // leave the generic routines in place.
    table = kGenericDsp;
    H264DspSelection selection {};
    Mark(selection, { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11 }, H264DspSet::Generic);
    if (flags & os::CpuFeatureArmV6)
        Mark(selection, { 1, 2, 3, 4, 5, 7, 8, 9, 10, 11 }, H264DspSet::ArmV6);
    // Later marks win: with both ARM flags, entry 6 becomes Wmmx while 5, 7, 10 and 11 stay ArmV6
    // here.
    if (flags & os::CpuFeatureWmmx)
        Mark(selection, { 1, 2, 3, 4, 6, 8, 9 }, H264DspSet::Wmmx);
    // Testing withX86 first keeps the table generic when it is false.
    if (withX86 && H264FillX86Dsp(table))
        Mark(selection, { 1, 2, 3, 4, 5, 6, 7, 8, 9 }, H264DspSet::X86);
    return selection;
}

void InitH264DspTable(H264DspTable& table, uint32_t flags)
{
    InitH264DspTable(table, flags, true);
}

bool H264HasX86Dsp()
{
    // A scratch table, discarded: only the return value counts.
    H264DspTable probe {};
    return H264FillX86Dsp(probe);
}

} // namespace quellar
