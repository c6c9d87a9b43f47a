#pragma once

#include "tvclient/app/TVPageView.h"

namespace quellar {

// The "vod" page.
class VodPage final : public TVPageViewBase {
public:
    VodPage()
        : TVPageViewBase(u"vod")
    {
    }
};

} // namespace quellar
