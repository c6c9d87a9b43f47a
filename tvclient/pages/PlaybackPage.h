#pragma once

#include "tvclient/app/TVPageView.h"

namespace quellar {

// The "playback" page.
class PlaybackPage final : public TVPageViewBase {
public:
    PlaybackPage()
        : TVPageViewBase(u"playback")
    {
    }
};

} // namespace quellar
