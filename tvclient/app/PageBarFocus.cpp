#include "tvclient/app/PageBarFocus.h"

#include "services/url/UrlText.h"

namespace quellar {

namespace {

// The focus key bits of the arrows that cross between the bar and the page.
constexpr int32_t kUpBit = 0x20;
constexpr int32_t kDownBit = 0x40;

QuellarPtr<FocusGroupInterface> GroupOf(InputTargetInterface* pageFocus)
{
    return pageFocus ? QueryAs<FocusGroupInterface>(pageFocus) : nullptr;
}

} // namespace

void PageBarFocus::Attach(ControlInterface* mainControl)
{
    Detach();
    QuellarPtr<ControlInterface> bar;
    if (mainControl)
        mainControl->FindByName(bar, MakeUString(u"page-bar").get(), 1);
    bar_ = bar ? QueryAs<FocusGroupInterface>(bar) : nullptr;
    barInput_ = bar_ ? QueryAs<InputTargetInterface>(bar) : nullptr;
    if (!barInput_)
        bar_ = nullptr;
}

void PageBarFocus::Detach()
{
    bar_ = nullptr;
    barInput_ = nullptr;
    onBar_ = false;
}

void PageBarFocus::SetOnBar(bool onBar)
{
    onBar_ = onBar;
    if (shown_)
        shown_(onBar);
}

bool PageBarFocus::DeliverToBar(InputTargetInterface* pageFocus, int32_t type, int32_t keyBits)
{
    if (!OnBar())
        return false;
    if (barInput_->Input(-1, -1, type, keyBits) == 0 && type == InputEventType::KeyDown && keyBits == kDownBit)
        MoveTo(false, pageFocus);
    // The page's focus sees no key while the bar has the focus, not even one the bar left.
    return true;
}

bool PageBarFocus::TakeLeftKey(InputTargetInterface* pageFocus, int32_t type, int32_t keyBits)
{
    if (!bar_ || onBar_ || type != InputEventType::KeyDown || keyBits != kUpBit || !GroupOf(pageFocus))
        return false;
    MoveTo(true, pageFocus);
    return true;
}

bool PageBarFocus::Leave(InputTargetInterface* pageFocus)
{
    if (!OnBar())
        return false;
    MoveTo(false, pageFocus);
    return true;
}

void PageBarFocus::ShowMarkOf(InputTargetInterface* pageFocus)
{
    if (!bar_)
        return;
    // A page without a focus control of its own leaves the keys nowhere but on the page.
    if (!GroupOf(pageFocus) && onBar_)
        SetOnBar(false);
    if (const auto group = GroupOf(pageFocus); group && onBar_)
        group->OnBlur();
    if (onBar_)
        bar_->OnFocus(0);
    else
        bar_->OnBlur();
}

void PageBarFocus::MoveTo(bool bar, InputTargetInterface* pageFocus)
{
    SetOnBar(bar);
    const QuellarPtr<FocusGroupInterface> page = GroupOf(pageFocus);
    FocusItemInterface* from = bar ? static_cast<FocusItemInterface*>(page.get()) : bar_.get();
    FocusItemInterface* to = bar ? static_cast<FocusItemInterface*>(bar_.get()) : page.get();
    if (from)
        from->OnBlur();
    if (to)
        to->OnFocus(1);
}

} // namespace quellar
