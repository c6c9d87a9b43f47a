#pragma once

#include "controls/ControlSwitcher.h"
#include "kernel/arith/Stopwatch.h"
#include "ui/controls/ContextTween.h"

namespace quellar {

class ControlSlideShow;

// The slide show's timer: a long tween whose ticks come from the application's 100 ms timer
// (notification id 1) and whose every progress report asks whether a page is due.
class SlideShowTween final : public ContextTween {
public:
    explicit SlideShowTween(ControlSlideShow& show);

    int32_t KeepRunning(uint8_t direction) override;
    void OnProgress(uint8_t direction, int32_t value) override;

private:
    ControlSlideShow& show_;
};

// The skin's "slideshow": a switch that advances to its next page once per "period" (in
// milliseconds, default 1000) while its layout flag is clear, wrapping around at the end.
class ControlSlideShow final : public ControlSwitcher {
public:
    static constexpr const char* kClassName = "ControlSlideShow";
    // The tween never runs out while the show runs: it is restarted at every page change.
    static constexpr int32_t kTweenTicks = 1'800'000'000;
    // The control services' notification id of the 100 ms timer.
    static constexpr int32_t kTimerId = ContextTween::kSlowTimer;

    ControlSlideShow();

    const char* GetClassName() override { return kClassName; }

    void SetLayoutFlag(ControlHostInterface* host, uint8_t flag, int32_t all) override;
    ResultCode SetHost(ControlHostInterface* host) override;
    ResultCode LoadAttributes(XMLTagInterface* element, SkinParserInterface* parser) override;
    QuellarPtr<ControlInterface>& Clone(QuellarPtr<ControlInterface>& out) override;
    const char16_t* GetTag() override { return u"slideshow"; }
    void Notify(int32_t code) override;

    // Shows the next page when the period has passed since the last change.
    void Advance();

    Ticks period() const { return period_; }
    SlideShowTween& tween() { return tween_; }

private:
    ControlSlideShow(const ControlSlideShow& source);

    SlideShowTween tween_{*this};
    Ticks period_ = 10'000'000;
    Stopwatch stopwatch_;
};

} // namespace quellar
