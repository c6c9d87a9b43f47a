#include "platform/linux/host/SdlHostWindow.h"

#include "kernel/text/CodePage.h"
#include "platform/linux/PlatformContext.h"
#include "platform/linux/display/VirtualDisplay.h"
#include "platform/linux/host/BoxPlacement.h"
#include "platform/linux/host/HostScript.h"
#include "platform/linux/host/ScriptRunner.h"
#include "platform/linux/host/SdlMessageBox.h"
#include "platform/linux/host/WindowFit.h"
#include "platform/linux/host/WindowPicture.h"
#include "platform/linux/host/XErrors.h"
#include "platform/linux/system/SdlLibrary.h"

#include <algorithm>
#include <cstdio>

namespace quellar::host {

namespace {

// SDL's message box on X11: about the width of a character of its font, and of the box's margins,
// in pixels.
constexpr int kMessageBoxCharWidth = 8;
constexpr int kMessageBoxMargins = 48;

constexpr uintptr_t kWaInactive = 0;
constexpr uintptr_t kWaActive = 1;

// SDL's video drivers that draw into memory alone. SDL falls back to them when no windowing system
// answers (an X server that cannot be reached, no Wayland compositor): a window there shows the
// user nothing, and SDL's message box takes it for an X11 window and crashes on the display data
// such a driver never makes.
bool ShowsNothing(const char* driver)
{
    const std::string_view name = driver ? driver : "";
    return name == "offscreen" || name == "dummy" || name == "evdev";
}

// The caller says only that the window did not open: SDL says why.
std::unique_ptr<SdlHostWindow> Failed(const SdlLibrary& sdl)
{
    std::fprintf(stderr, "quellartv: SDL: %s\n", sdl.GetError());
    return nullptr;
}

} // namespace

std::unique_ptr<SdlHostWindow> SdlHostWindow::Open(PlatformContext& context, WindowHandle window,
    WindowPicture& picture)
{
    std::unique_ptr<SdlLibrary> library = SdlLibrary::Open();
    // Before the video starts: SDL's handler passes errors on to the one it finds then. SDL wakes
    // its event wait from another thread with an event sent to the window over a connection of
    // its own, which reaches the server after the window went when the two cross at the close.
    if (library)
        KeepXErrorsFromEndingTheProcess();
    if (!library)
        return nullptr;
    if (library->InitSubSystem(SDL_INIT_VIDEO) != 0)
        return Failed(*library);
    if (const char* driver = library->GetCurrentVideoDriver(); ShowsNothing(driver)) {
        // SDL falls back on a driver without a screen when it reaches no display.
        std::fprintf(stderr, "quellartv: SDL reached no display (its video driver is \"%s\")\n", driver);
        library->QuitSubSystem(SDL_INIT_VIDEO);
        return nullptr;
    }
    std::unique_ptr<SdlHostWindow> host(new (std::nothrow) SdlHostWindow(context, window, picture));
    if (!host) {
        library->QuitSubSystem(SDL_INIT_VIDEO);
        return nullptr;
    }
    host->sdl_ = std::move(library);
    const SdlLibrary& sdl = *host->sdl_;
    const int width = picture.width();
    const int height = picture.height();
    // An OpenGL renderer on a display without a GPU (Mesa's llvmpipe: Xvfb, remote desktops)
    // takes most of a second to start while the window stays empty; SDL's own software renderer
    // starts at once and scales the small display as well. A user's SDL_RENDER_DRIVER still wins.
    sdl.SetHintWithPriority(SDL_HINT_RENDER_DRIVER, "software", SDL_HINT_DEFAULT);
    sdl.SetHintWithPriority(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0", SDL_HINT_DEFAULT);
    sdl.SetHintWithPriority(SDL_HINT_RENDER_SCALE_QUALITY, "linear", SDL_HINT_DEFAULT);
    // SDL drops the first press it handles within 10 ms of handling a focus change, measured when
    // it reads them: a window busy for a moment (starting, or on a loaded machine) would lose a
    // tap that came long after the focus. On the device's screen every tap counts.
    sdl.SetHintWithPriority(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1", SDL_HINT_DEFAULT);
    host->wakeEvent_ = sdl.RegisterEvents(1);
    SDL_Rect usable {};
    if (sdl.GetDisplayUsableBounds(0, &usable) != 0)
        usable = {};
    const WindowSize opening = WindowSizeOnScreen({width, height}, {usable.w, usable.h});
    host->sdlWindow_ = sdl.CreateWindow("Quellar TV", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, opening.width,
        opening.height, SDL_WINDOW_SHOWN | SDL_WINDOW_RESIZABLE);
    if (host->sdlWindow_)
        host->renderer_ = sdl.CreateRenderer(host->sdlWindow_, -1, 0);
    if (host->renderer_) {
        // The picture keeps its proportions in a window of any size: scaled, letterboxed, and
        // the pointer's positions scaled back by SDL.
        sdl.RenderSetLogicalSize(host->renderer_, width, height);
        // In the window's own format: the renderer scales it to every present without converting
        // it first; each changed pixel is widened once, as it is uploaded.
        host->texture_ = sdl.CreateTexture(host->renderer_, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING, width,
            height);
        SDL_RendererInfo info {};
        host->keepsBackbuffer_ = sdl.GetRendererInfo(host->renderer_, &info) == 0 && (info.flags & SDL_RENDERER_SOFTWARE);
    }
    if (!host->texture_ || host->wakeEvent_ == static_cast<uint32_t>(-1))
        return Failed(*host->sdl_);
    return host;
}

SdlHostWindow::SdlHostWindow(PlatformContext& context, WindowHandle window, WindowPicture& picture)
    : context_(context)
    , window_(window)
    , picture_(picture)
{
}

SdlHostWindow::~SdlHostWindow()
{
    if (waitCursor_) {
        sdl_->SetCursor(sdl_->GetDefaultCursor());
        sdl_->FreeCursor(waitCursor_);
    }
    if (texture_)
        sdl_->DestroyTexture(texture_);
    if (renderer_)
        sdl_->DestroyRenderer(renderer_);
    if (sdlWindow_)
        sdl_->DestroyWindow(sdlWindow_);
    sdl_->QuitSubSystem(SDL_INIT_VIDEO);
}

void SdlHostWindow::SetTitle(std::u16string_view title)
{
    sdl_->SetWindowTitle(sdlWindow_, EncodeUtf8(title).c_str());
}

void SdlHostWindow::Minimise()
{
    sdl_->MinimizeWindow(sdlWindow_);
}

void SdlHostWindow::Raise()
{
    sdl_->RaiseWindow(sdlWindow_);
}

void SdlHostWindow::SetWaitCursor(bool wait)
{
    if (wait && !waitCursor_)
        waitCursor_ = sdl_->CreateSystemCursor(SDL_SYSTEM_CURSOR_WAIT);
    sdl_->SetCursor(wait && waitCursor_ ? waitCursor_ : sdl_->GetDefaultCursor());
}

std::optional<int32_t> SdlHostWindow::ShowMessageBox(std::u16string_view caption, std::u16string_view text,
    const MessageBoxStyle& style)
{
    // SDL's box on X11 never wraps its text: a long one would run off both sides of the screen.
    int windowWidth = 0;
    sdl_->GetWindowSize(sdlWindow_, &windowWidth, nullptr);
    const int fitting = (windowWidth - kMessageBoxMargins) / kMessageBoxCharWidth;
    const auto columns = static_cast<size_t>(std::clamp(fitting, 24, 72));
    // Before the box, whose process maps it as it starts: the placement moves it over the window.
    const std::unique_ptr<BoxPlacement> placement = BoxPlacement::Watch(*sdl_, sdlWindow_);
    SdlMessageBox box(*sdl_, sdlWindow_, EncodeUtf8(caption), EncodeUtf8(WrapToColumns(text, columns)), style,
        [this] { Wake(); });
    if (!box.Show())
        return std::nullopt;
    if (modalLoop_) {
        modalLoop_([&box] { return box.ended(); });
    } else {
        // The box's end wakes the wait.
        while (!box.ended())
            PumpEvents(-1);
    }
    return box.Close();
}

void SdlHostWindow::Present()
{
    std::vector<Rect> dirty = context_.display().TakeDirtyRects();
    const int32_t width = picture_.width();
    // The host's pictures uncover what they covered when they change: all of it is shown again.
    if (picture_.TakeChanged())
        dirty = {{0, 0, width, picture_.height()}};
    // The loop presents each time it stops: a window whose picture did not change is not drawn
    // again (an exposed one is, by its window event).
    if (dirty.empty())
        return;
    // Only what changed is composed: while the video plays alone, that is its rectangle.
    frame_.resize(static_cast<size_t>(width) * picture_.height());
    for (const Rect& rect : dirty) {
        picture_.Compose(frame_.data(), rect);
        const SDL_Rect area {rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top};
        void* locked = nullptr;
        int pitch = 0;
        if (sdl_->LockTexture(texture_, &area, &locked, &pitch) != 0)
            continue;
        for (int32_t y = rect.top; y < rect.bottom; ++y) {
            const uint16_t* from = frame_.data() + static_cast<size_t>(y) * width + rect.left;
            auto* to = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(locked) + ptrdiff_t(y - rect.top) * pitch);
            std::transform(from, from + area.w, to, Rgb888Of);
        }
        sdl_->UnlockTexture(texture_);
    }
    ShowTexture();
}

void SdlHostWindow::ShowTexture()
{
    if (!cleared_ || !keepsBackbuffer_)
        sdl_->RenderClear(renderer_);
    cleared_ = true;
    sdl_->RenderCopy(renderer_, texture_, nullptr, nullptr);
    sdl_->RenderPresent(renderer_);
}

intptr_t SdlHostWindow::PicturePoint(int32_t x, int32_t y) const
{
    return PointParam(std::clamp(x, 0, picture_.width() - 1), std::clamp(y, 0, picture_.height() - 1));
}

bool SdlHostWindow::OnPicture(int32_t x, int32_t y) const
{
    return x >= 0 && y >= 0 && x < picture_.width() && y < picture_.height();
}

void SdlHostWindow::Wake()
{
    SDL_Event event {};
    event.type = wakeEvent_;
    sdl_->PushEvent(&event);
}

void SdlHostWindow::PumpEvents(int32_t timeoutMs)
{
    SDL_Event event;
    if (!sdl_->WaitEventTimeout(&event, timeoutMs))
        return;
    do
        Translate(event);
    while (sdl_->PollEvent(&event));
}

void SdlHostWindow::Post(uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    context_.windows().Post(window_, message, wParam, lParam);
}

void SdlHostWindow::Translate(const SDL_Event& event)
{
    switch (event.type) {
    case SDL_QUIT:
        Post(kWmClose, 0, 0);
        break;
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
        const auto key = VirtualKeyOf(sdl_->GetKeyName(event.key.keysym.sym));
        if (!key)
            break;
        const Message message = KeyMessage(*key, (event.key.keysym.mod & KMOD_CTRL) != 0, event.type == SDL_KEYDOWN,
            event.key.repeat != 0);
        Post(message.message, message.wParam, message.lParam);
        break;
    }
    // SDL gives the pointer in the picture's pixels; over the letterbox's bars it lies outside.
    // A press there is no tap; a drag that leaves the picture goes on along its edge.
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
        const bool down = event.type == SDL_MOUSEBUTTONDOWN;
        if (down && !OnPicture(event.button.x, event.button.y))
            break;
        if (event.button.button == SDL_BUTTON_LEFT && (down || buttonDown_)) {
            buttonDown_ = down;
            Post(down ? kWmLButtonDown : kWmLButtonUp, down ? kMkLButton : 0,
                PicturePoint(event.button.x, event.button.y));
        } else if (event.button.button == SDL_BUTTON_RIGHT && down) {
            Post(kWmRButtonDown, 0, PicturePoint(event.button.x, event.button.y));
        }
        break;
    }
    case SDL_MOUSEMOTION:
        if (buttonDown_ || OnPicture(event.motion.x, event.motion.y))
            Post(kWmMouseMove, buttonDown_ ? kMkLButton : 0, PicturePoint(event.motion.x, event.motion.y));
        break;
    case SDL_WINDOWEVENT:
        switch (event.window.event) {
        case SDL_WINDOWEVENT_FOCUS_GAINED:
            Post(kWmActivate, kWaActive, 0);
            Post(kWmSetFocus, 0, 0);
            break;
        case SDL_WINDOWEVENT_FOCUS_LOST:
            Post(kWmActivate, kWaInactive, 0);
            Post(kWmKillFocus, 0, 0);
            break;
        case SDL_WINDOWEVENT_MINIMIZED:
            Post(kWmActivate, kWaInactive | uintptr_t(1) << 16, 0);
            break;
        case SDL_WINDOWEVENT_EXPOSED:
        case SDL_WINDOWEVENT_SIZE_CHANGED:
            // The texture keeps the whole screen: show it again, scaled to the window's size, and
            // the bars around it, which may have moved.
            cleared_ = false;
            ShowTexture();
            break;
        case SDL_WINDOWEVENT_CLOSE:
            Post(kWmClose, 0, 0);
            break;
        default:
            break;
        }
        break;
    default:
        break;
    }
}

} // namespace quellar::host
