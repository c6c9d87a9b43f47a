#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quellar {

// The two code pages the kernel converts itself. Both read and write whole texts; 0 units and
// bytes inside a text pass through like any other.
//
// Code page 0, the system's default: UTF-8 that survives any byte string. Valid UTF-8 decodes
// normally; every byte that is not part of a valid sequence (overlong forms, encoded surrogates
// and values above U+10FFFF included) decodes to U+DC80 + byte, and encoding turns U+DC80-U+DCFF
// back into that single byte, so bytes -> UTF-16 -> bytes gives the bytes back. Any other unpaired
// surrogate encodes as "?".
std::u16string DecodeCodePage0(std::string_view bytes);
std::string EncodeCodePage0(std::u16string_view units);

// Code page 65001, strict UTF-8: each maximal invalid subsequence decodes to one U+FFFD, and an
// unpaired surrogate encodes as U+FFFD (EF BF BD), so both directions give well-formed text.
std::u16string DecodeUtf8(std::string_view bytes);
std::string EncodeUtf8(std::u16string_view units);

// What a decoding into bounded room took and made.
struct DecodedPiece {
    size_t bytes;
    size_t units;
};

// Decodes code page 65001 as DecodeUtf8 does, whole characters only, into at most `room` units:
// it stops before a character whose units do not fit. Pieces taken one after another from the
// same bytes decode to what DecodeUtf8 makes of them all at once.
DecodedPiece DecodeUtf8Piece(std::string_view bytes, char16_t* out, size_t room);

} // namespace quellar
