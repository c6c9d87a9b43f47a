#include "platform/linux/host/SdlMessageBox.h"

#include "platform/linux/system/SdlLibrary.h"

#include <chrono>
#include <csignal>
#include <fstream>
#include <sys/syscall.h>
#include <unistd.h>

namespace quellar::host {

namespace {

// How long a close waits for the box's process to appear (SDL starts it just after the thread
// starts) before it leaves the box to the user.
constexpr auto kProcessWait = std::chrono::seconds(2);
constexpr auto kProcessPoll = std::chrono::milliseconds(10);

uint32_t IconFlags(MessageBoxIcon icon)
{
    switch (icon) {
    case MessageBoxIcon::Error:
        return SDL_MESSAGEBOX_ERROR;
    case MessageBoxIcon::Warning:
        return SDL_MESSAGEBOX_WARNING;
    // SDL has no question icon; information comes nearest.
    case MessageBoxIcon::Information:
    case MessageBoxIcon::Question:
        return SDL_MESSAGEBOX_INFORMATION;
    case MessageBoxIcon::None:
        break;
    }
    return 0;
}

} // namespace

SdlMessageBox::SdlMessageBox(const SdlLibrary& sdl, SDL_Window* parent, std::string title, std::string message,
    const MessageBoxStyle& style, std::function<void()> ended)
    : sdl_(sdl)
    , parent_(parent)
    , style_(style)
    , title_(std::move(title))
    , message_(std::move(message))
    , ended_(std::move(ended))
{
}

SdlMessageBox::~SdlMessageBox()
{
    Close();
}

bool SdlMessageBox::Show()
{
    try {
        thread_ = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void SdlMessageBox::Run()
{
    {
        std::lock_guard guard(lock_);
        threadId_ = static_cast<int32_t>(syscall(SYS_gettid));
    }
    std::vector<SDL_MessageBoxButtonData> buttons;
    for (const MessageBoxButton& button : style_.buttons)
        buttons.push_back({0, button.answer, button.label});
    buttons.front().flags |= SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT;
    buttons.back().flags |= SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT;
    const SDL_MessageBoxData box {SDL_MESSAGEBOX_BUTTONS_LEFT_TO_RIGHT | IconFlags(style_.icon), parent_,
        title_.c_str(), message_.c_str(), static_cast<int>(buttons.size()), buttons.data(), nullptr};
    int chosen = -1;
    const bool shown = sdl_.ShowMessageBox(&box, &chosen) == 0;
    {
        std::lock_guard guard(lock_);
        done_ = true;
        if (shown)
            chosen_ = chosen < 0 ? style_.refusing() : chosen;
        else if (closed_)
            chosen_ = style_.refusing();
    }
    endedSignal_.notify_all();
    ended_();
}

bool SdlMessageBox::ended() const
{
    std::lock_guard guard(lock_);
    return done_;
}

bool SdlMessageBox::EndBoxProcesses()
{
    int32_t thread = 0;
    {
        std::lock_guard guard(lock_);
        thread = threadId_;
    }
    if (thread == 0)
        return false;
    std::ifstream children("/proc/self/task/" + std::to_string(thread) + "/children");
    bool any = false;
    for (pid_t child = 0; children >> child;) {
        // Killed, not asked: the box's process is a copy of this one and would take a polite
        // signal for one to close the client.
        kill(child, SIGKILL);
        any = true;
    }
    return any;
}

std::optional<int32_t> SdlMessageBox::Close()
{
    if (!thread_.joinable())
        return chosen_;
    {
        std::unique_lock guard(lock_);
        closed_ = !done_;
    }
    // A box whose process never shows (SDL drawing it otherwise) stays until the user answers.
    const auto giveUp = std::chrono::steady_clock::now() + kProcessWait;
    while (!ended() && !EndBoxProcesses() && std::chrono::steady_clock::now() < giveUp) {
        std::unique_lock guard(lock_);
        endedSignal_.wait_for(guard, kProcessPoll, [this] { return done_; });
    }
    thread_.join();
    return chosen_;
}

} // namespace quellar::host
