#pragma once

#include "platform/linux/system/DynamicLibrary.h"

#include <SDL2/SDL.h>

#include <memory>

// The SDL functions the SDL window and SDL's sound call: `F(Name)` binds SDL_Name as member Name.
#define QUELLAR_SDL_FUNCTIONS(F)                                                                             \
    F(InitSubSystem) F(QuitSubSystem) F(GetCurrentVideoDriver) F(SetHintWithPriority) F(RegisterEvents) F(GetDisplayUsableBounds)    \
    F(CreateWindow) F(DestroyWindow) F(SetWindowTitle) F(GetWindowSize) F(MinimizeWindow) F(RaiseWindow)    \
    F(CreateRenderer) F(DestroyRenderer) F(RenderSetLogicalSize) F(GetRendererInfo) F(RenderClear) F(RenderCopy)\
    F(RenderPresent) F(CreateTexture) F(DestroyTexture) F(LockTexture) F(UnlockTexture) F(CreateSystemCursor)               \
    F(GetDefaultCursor) F(SetCursor) F(FreeCursor) F(ShowMessageBox) F(WaitEventTimeout) F(PollEvent)      \
    F(PushEvent) F(GetKeyName) F(GetNumAudioDevices) F(OpenAudioDevice) F(CloseAudioDevice)                 \
    F(PauseAudioDevice) F(QueueAudio) F(ClearQueuedAudio) F(GetQueuedAudioSize) F(GetError)

namespace quellar::host {

// libSDL2, opened by soname when the SDL window or SDL's sound first starts instead of being linked
// into the program: with the fifty libraries it pulls in (X11, Wayland, D-Bus, the sound servers),
// loading it was most of the time before the client's first log line, and a run without a window
// and with other sound never needs it. Only its headers' types and constants are used directly.
class SdlLibrary {
public:
    // Null when the library or one of its functions is missing.
    static std::unique_ptr<SdlLibrary> Open();

#define QUELLAR_SDL_MEMBER(name) decltype(&::SDL_##name) name = nullptr;
    QUELLAR_SDL_FUNCTIONS(QUELLAR_SDL_MEMBER)
#undef QUELLAR_SDL_MEMBER

    // A function beyond the table, declared by a header the table keeps out (SDL_syswm.h brings
    // Xlib's macros), as the caller declared it; false when SDL has none.
    template<typename Function>
    bool Bind(const char* name, Function& out) const
    {
        return library_.Bind(name, out);
    }

private:
    SdlLibrary() = default;

    DynamicLibrary library_;
};

} // namespace quellar::host
