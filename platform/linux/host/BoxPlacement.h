#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

struct SDL_Window;

namespace quellar::host {

class SdlLibrary;
class XConnection;

// Puts the message box that SDL shows for a window over that window's centre, in screen
// coordinates. SDL's X11 box places itself by the window's position twice (once as the position
// within its parent, then again as it translates from the window to the screen): without a window
// manager it lay as far right and down of the window's centre as the window lies from the screen's
// corner, so that the box of a window away from 0,0 was partly or wholly off the screen. The box
// is drawn by a process SDL starts, which places it as it maps it; the placement moves it then.
class BoxPlacement {
public:
    // Watches, on a thread with an X connection of its own, for a window mapped transient for the
    // SDL window, and moves the first one over it. Null where SDL's window is not an X11 one or
    // libX11 cannot be had.
    static std::unique_ptr<BoxPlacement> Watch(const SdlLibrary& sdl, SDL_Window* window);
    // Stops watching.
    ~BoxPlacement();

    BoxPlacement(const BoxPlacement&) = delete;
    BoxPlacement& operator=(const BoxPlacement&) = delete;

private:
    BoxPlacement(std::unique_ptr<XConnection> connection, unsigned long owner);
    void Run();

    const std::unique_ptr<XConnection> connection_;
    const unsigned long owner_;
    std::mutex lock_;
    std::condition_variable stopSignal_;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace quellar::host
