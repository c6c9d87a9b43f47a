// The x86 table: SSE2 routines for every stage (every x86_64 processor has SSE2, so no run-time test is needed for
// them), with the SSSE3 chroma pairs and the AVX2 edge filters, 16x16 luma interpolation, implicit weighting and
// paired transform adds chosen where the processor has them. The routines live in one file per stage.

#include "codecs/h264/H264DspX86.h"

#include "codecs/h264/H264DspX86Internal.h"

namespace quellar {

#if defined(__x86_64__)

bool H264FillX86Dsp(H264DspTable& table, bool allowBeyondSse2)
{
    const bool ssse3 = allowBeyondSse2 && __builtin_cpu_supports("ssse3");
    const bool avx2 = allowBeyondSse2 && __builtin_cpu_supports("avx2");
    h264x86::FillTransforms(table, avx2);
    h264x86::FillMotion(table, ssse3, avx2);
    h264x86::FillDeblocking(table, avx2);
    return true;
}

#else

bool H264FillX86Dsp(H264DspTable&, bool)
{
    return false;
}

#endif

} // namespace quellar
