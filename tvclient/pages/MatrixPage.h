#pragma once

#include "tvclient/app/TVPageView.h"

namespace quellar {

// The "matrix" page.
class MatrixPage final : public TVPageViewBase {
public:
    MatrixPage()
        : TVPageViewBase(u"matrix")
    {
    }
};

} // namespace quellar
