#include "media/filter/OverlayFilterBase.h"
#include "tests/media/FilterFixture.h"

#include <gtest/gtest.h>

#include <thread>

using namespace quellar;
using namespace quellar::testing;

namespace {

class LayingOutFilter final : public OverlayFilterBase {
public:
    void OnLayout() override { ++layouts; }
    std::atomic<int> layouts {0};
};

using OverlayConcurrencyTest = FilterFixture;

// Frames read both rectangles under the object lock while Update writes the applied one under the
// overlay lock and option changes zero it: the rectangles' own lock keeps the two paths apart (the
// thread sanitizer build checks it).
TEST_F(OverlayConcurrencyTest, FramesAndUpdatesShareTheRectangles)
{
    FakeHardwareOSD::script.overlayRect = {0, 0, 320, 60};
    auto* filter = new LayingOutFilter;
    QuellarPtr<OverlayFilterMainInterface> view(filter);
    auto control = QueryAs<OverlayControlInterface>(view);
    ASSERT_EQ(QueryAs<MediaOutputConnectInterface>(view)->ConnectOutput(receiver), 0);
    VideoWindowParams params;
    params.sourceRect = {0, 0, 320, 240};
    ASSERT_EQ(control->SetWindowParams(&params), 0);

    constexpr int kRounds = 500;
    std::thread frames([&] {
        const uint8_t frame[2] = {1, 2};
        for (int i = 0; i < kRounds; ++i)
            view->Receive(frame, 2, i, 0);
    });
    for (int i = 0; i < kRounds; ++i) {
        control->Update();
        const uint32_t options = (i & 1) ? 0x20 : 0;
        control->SetOptions(&options);
    }
    frames.join();
    control->Update();
    EXPECT_GE(filter->layouts.load(), 1);
    const size_t passed = receiver->received.size();
    const uint8_t frame[2] = {1, 2};
    EXPECT_EQ(view->Receive(frame, 2, 0, 0), 0);
    EXPECT_EQ(receiver->received.size(), passed + 1);
}

} // namespace
