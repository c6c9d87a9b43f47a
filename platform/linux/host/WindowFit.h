#pragma once

namespace quellar::host {

struct WindowSize {
    int width = 0;
    int height = 0;
    bool operator==(const WindowSize&) const = default;
};

// The size a window of the picture opens at on a screen whose usable area is `usable`: the
// picture's own size where it fits, else scaled down whole, keeping its proportions, so no part
// of the picture (the page bar at its top, the soft keys at its bottom) starts off the screen.
// An unknown area (0 or less) leaves the picture's size.
WindowSize WindowSizeOnScreen(WindowSize picture, WindowSize usable);

struct ScreenPoint {
    int x = 0;
    int y = 0;
    bool operator==(const ScreenPoint&) const = default;
};

// The top-left corner, in screen coordinates, that puts a box of `box` over the centre of a window
// whose top-left corner is `window` and whose size is `windowSize`; moved onto a screen of `screen`
// as far as the box fits there, so that its buttons can be reached (an unknown screen, 0 or less,
// moves nothing).
ScreenPoint BoxOverWindow(ScreenPoint window, WindowSize windowSize, WindowSize box, WindowSize screen);

} // namespace quellar::host
