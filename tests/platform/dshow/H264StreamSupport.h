#pragma once

// The video tests' H.264 helpers: parameter sets taken out of an Annex B stream or laid out as an
// MPEG-2 video block's sequence header, and decoded pictures joined for comparing with ffmpeg's.

#include "media/types/FormatBlocks.h"
#include "tests/platform/dshow/GraphTestSupport.h"

#include <cstdint>
#include <vector>

namespace quellar::testing {

// The Annex B units of a packet that are not parameter sets.
inline std::vector<uint8_t> WithoutParameterSets(const uint8_t* data, size_t size)
{
    std::vector<size_t> starts;
    for (size_t at = 0; at + 3 <= size; ++at) {
        if (data[at] == 0 && data[at + 1] == 0 && data[at + 2] == 1)
            starts.push_back(at + 3);
    }
    std::vector<uint8_t> kept;
    for (size_t n = 0; n < starts.size(); ++n) {
        size_t end = n + 1 < starts.size() ? starts[n + 1] - 3 : size;
        while (n + 1 < starts.size() && end > starts[n] && data[end - 1] == 0)
            --end;
        const uint8_t type = data[starts[n]] & 0x1F;
        if (type == 7 || type == 8)
            continue;
        kept.insert(kept.end(), {0, 0, 0, 1});
        kept.insert(kept.end(), data + starts[n], data + end);
    }
    return kept;
}

// The first sequence and picture parameter sets of an Annex B stream, each behind its 2-byte length.
inline std::vector<uint8_t> LengthPrefixedParameterSets(const std::vector<uint8_t>& stream)
{
    std::vector<uint8_t> sets;
    for (const uint8_t wanted : {7, 8}) {
        for (size_t at = 0; at + 4 <= stream.size(); ++at) {
            if (stream[at] != 0 || stream[at + 1] != 0 || stream[at + 2] != 1 || (stream[at + 3] & 0x1F) != wanted)
                continue;
            size_t end = at + 3;
            while (end + 3 <= stream.size() && !(stream[end] == 0 && stream[end + 1] == 0 && stream[end + 2] == 1))
                ++end;
            if (end + 3 > stream.size())
                end = stream.size();
            while (end > at + 3 && stream[end - 1] == 0)
                --end;
            const size_t length = end - (at + 3);
            sets.push_back(uint8_t(length >> 8));
            sets.push_back(uint8_t(length));
            sets.insert(sets.end(), stream.begin() + ptrdiff_t(at) + 3, stream.begin() + ptrdiff_t(end));
            break;
        }
    }
    return sets;
}

// An AVC1 type with an MPEG-2 video block whose sequence header holds `sets` (each behind its
// 2-byte length).
inline TestType AvcSequenceHeaderType(int32_t width, int32_t height, int64_t frameDuration,
    const std::vector<uint8_t>& sets)
{
    TestType input = VideoInfoType(MediaGuids::SubtypeAVC1, width, height, frameDuration, 24);
    input.record.formattype = MediaGuids::FormatMPEG2Video;
    input.block.resize(132, 0);
    std::vector<uint8_t> header(input.block.begin() + Vih::kHeaderAt, input.block.begin() + Vih::kHeaderAt + Bih::kSize);
    std::fill(input.block.begin() + Vih::kHeaderAt, input.block.end(), 0);
    std::copy(header.begin(), header.end(), input.block.begin() + Vih::kHeaderAt2);
    LE::Put32(&input.block[116], static_cast<uint32_t>(sets.size()));
    input.block.insert(input.block.end(), sets.begin(), sets.end());
    return input;
}

// YV12 pictures (anything with `bytes`), as I420 bytes one after another; empty when one has
// another size.
template<class Pictures>
std::vector<uint8_t> AsI420(const Pictures& pictures, size_t width, size_t height)
{
    const size_t luma = width * height;
    const size_t chroma = luma / 4;
    std::vector<uint8_t> joined;
    for (const auto& picture : pictures) {
        if (picture.bytes.size() != luma + 2 * chroma)
            return {};
        joined.insert(joined.end(), picture.bytes.begin(), picture.bytes.begin() + ptrdiff_t(luma));
        joined.insert(joined.end(), picture.bytes.begin() + ptrdiff_t(luma + chroma), picture.bytes.end());
        joined.insert(joined.end(), picture.bytes.begin() + ptrdiff_t(luma),
            picture.bytes.begin() + ptrdiff_t(luma + chroma));
    }
    return joined;
}

} // namespace quellar::testing
