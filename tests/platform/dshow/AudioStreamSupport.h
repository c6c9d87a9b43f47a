#pragma once

// The audio tests' streams: the raw frames of an ADTS stream, and how far decoded PCM lies from
// ffmpeg's.

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <vector>

namespace quellar::testing {

struct AdtsStream {
    std::vector<std::vector<uint8_t>> frames;
    uint8_t config[2] = {};
    int32_t rate = 0;
    int32_t channels = 0;
};

// The raw frames of an ADTS stream and the AudioSpecificConfig its first header gives.
inline AdtsStream ParseAdts(const std::vector<uint8_t>& bytes)
{
    static constexpr int32_t kRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000};
    AdtsStream stream;
    size_t at = 0;
    while (at + 7 <= bytes.size() && bytes[at] == 0xFF && (bytes[at + 1] & 0xF0) == 0xF0) {
        const uint8_t* h = &bytes[at];
        const size_t header = (h[1] & 1) ? 7 : 9;
        const size_t length = size_t((h[3] & 3) << 11 | h[4] << 3 | h[5] >> 5);
        if (length < header || at + length > bytes.size())
            break;
        if (stream.frames.empty()) {
            const int profile = h[2] >> 6;
            const int rateIndex = (h[2] >> 2) & 0xF;
            stream.channels = (h[2] & 1) << 2 | h[3] >> 6;
            stream.rate = rateIndex < 12 ? kRates[rateIndex] : 0;
            const uint16_t config = uint16_t((profile + 1) << 11 | rateIndex << 7 | stream.channels << 3);
            stream.config[0] = uint8_t(config >> 8);
            stream.config[1] = uint8_t(config);
        }
        stream.frames.emplace_back(h + header, h + length);
        at += length;
    }
    return stream;
}

// The largest difference between the two at the best of the offsets (whole AAC frames unless
// given), over their overlap.
inline int32_t LargestDifference(const std::vector<int16_t>& ours, const std::vector<int16_t>& reference,
    std::initializer_list<int32_t> offsets = {0, 1024, -1024, 2048, -2048})
{
    int32_t best = INT32_MAX;
    for (const int32_t offset : offsets) {
        int32_t largest = 0;
        size_t compared = 0;
        for (size_t n = 0; n < ours.size(); ++n) {
            const int64_t at = int64_t(n) + offset;
            if (at < 0 || at >= int64_t(reference.size()))
                continue;
            largest = std::max(largest, std::abs(int32_t(ours[n]) - reference[size_t(at)]));
            ++compared;
        }
        if (compared + 2048 >= reference.size())
            best = std::min(best, largest);
    }
    return best;
}

} // namespace quellar::testing
