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

} // namespace
} // namespace quellar::host
