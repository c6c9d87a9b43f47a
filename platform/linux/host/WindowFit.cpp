#include "platform/linux/host/WindowFit.h"

#include <algorithm>
#include <cstdint>

namespace quellar::host {

WindowSize WindowSizeOnScreen(WindowSize picture, WindowSize usable)
{
    if (picture.width <= 0 || picture.height <= 0 || usable.width <= 0 || usable.height <= 0)
        return picture;
    if (picture.width <= usable.width && picture.height <= usable.height)
        return picture;
    // The side that overflows most sets the scale; the other follows it, rounded down so the
    // window never ends up a pixel larger than the area.
    const int64_t byWidth = int64_t {usable.width} * picture.height;
    const int64_t byHeight = int64_t {usable.height} * picture.width;
    if (byWidth <= byHeight)
        return {usable.width, std::max(1, static_cast<int>(byWidth / picture.width))};
    return {std::max(1, static_cast<int>(byHeight / picture.height)), usable.height};
}

ScreenPoint BoxOverWindow(ScreenPoint window, WindowSize windowSize, WindowSize box, WindowSize screen)
{
    ScreenPoint corner {window.x + (windowSize.width - box.width) / 2, window.y + (windowSize.height - box.height) / 2};
    const auto onScreen = [](int at, int length, int extent) {
        if (extent <= 0)
            return at;
        // The far edge first: a box larger than the screen keeps its top-left corner on it.
        return std::max(std::min(at, extent - length), 0);
    };
    return {onScreen(corner.x, box.width, screen.width), onScreen(corner.y, box.height, screen.height)};
}

} // namespace quellar::host
