/*
 * Wraps dlopen, dlsym and dlclose behind a holder whose handle stays null after a refused or
 * failed load, so a lookup on it gives null and freeing it does nothing.
 */
#include "platform/linux/system/DynamicLibrary.h"

#include <dlfcn.h>

namespace quellar::host {

DynamicLibrary DynamicLibrary::Load(const char* path)
{
    DynamicLibrary library;
    if (path && path[0] == '/')
        library.handle_ = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    return library;
}

DynamicLibrary DynamicLibrary::LoadDependency(const char* soname)
{
    DynamicLibrary library;
    if (soname)
        library.handle_ = dlopen(soname, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    return library;
}

void* DynamicLibrary::GetProc(const char* name) const
{
    if (!handle_ || !name)
        return nullptr;
    return dlsym(handle_, name);
}

void DynamicLibrary::Free()
{
    // The handle is cleared before dlclose runs, so a later Free finds null.
    if (handle_)
        dlclose(std::exchange(handle_, nullptr));
}

} // namespace quellar::host
