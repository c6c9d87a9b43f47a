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

    // The main page hands over the catalogue identifier of its current row before it activates this page.
    void SetLink(QuellarUString* link) { homeLink_ = QuellarPtr<QuellarUString>(link); }

private:
    QuellarPtr<QuellarUString> homeLink_;
};

} // namespace quellar
