#pragma once

#include "codecs/mpeg4/Mpeg4DecoderCore.h"

#include <cstdint>

// The short-header picture formats: H.263 baseline pictures and their GOB headers, and the FLV1
// picture header. Results are 0 (or the picture type in probe mode) or -1.

namespace quellar {

int32_t FindH263StartCode(Mpeg4BitReader& reader);
int32_t ParseH263PictureHeader(Mpeg4StreamState& stream, Mpeg4BitReader& reader, bool probe);
// At the start of a macroblock row after the first: GQUANT when a GOB header follows, else -1.
int32_t ReadGobHeader(const Mpeg4StreamState& stream, Mpeg4BitReader& reader);
int32_t ParseFlv1PictureHeader(Mpeg4StreamState& stream, Mpeg4BitReader& reader, bool probe);
// While a PEI bit is 1, skips 8 bits of PSUPP.
void SkipExtraInsertion(Mpeg4BitReader& reader);

} // namespace quellar
