#pragma once

#include "codecs/h264/H264Dsp.h"

namespace quellar {

// Puts the x86 routines into entries 1-4 and 6-9 and the deblocking filters; false (table untouched) where the build has
// none.
bool H264FillX86Dsp(H264DspTable& table);

} // namespace quellar
