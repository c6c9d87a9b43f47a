#pragma once

#include "kernel/geometry/CanvasInterfaces.h"
#include "kernel/services/Create.h"
#include "tests/support/TestControls.h"
#include "tests/support/TestRootHost.h"
#include "tests/ui/UiFixture.h"
#include "ui/controls/ContextTween.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace quellar::testing {

// An element's attributes by name, in the order they are set.
using Attributes = std::vector<std::pair<const char16_t*, const char16_t*>>;

inline constexpr uint32_t kOpaqueRed = 0xFFFF0000;
inline constexpr uint32_t kOpaqueGreen = 0xFF00FF00;
inline constexpr uint32_t kOpaqueBlue = 0xFF0000FF;

// Controls painted into a test canvas, read through a fake skin parser and attached to a root
// host whose control services the test ticks.
class PaintFixture : public UiFixture {
protected:
    void SetUp() override
    {
        UiFixture::SetUp();
        canvas = Create<CanvasInterface>();
        ASSERT_EQ(canvas->Create(canvasSize.width, canvasSize.height, 1, nullptr, 0), 0);
        parser = QuellarPtr<FakeSkinParser>(new FakeSkinParser);
        host = QuellarPtr<TestRootHost>(new TestRootHost);
    }
    // Subclasses release their controls and pictures first.
    void TearDown() override
    {
        parser = nullptr;
        host = nullptr;
        canvas = nullptr;
        UiFixture::TearDown();
    }

    static QuellarPtr<ImageSurfaceInterface> SolidPicture(int32_t width, int32_t height, uint32_t fill)
    {
        QuellarPtr<ImageSurfaceInterface> picture = Create<ImageSurfaceInterface>();
        picture->Create(width, height, 1, nullptr, 0);
        for (int32_t y = 0; y < height; ++y)
            std::fill_n(picture->GetScanline(y), width, fill);
        return picture;
    }
    void FillCanvas(uint32_t colour)
    {
        for (int32_t y = 0; y < canvas->GetHeight(); ++y)
            std::fill_n(canvas->GetScanline(y), canvas->GetWidth(), colour);
    }
    uint32_t Pixel(int32_t x, int32_t y) { return canvas->GetScanline(y)[x]; }
    // One tick of a window timer after `ms` milliseconds of the clock.
    void Tick(int64_t ms, int32_t timer = ContextTween::kFastTimer)
    {
        clock.Advance(ms);
        host->services->Notify(timer);
    }
    int32_t Subscribed(ControlNotifyInterface* listener, int32_t id)
    {
        return host->services->CheckSubscription(listener, id) == 0 ? 1 : 0;
    }

    Size canvasSize {220, 160};
    QuellarPtr<CanvasInterface> canvas;
    QuellarPtr<FakeSkinParser> parser;
    QuellarPtr<TestRootHost> host;
};

} // namespace quellar::testing
