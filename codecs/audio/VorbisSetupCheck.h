#pragma once

#include <cstdint>

namespace quellar {

// Whether the integer Vorbis library can run the stream a setup header (packet type 5) describes.
// The library takes some setup headers that pass its own checks and then divides by zero or never
// ends once synthesis starts: a codebook with a value lookup but no dimensions (a residue stage
// steps by the book's dimensions), a lookup of type 1 with more dimensions than its value count
// can be worked out in (the library's count overflows), and a floor of type 0 whose rate halves
// to nothing (its bark scale divides by the bark of half the rate). Anything this walk cannot read
// is left to the library, which refuses it.
bool VorbisSetupIsSafe(const uint8_t* packet, int32_t size);

} // namespace quellar
