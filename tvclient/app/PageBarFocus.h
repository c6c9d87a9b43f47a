#pragma once

#include "kernel/control/ControlInterfaces.h"
#include "kernel/control/FocusInterfaces.h"
#include "kernel/geometry/InputTargetInterface.h"
#include "kernel/object/QuellarPtr.h"

#include <functional>

namespace quellar {


// Where a remote's arrows act: in the focus control of the page on screen, or in the page bar
// above every page (the skin's focus control "page-bar"). An Up that the page's focus leaves
// (it is at the top) takes the key focus up to the bar; a Down the bar leaves gives it back, and
// so does Back. Only the side holding the key focus shows its mark. A page whose focus is no
// focus control (the playback page's on-screen display) keeps every key.
class PageBarFocus {
public:
    // Told whether the bar holds the key focus whenever that changes, so that the skin can mark
    // the bar as a whole: its button of the page on screen shows sealed, not focused.
    explicit PageBarFocus(std::function<void(bool onBar)> shown)
        : shown_(std::move(shown))
    {
    }

    // The bar of the skin's main control; none when the skin has no "page-bar".
    void Attach(ControlInterface* mainControl);
    void Detach();

    bool OnBar() const { return onBar_ && bar_; }

    // Delivers a key event (type 7 down or 8 up, the focus key bits) while the bar holds the key
    // focus; false when the page's focus is to have it.
    bool DeliverToBar(InputTargetInterface* pageFocus, int32_t type, int32_t keyBits);
    // A key the page's focus did not take: an Up moves the key focus to the bar. True when it did.
    bool TakeLeftKey(InputTargetInterface* pageFocus, int32_t type, int32_t keyBits);
    // Back on the bar: the key focus goes back to the page. True when it did.
    bool Leave(InputTargetInterface* pageFocus);
    // A new page came on screen: its focus shows the mark only while the keys go to it.
    void ShowMarkOf(InputTargetInterface* pageFocus);

private:
    void MoveTo(bool bar, InputTargetInterface* pageFocus);
    void SetOnBar(bool onBar);

    const std::function<void(bool)> shown_;
    QuellarPtr<FocusGroupInterface> bar_;
    QuellarPtr<InputTargetInterface> barInput_;
    bool onBar_ = false;
};

} // namespace quellar
