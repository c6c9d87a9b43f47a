#pragma once

#include "platform/linux/host/MessageBoxStyle.h"
#include "platform/linux/host/WindowMessages.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

struct SDL_Window;
struct SDL_Renderer;
struct SDL_Texture;
struct SDL_Cursor;
union SDL_Event;

namespace quellar {

class PlatformContext;

namespace host {

class SdlLibrary;
class WindowPicture;

// The host window on an SDL2 display, "Quellar TV": shows the window's picture (the platform's
// virtual display with the host's soft-key bar below it) through a texture scaled to the
// window, whatever its size, keeping the picture's proportions, and turns SDL's input into the
// window system's messages for one window of the table. SDL's video runs on the thread that opens it, which is the only
// one to call it, except Wake.
class SdlHostWindow final : public MessageBoxPresenter {
public:
    // Null when SDL's video cannot start on a screen (its drivers that draw into memory alone count
    // as none) or the window cannot be made.
    static std::unique_ptr<SdlHostWindow> Open(PlatformContext& context, WindowHandle window,
        WindowPicture& picture);
    ~SdlHostWindow();

    SdlHostWindow(const SdlHostWindow&) = delete;
    SdlHostWindow& operator=(const SdlHostWindow&) = delete;

    void SetTitle(std::u16string_view title);
    void Minimise();
    void Raise();
    void SetWaitCursor(bool wait);
    // Runs the window's messages while a box is open, until `answered` holds or the window is to
    // close (the box is then closed unanswered).
    using ModalLoop = std::function<void(const std::function<bool()>& answered)>;
    // Without one, a box waits for its answer reading the window's events alone.
    void SetModalLoop(ModalLoop loop) { modalLoop_ = std::move(loop); }
    // SDL's modal box over the window, with the modal loop running meanwhile: the chosen button's
    // answer, the refusing one when the box was closed (by the user or by the loop), nullopt when
    // SDL could not show it.
    std::optional<int32_t> ShowMessageBox(std::u16string_view caption, std::u16string_view text,
        const MessageBoxStyle& style) override;
    // Brings what changed on the display or in the host's pictures to the window.
    void Present();
    // Waits up to `timeoutMs` (-1: without limit) for SDL's events or a Wake, and posts them to
    // the window.
    void PumpEvents(int32_t timeoutMs);
    // From any thread: ends a PumpEvents wait.
    void Wake();

private:
    SdlHostWindow(PlatformContext& context, WindowHandle window, WindowPicture& picture);
    void Post(uint32_t message, uintptr_t wParam, intptr_t lParam);
    void Translate(const SDL_Event& event);
    void ShowTexture();
    // A pointer position of SDL's (the picture's pixels), kept on the picture.
    intptr_t PicturePoint(int32_t x, int32_t y) const;
    bool OnPicture(int32_t x, int32_t y) const;

    PlatformContext& context_;
    const WindowHandle window_;
    WindowPicture& picture_;
    std::unique_ptr<SdlLibrary> sdl_;
    SDL_Window* sdlWindow_ = nullptr;
    SDL_Renderer* renderer_ = nullptr;
    SDL_Texture* texture_ = nullptr;
    SDL_Cursor* waitCursor_ = nullptr;
    uint32_t wakeEvent_ = 0;
    bool buttonDown_ = false;
    // Software renderers draw on the window's own surface, which keeps the black bars around the
    // picture from one present to the next; others are cleared on every present.
    bool keepsBackbuffer_ = false;
    bool cleared_ = false;
    ModalLoop modalLoop_;
    std::vector<uint16_t> frame_;
};

} // namespace host

} // namespace quellar
