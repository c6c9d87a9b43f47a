#pragma once

#include "tvclient/app/TVPageView.h"

namespace quellar {

// The "main" page.
class MainPage final : public TVPageViewBase {
public:
    MainPage()
        : TVPageViewBase(u"main")
    {
    }
};

} // namespace quellar
