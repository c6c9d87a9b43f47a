#include "kernel/text/CodePage.h"

#include <algorithm>
#include <cstdint>

#include <emmintrin.h>

namespace quellar {

namespace {

constexpr char16_t kReplacement = 0xFFFD;
constexpr char16_t kEscapeBase = 0xDC00; // + byte 0x80-0xFF: U+DC80-U+DCFF

// One step of the UTF-8 reader: a whole valid sequence, or the maximal prefix of one that is
// still well-formed (at least one byte) when the sequence is broken.
struct Utf8Step {
    char32_t codePoint;
    size_t length;
    bool valid;
};

Utf8Step ReadUtf8(std::string_view bytes, size_t at)
{
    const auto byte = [&](size_t i) { return static_cast<uint8_t>(bytes[i]); };
    const uint8_t lead = byte(at);
    if (lead < 0x80)
        return { lead, 1, true };

    // The second byte's range excludes overlong forms, surrogates and values beyond U+10FFFF.
    size_t need;
    uint8_t low = 0x80;
    uint8_t high = 0xBF;
    char32_t codePoint;
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 2;
        codePoint = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 3;
        codePoint = lead & 0x0F;
        if (lead == 0xE0)
            low = 0xA0;
        else if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 4;
        codePoint = lead & 0x07;
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F;
    } else {
        return { 0, 1, false };
    }

    for (size_t k = 1; k < need; ++k) {
        if (at + k >= bytes.size())
            return { 0, k, false };
        const uint8_t next = byte(at + k);
        const uint8_t min = k == 1 ? low : 0x80;
        const uint8_t max = k == 1 ? high : 0xBF;
        if (next < min || next > max)
            return { 0, k, false };
        codePoint = (codePoint << 6) | (next & 0x3F);
    }
    return { codePoint, need, true };
}

void AppendUtf8(std::string& out, char32_t codePoint)
{
    const auto put = [&](uint32_t value) { out.push_back(static_cast<char>(value)); };
    if (codePoint < 0x80) {
        put(codePoint);
    } else if (codePoint < 0x800) {
        put(0xC0 | (codePoint >> 6));
        put(0x80 | (codePoint & 0x3F));
    } else if (codePoint < 0x10000) {
        put(0xE0 | (codePoint >> 12));
        put(0x80 | ((codePoint >> 6) & 0x3F));
        put(0x80 | (codePoint & 0x3F));
    } else {
        put(0xF0 | (codePoint >> 18));
        put(0x80 | ((codePoint >> 12) & 0x3F));
        put(0x80 | ((codePoint >> 6) & 0x3F));
        put(0x80 | (codePoint & 0x3F));
    }
}

bool IsHighSurrogate(char16_t unit)
{
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool IsLowSurrogate(char16_t unit)
{
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// Encodes well-formed pairs and every other unit as UTF-8; an unpaired surrogate goes to
// `lone`, which writes whatever the code page makes of it.
template<class LoneSurrogate>
std::string EncodeWith(std::u16string_view units, LoneSurrogate lone)
{
    std::string out;
    out.reserve(units.size());
    for (size_t i = 0; i < units.size(); ++i) {
        const char16_t unit = units[i];
        if (IsHighSurrogate(unit) && i + 1 < units.size() && IsLowSurrogate(units[i + 1])) {
            AppendUtf8(out, 0x10000 + ((char32_t { unit } - 0xD800) << 10) + (units[i + 1] - 0xDC00));
            ++i;
        } else if (IsHighSurrogate(unit) || IsLowSurrogate(unit)) {
            lone(out, unit);
        } else {
            AppendUtf8(out, unit);
        }
    }
    return out;
}

// Widens the ASCII bytes from the start of `bytes` on, at most `room` of them, into `to` (most of
// any text is ASCII); answers how many. Sixteen bytes at a time: a byte with its top bit set ends
// the run.
size_t WidenAscii(std::string_view bytes, char16_t* to, size_t room)
{
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    const size_t limit = std::min(bytes.size(), room);
    const __m128i zero = _mm_setzero_si128();
    size_t k = 0;
    for (; limit - k >= 16; k += 16) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + k));
        if (const int high = _mm_movemask_epi8(chunk)) {
            const size_t ascii = static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(high)));
            for (size_t i = 0; i < ascii; ++i)
                to[k + i] = data[k + i];
            return k + ascii;
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + k), _mm_unpacklo_epi8(chunk, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + k + 8), _mm_unpackhi_epi8(chunk, zero));
    }
    for (; k < limit && data[k] < 0x80; ++k)
        to[k] = data[k];
    return k;
}

// The decoding loop of both code pages: whole characters from `bytes` into at most `room` units.
// `broken` answers the units and the length of a sequence that is not valid UTF-8.
template<class Broken>
DecodedPiece DecodeInto(std::string_view bytes, char16_t* out, size_t room, Broken broken)
{
    DecodedPiece piece { 0, 0 };
    while (piece.bytes < bytes.size() && piece.units < room) {
        const std::string_view rest = bytes.substr(piece.bytes);
        if (const size_t ascii = WidenAscii(rest, out + piece.units, room - piece.units)) {
            piece.bytes += ascii;
            piece.units += ascii;
            continue;
        }
        const Utf8Step step = ReadUtf8(bytes, piece.bytes);
        char16_t units[2];
        size_t count = 1;
        size_t length = step.length;
        if (!step.valid) {
            units[0] = broken(bytes, piece.bytes, length);
        } else if (step.codePoint < 0x10000) {
            units[0] = static_cast<char16_t>(step.codePoint);
        } else {
            const char32_t above = step.codePoint - 0x10000;
            units[0] = static_cast<char16_t>(0xD800 + (above >> 10));
            units[1] = static_cast<char16_t>(0xDC00 + (above & 0x3FF));
            count = 2;
        }
        if (room - piece.units < count)
            break;
        std::copy_n(units, count, out + piece.units);
        piece.units += count;
        piece.bytes += length;
    }
    return piece;
}

// Every character decodes to no more units than it has bytes.
template<class Broken>
std::u16string DecodeWhole(std::string_view bytes, Broken broken)
{
    std::u16string out(bytes.size(), u'\0');
    out.resize(DecodeInto(bytes, out.data(), out.size(), broken).units);
    return out;
}

char16_t Replace(std::string_view, size_t, size_t&)
{
    return kReplacement;
}

} // namespace

std::u16string DecodeCodePage0(std::string_view bytes)
{
    // Only the first byte is escaped: the rest of a broken sequence are continuation bytes,
    // which the next steps escape one by one as well.
    return DecodeWhole(bytes, [](std::string_view text, size_t at, size_t& length) {
        length = 1;
        return static_cast<char16_t>(kEscapeBase + static_cast<uint8_t>(text[at]));
    });
}

std::string EncodeCodePage0(std::u16string_view units)
{
    return EncodeWith(units, [](std::string& out, char16_t unit) {
        out.push_back(unit >= kEscapeBase + 0x80 && unit <= kEscapeBase + 0xFF
                ? static_cast<char>(unit - kEscapeBase)
                : '?');
    });
}

std::u16string DecodeUtf8(std::string_view bytes)
{
    return DecodeWhole(bytes, Replace);
}

DecodedPiece DecodeUtf8Piece(std::string_view bytes, char16_t* out, size_t room)
{
    return DecodeInto(bytes, out, room, Replace);
}

std::string EncodeUtf8(std::u16string_view units)
{
    return EncodeWith(units, [](std::string& out, char16_t) { AppendUtf8(out, kReplacement); });
}

} // namespace quellar
