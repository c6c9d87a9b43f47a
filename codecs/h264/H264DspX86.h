#pragma once

#include "codecs/h264/H264Dsp.h"

namespace quellar {

// Puts the x86 routines into entries 1-9, the deblocking filters and the wide motion routines; false (table
// untouched) where the build has none. With allowBeyondSse2 the routines for SSSE3 and AVX2 replace the SSE2 ones where
// the processor has them; without it the table is that of a processor with SSE2 alone.
bool H264FillX86Dsp(H264DspTable& table, bool allowBeyondSse2 = true);

} // namespace quellar
