#include "codecs/audio/VorbisStreamEnd.h"

#include "media/types/FormatBlocks.h"

#include <cctype>
#include <charconv>
#include <cstring>
#include <optional>
#include <string>

namespace quellar {

namespace {

// Where the comments of a comment header lie: the offset of their count and of the byte after the
// last one (the framing bit's byte).
struct CommentSpan {
    size_t count = 0;
    size_t end = 0;
};

// Calls `visit` (text, length) for each comment; nothing when a length runs past the header.
template<typename Visit>
std::optional<CommentSpan> WalkComments(const uint8_t* header, size_t size, Visit&& visit)
{
    constexpr std::string_view kStart {"\x03vorbis", 7};
    if (!header || size < kStart.size() || std::memcmp(header, kStart.data(), kStart.size()) != 0)
        return std::nullopt;
    size_t at = kStart.size();
    const auto take = [&](uint32_t& value) {
        if (size - at < 4)
            return false;
        value = LE::U32(header + at);
        at += 4;
        return true;
    };
    uint32_t vendor = 0;
    if (!take(vendor) || vendor > size - at)
        return std::nullopt;
    at += vendor;
    CommentSpan span;
    span.count = at;
    uint32_t count = 0;
    if (!take(count))
        return std::nullopt;
    // Each comment takes at least its four length bytes, so a huge count ends with the header.
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t length = 0;
        if (!take(length) || length > size - at)
            return std::nullopt;
        visit(header + at, length);
        at += length;
    }
    span.end = at;
    return span;
}

// Comment field names compare without regard to ASCII case.
bool IsEndField(const uint8_t* text, uint32_t length)
{
    const std::string_view field = kVorbisStreamEndField;
    if (length <= field.size() || text[field.size()] != '=')
        return false;
    for (size_t i = 0; i < field.size(); ++i) {
        if (std::toupper(text[i]) != field[i])
            return false;
    }
    return true;
}

} // namespace

int64_t ReadVorbisStreamEnd(const uint8_t* header, size_t size)
{
    int64_t end = -1;
    const auto span = WalkComments(header, size, [&end](const uint8_t* text, uint32_t length) {
        if (!IsEndField(text, length))
            return;
        const char* first = reinterpret_cast<const char*>(text) + kVorbisStreamEndField.size() + 1;
        const char* last = reinterpret_cast<const char*>(text) + length;
        int64_t value = -1;
        const auto [stop, error] = std::from_chars(first, last, value);
        end = error == std::errc() && stop == last && value >= 0 ? value : -1;
    });
    // A header broken after the field is not trusted for it either.
    return span ? end : -1;
}

std::vector<uint8_t> WithVorbisStreamEnd(const std::vector<uint8_t>& header, int64_t end)
{
    const auto span = WalkComments(header.data(), header.size(), [](const uint8_t*, uint32_t) {});
    if (!span)
        return {};
    const std::string comment = std::string(kVorbisStreamEndField) + "=" + std::to_string(end);
    std::vector<uint8_t> out(header.begin(), header.begin() + long(span->end));
    LE::Put32(&out[span->count], LE::U32(&out[span->count]) + 1);
    out.resize(out.size() + 4);
    LE::Put32(&out[out.size() - 4], uint32_t(comment.size()));
    out.insert(out.end(), comment.begin(), comment.end());
    out.insert(out.end(), header.begin() + long(span->end), header.end());
    return out;
}

} // namespace quellar
