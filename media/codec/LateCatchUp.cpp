#include "media/codec/LateCatchUp.h"

namespace quellar {

bool LateCatchUp::Skips(FrameDropAdvisorInterface* advisor, bool keyPicture, const DropAdvice* advice)
{
    if (keyPicture) {
        Reset();
        return false;
    }
    if (!advisor)
        return false;
    if (!catchingUp_ && decodedSinceKey_ >= kPicturesBeforeAdvice) {
        DropAdvice asked;
        if (!advice) {
            advisor->ShouldDrop(&asked);
            advice = &asked;
        }
        catchingUp_ = advice->lateness >= kHopelessLateness;
    }
    if (!catchingUp_) {
        ++decodedSinceKey_;
        return false;
    }
    advisor->OnDropped();
    return true;
}

void LateCatchUp::Reset()
{
    catchingUp_ = false;
    decodedSinceKey_ = 0;
}

} // namespace quellar
