#pragma once

#include "platform/linux/host/MessageBoxStyle.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

struct SDL_Window;

namespace quellar::host {

class SdlLibrary;

// SDL's message box, waited for on a thread of its own so that the window's thread goes on
// drawing and reading its events while the user has not answered. On X11 SDL shows the box from
// a child process of the waiting thread: closing the box unanswered ends that process.
class SdlMessageBox {
public:
    // `title` and `message` in UTF-8, the message broken into lines already; `ended` runs on the
    // box's thread once the box is gone.
    SdlMessageBox(const SdlLibrary& sdl, SDL_Window* parent, std::string title, std::string message,
        const MessageBoxStyle& style, std::function<void()> ended);
    // Closes the box when it is still open.
    ~SdlMessageBox();

    SdlMessageBox(const SdlMessageBox&) = delete;
    SdlMessageBox& operator=(const SdlMessageBox&) = delete;

    // False when the thread cannot be made.
    bool Show();
    bool ended() const;
    // Takes the box away when it is still open and waits for its thread: the button chosen, the
    // refusing one when the box was closed by its window frame or by this call, nullopt when SDL
    // could not show it.
    std::optional<int32_t> Close();

private:
    void Run();
    // Ends the processes the box's thread started; false when it has started none yet.
    bool EndBoxProcesses();

    const SdlLibrary& sdl_;
    SDL_Window* const parent_;
    const MessageBoxStyle style_;
    const std::string title_;
    const std::string message_;
    const std::function<void()> ended_;

    mutable std::mutex lock_;
    std::condition_variable endedSignal_;
    bool done_ = false;
    bool closed_ = false;
    int32_t threadId_ = 0;
    std::optional<int32_t> chosen_;
    std::thread thread_;
};

} // namespace quellar::host
