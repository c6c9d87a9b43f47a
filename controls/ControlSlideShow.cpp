#include "controls/ControlSlideShow.h"

#include "kernel/text/StringFunctions.h"
#include "services/xml/XMLInterfaces.h"

#include <new>

namespace quellar {

SlideShowTween::SlideShowTween(ControlSlideShow& show)
    : ContextTween(show)
    , show_(show)
{
    // Tick flag 0: the 100 ms timer rather than the animation timer.
    Configure(ControlSlideShow::kTweenTicks, 0, 0, 0, 0);
}

int32_t SlideShowTween::KeepRunning(uint8_t)
{
    return 0;
}

void SlideShowTween::OnProgress(uint8_t, int32_t)
{
    show_.Advance();
}

ControlSlideShow::ControlSlideShow()
{
    SetCurrent(0);
    stopwatch_.Start();
}

ControlSlideShow::ControlSlideShow(const ControlSlideShow& source)
    : ControlSwitcher(source)
    , period_(source.period_)
{
    stopwatch_.Start();
}

QuellarPtr<ControlInterface>& ControlSlideShow::Clone(QuellarPtr<ControlInterface>& out)
{
    auto* copy = new (std::nothrow) ControlSlideShow(*this);
    out = QuellarPtr<ControlInterface>(copy ? copy->controlView() : nullptr);
    return out;
}

void ControlSlideShow::SetLayoutFlag(ControlHostInterface* host, uint8_t flag, int32_t all)
{
    ControlSwitcher::SetLayoutFlag(host, flag, all);
    // A tween that finished forwards ignores Run(1): only a restart runs it again.
    if (flag)
        tween_.Finish(0);
    else if (!tween_.running())
        tween_.Restart();
}

ResultCode ControlSlideShow::SetHost(ControlHostInterface* host)
{
    // The timer subscription holds the show: a show taken out of the tree lets go of it.
    if (!host)
        tween_.Finish(0);
    return ControlSwitcher::SetHost(host);
}

ResultCode ControlSlideShow::LoadAttributes(XMLTagInterface* element, SkinParserInterface* parser)
{
    const ResultCode result = ControlSwitcher::LoadAttributes(element, parser);
    if (const QuellarUString* period = element ? element->GetAttribute(u"period", -1) : nullptr)
        period_ = Ticks{UString::ParseInt(period->text(), nullptr, nullptr)} * 10'000;
    return result;
}

void ControlSlideShow::Notify(int32_t code)
{
    if (code == kTimerId)
        tween_.Tick();
}

void ControlSlideShow::Advance()
{
    if (!stopwatch_.Expired(period_, true))
        return;
    tween_.Restart();
    const int32_t next = current() + 1 < ChildCount() ? current() + 1 : 0;
    SetState(next, 1);
}

} // namespace quellar
