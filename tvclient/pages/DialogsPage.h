#pragma once

#include "tvclient/app/TVPageView.h"

namespace quellar {

// The "dialogs" page: the service's login and the other questions the client asks in the skin.
class DialogsPage final : public TVPageViewBase {
public:
    DialogsPage()
        : TVPageViewBase(u"dialogs")
    {
    }

    // It shows no previews.
    ResultCode SetPreviewManager(MobilePreviewManagerInterface*) override { return 0; }

    // Which dialog the page opens when it is next activated; 0 is the login.
    void SetMode(int32_t mode);
    int32_t mode();

private:
    int32_t mode_ = 0;
};

} // namespace quellar
