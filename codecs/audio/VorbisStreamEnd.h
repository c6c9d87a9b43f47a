#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace quellar {

// A packet time marks where a packet's sound starts, so a container that times its samples by
// their start alone cannot say that the stream ends inside its last packet (the encoder pads that
// packet to a whole block; an Ogg file cuts the padding by its last page's position). The end
// travels instead as a user comment of the comment header (packet type 3): the position just past
// the last frame, in the scale of the Ogg granule positions the packet times come from. A decoder
// that does not know the comment keeps it as one more tag.
constexpr std::string_view kVorbisStreamEndField = "XS_END_GRANULE";

// The end position a comment header carries, or -1 when it carries none; the last one counts.
int64_t ReadVorbisStreamEnd(const uint8_t* header, size_t size);

// The comment header with the end position added as its last comment; empty when `header` is not
// a whole comment header.
std::vector<uint8_t> WithVorbisStreamEnd(const std::vector<uint8_t>& header, int64_t end);

} // namespace quellar
