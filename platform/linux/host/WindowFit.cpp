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

} // namespace quellar::host
