/*
 * Checks the timed paging of a slide show against a simulated clock. Show builds a document of
 * one-letter pages, loads it and attaches the control; Run then advances the clock in 100 ms ticks
 * and returns the page changes with their times, which the tests compare with a written list. The
 * running time in `now` carries on from one Run to the next within a test.
 */
#include "controls/ControlSlideShow.h"
#include "tests/controls/SwitchFixture.h"

using namespace quellar;
using namespace quellar::testing;

namespace {

class SlideShowTest : public SwitchFixture {
protected:
    HeldControl<ControlSlideShow> Show(int32_t pages, std::string_view attributes)
    {
        std::string xml = "<slideshow property=\"show\" ";
        xml += attributes;
        xml += ">";
        for (int32_t i = 0; i < pages; ++i) {
            const std::u16string name(1, static_cast<char16_t>(u'a' + i));
            AddPage(name.c_str(), (name + u"x").c_str());
            xml += "<state name=\"" + std::string(1, static_cast<char>('a' + i)) + "\"/>";
        }
        xml += "</slideshow>";
        auto show = Load<ControlSlideShow>(xml);
        EXPECT_EQ(loadResult, 0);
        show->SetContext(host->services.get(), 0);
        Attach(show.view());
        show->SetLayoutFlag(host.get(), 0, 0);
        return show;
    }
    // Runs the 100 ms timer up to `until` ms, recording the page after each tick that changed it.
    std::vector<std::pair<int64_t, int32_t>> Run(ControlSlideShow& show, int64_t until)
    {
        std::vector<std::pair<int64_t, int32_t>> changes;
        // `until` is a point on that running time, not a length: Run to 800 and then to 1000
        // delivers two more ticks.
        while (now < until) {
            clock.Advance(100);
            now += 100;
            const int32_t before = show.current();
            const size_t invalidations = host->invalidated.size();
            host->services->Notify(ControlSlideShow::kTimerId);
            // A repaint without a page change is recorded too, so an empty result also proves that
            // nothing was redrawn.
            if (show.current() != before || host->invalidated.size() != invalidations)
                changes.push_back({now, show.current()});
        }
        return changes;
    }

    int64_t now = 0;
};

using Changes = std::vector<std::pair<int64_t, int32_t>>;

TEST_F(SlideShowTest, PagesChangeEveryPeriodInOrderAndKeepGoing)
{
    auto show = Show(3, "period=\"500\"");
    EXPECT_EQ(show->period(), 5'000'000);
    EXPECT_EQ(Run(*show, 2000), (Changes{{500, 1}, {1000, 2}, {1500, 0}, {2000, 1}}));
}

TEST_F(SlideShowTest, WithoutAPeriodOnePagePerSecondAndASinglePageNeverChanges)
{
    auto show = Show(2, "");
    EXPECT_EQ(Run(*show, 2000), (Changes{{1000, 1}, {2000, 0}}));
    // Both shows share one host, whose repaints Run counts, so the first is paused before the
    // second is watched.
    show->SetLayoutFlag(host.get(), 1, 0);
    auto single = Show(1, "");
    host->invalidated.clear();
    now = 0;
    EXPECT_TRUE(Run(*single, 2000).empty());
}

TEST_F(SlideShowTest, ASetLayoutFlagPausesTheShow)
{
    auto show = Show(3, "period=\"500\"");
    show->SetLayoutFlag(host.get(), 1, 0);
    EXPECT_TRUE(Run(*show, 800).empty());
    show->SetLayoutFlag(host.get(), 0, 0);
    // The 500 ms period ran out during the pause, so the first tick after it, at 900, turns one
    // page; missed pages are not caught up.
    EXPECT_EQ(Run(*show, 1000), (Changes{{900, 1}}));
}

TEST_F(SlideShowTest, ADetachedShowStopsItsTimer)
{
    auto show = Show(2, "");
    // The answer is 0 while the show is subscribed to the timer and 1 once it is not.
    EXPECT_EQ(host->services->CheckSubscription(show->notifyView(), ControlSlideShow::kTimerId), 0);
    show->SetHost(nullptr);
    EXPECT_EQ(host->services->CheckSubscription(show->notifyView(), ControlSlideShow::kTimerId), 1);
    show->SetHost(host.get());
    EXPECT_EQ(host->services->CheckSubscription(show->notifyView(), ControlSlideShow::kTimerId), 0);
}

} // namespace
