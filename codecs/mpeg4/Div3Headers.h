#pragma once

#include "codecs/mpeg4/Mpeg4DecoderCore.h"

#include <cstdint>

// The DIV3 picture header and the extension that follows the data of an I picture. The picture size
// never comes from the stream: the media type gives it.

namespace quellar {

// The picture type (probe mode), 0, or -1 for a refused header.
int32_t ParseDiv3PictureHeader(Mpeg4StreamState& stream, Mpeg4BitReader& reader, bool probe);
// Read behind a decoded I picture: whether the P pictures up to the next I picture toggle rounding.
void ParseDiv3ExtensionHeader(Mpeg4StreamState& stream, Mpeg4BitReader& reader);
// The DC table pair (0 or 1).
int32_t ReadDiv3DcTableIndex(Mpeg4BitReader& reader);

} // namespace quellar
