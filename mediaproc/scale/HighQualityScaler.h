#pragma once

#include <cstdint>
#include <vector>

namespace quellar {

// One plane of 8-bit samples and its geometry.
struct PlaneView {
    const uint8_t* data;
    int64_t pitch;
    int32_t width;
    int32_t height;
};

// The high-quality method: 2x2 halvings while the target is at most half the remaining size in
// both directions, then a separable four-tap cubic (a = -0.6) over centre-aligned positions with
// weights in 1/16384 and clamped edges; the horizontal pass keeps full precision and the
// vertical pass rounds once. The scratch blocks are reused from call to call.
class HighQualityScaler {
public:
    void Scale(const PlaneView& source, uint8_t* destination, int64_t destinationPitch, int32_t width, int32_t height);

private:
    std::vector<uint8_t> halves_[2];
    std::vector<int32_t> horizontal_;
};

} // namespace quellar
