#pragma once

#include "codecs/h264/H264Dsp.h"

namespace quellar {

// Puts the x86 routines into entries 1-4 and 6-9 and the deblocking filters; false (table untouched) where the build has
// none. The luma edge filters are the AVX2 ones where the processor has it and allowAvx2 is set, else SSE2.
bool H264FillX86Dsp(H264DspTable& table, bool allowAvx2 = true);

} // namespace quellar
