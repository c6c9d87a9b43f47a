/*
 * Loads SDL2 at run time and fills a table of function pointers, handing it out only when the
 * library and the whole function list resolved.
 */
#include "platform/linux/system/SdlLibrary.h"

#include <new>

namespace quellar::host {

namespace {

// Every SDL2 release has kept this soname.
constexpr const char* kSdlSoname = "libSDL2-2.0.so.0";

} // namespace

std::unique_ptr<SdlLibrary> SdlLibrary::Open()
{
    std::unique_ptr<SdlLibrary> loaded(new (std::nothrow) SdlLibrary());
    if (!loaded)
        return nullptr;
    loaded->library_ = DynamicLibrary::LoadDependency(kSdlSoname);
    const DynamicLibrary& library = loaded->library_;
// The leading && chains the binds, so the first missing function stops the rest.
#define QUELLAR_SDL_BIND(name) &&library.Bind("SDL_" #name, loaded->name)
    const bool bound = library.IsLoaded() QUELLAR_SDL_FUNCTIONS(QUELLAR_SDL_BIND);
#undef QUELLAR_SDL_BIND
    return bound ? std::move(loaded) : nullptr;
}

} // namespace quellar::host
