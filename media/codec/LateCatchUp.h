#pragma once

#include "media/stage/MediaPositionInterfaces.h"

#include <cstdint>

namespace quellar {

// Keeps a video decoder in step with the clock when it cannot decode every picture in time: once
// the video output reports its pictures hopelessly late, the pictures up to the next key picture
// are left undecoded, since a predicted picture cannot be left out on its own. The sound clock
// then keeps leading, and the pictures that are shown are near their time.
class LateCatchUp {
public:
    // The advice's smoothed lateness runs from 0 (on time) to 192 (later than the output's largest
    // lateness): from half of it the pictures stay about a quarter of a second late.
    static constexpr int32_t kHopelessLateness = 96;
    // The output weighs a picture only once a few more have queued behind it: until then its
    // advice still speaks of the pictures before the last key picture.
    static constexpr int32_t kPicturesBeforeAdvice = 4;

    // True when this picture is left undecoded; the advisor counts it as dropped. `advice` is
    // the advisor's answer for this picture when the decoder asked already, else null: the
    // advisor is then asked when its answer matters.
    bool Skips(FrameDropAdvisorInterface* advisor, bool keyPicture, const DropAdvice* advice = nullptr);
    // A flush or a new stream starts in step.
    void Reset();
    bool IsCatchingUp() const { return catchingUp_; }

private:
    bool catchingUp_ = false;
    int32_t decodedSinceKey_ = 0;
};

} // namespace quellar
