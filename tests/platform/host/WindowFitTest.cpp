#include "platform/linux/host/WindowFit.h"

#include <gtest/gtest.h>

namespace quellar::host {
namespace {

TEST(WindowFitTest, TheWindowOpensWholeOnTheScreen)
{
    struct Case {
        WindowSize picture;
        WindowSize usable;
        WindowSize expected;
    };
    const Case cases[] = {
        // Fits: the picture's own size, on a large screen too.
        {{480, 692}, {1920, 1050}, {480, 692}},
        {{480, 692}, {480, 692}, {480, 692}},
        // Taller than the screen (the device's own 480 x 640): scaled down whole.
        {{480, 692}, {480, 640}, {443, 640}},
        {{480, 692}, {640, 480}, {332, 480}},
        // Wider than the screen.
        {{480, 692}, {400, 1000}, {400, 576}},
        // Unknown screen: as the picture is.
        {{480, 692}, {0, 0}, {480, 692}},
        {{480, 692}, {-1, 640}, {480, 692}},
    };
    for (const Case& c : cases) {
        const WindowSize size = WindowSizeOnScreen(c.picture, c.usable);
        EXPECT_EQ(size, c.expected) << c.usable.width << "x" << c.usable.height << " gave " << size.width << "x"
                                    << size.height;
    }
}

TEST(WindowFitTest, ABoxLiesOverTheWindowsCentreAndOnTheScreen)
{
    struct Case {
        ScreenPoint window;
        WindowSize windowSize;
        WindowSize box;
        WindowSize screen;
        ScreenPoint expected;
    };
    const Case cases[] = {
        // Over the centre, wherever the window lies.
        {{0, 0}, {1280, 800}, {513, 142}, {1920, 1080}, {383, 329}},
        {{320, 140}, {1280, 800}, {513, 142}, {1920, 1080}, {703, 469}},
        {{720, 194}, {480, 692}, {513, 142}, {1920, 1080}, {704, 469}},
        // A window partly off the screen: the box stays on it.
        {{1700, 900}, {480, 692}, {513, 142}, {1920, 1080}, {1407, 938}},
        {{-400, -300}, {480, 692}, {513, 142}, {1920, 1080}, {0, 0}},
        // A box larger than the screen keeps its top-left corner on it; an unknown screen moves nothing.
        {{0, 0}, {480, 640}, {600, 142}, {480, 640}, {0, 249}},
        {{-400, 10}, {480, 692}, {513, 142}, {0, 0}, {-416, 285}},
    };
    for (const Case& c : cases) {
        const ScreenPoint corner = BoxOverWindow(c.window, c.windowSize, c.box, c.screen);
        EXPECT_EQ(corner, c.expected) << "window at " << c.window.x << "," << c.window.y << " gave " << corner.x
                                      << "," << corner.y;
    }
}

} // namespace
} // namespace quellar::host
