#pragma once

#include "tvclient/app/TVPageView.h"

namespace quellar {

// The "list" page.
class ListPage final : public TVPageViewBase {
public:
    ListPage()
        : TVPageViewBase(u"list")
    {
    }
};

} // namespace quellar
