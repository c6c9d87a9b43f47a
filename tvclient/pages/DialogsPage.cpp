#include "tvclient/pages/DialogsPage.h"

namespace quellar {

// The catalogue's worker asks for a login while the user-interface thread may read the mode.
void DialogsPage::SetMode(int32_t mode)
{
    ObjectLock guard(lock());
    mode_ = mode;
}

int32_t DialogsPage::mode()
{
    ObjectLock guard(lock());
    return mode_;
}

} // namespace quellar
