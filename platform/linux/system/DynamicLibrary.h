#pragma once

#include <utility>

namespace quellar::host {

// Holds one shared library loaded by the system loader and unloads it when freed or destroyed.
// Only absolute paths load: a bare name would run whatever the loader's search path offers.
class DynamicLibrary {
public:
    DynamicLibrary() = default;
    ~DynamicLibrary() { Free(); }
    DynamicLibrary(DynamicLibrary&& other) noexcept
        : handle_(std::exchange(other.handle_, nullptr))
    {
    }
    DynamicLibrary& operator=(DynamicLibrary&& other) noexcept
    {
        if (this != &other) {
            Free();
            handle_ = std::exchange(other.handle_, nullptr);
        }
        return *this;
    }
    DynamicLibrary(const DynamicLibrary&) = delete;
    DynamicLibrary& operator=(const DynamicLibrary&) = delete;

    // An empty holder when the path is null, not absolute, or does not load.
    static DynamicLibrary Load(const char* path);
    // A system library by its soname, found where the loader finds a program's own dependencies;
    // empty when it does not load. It stays mapped until the process ends, as those do: loading
    // it again after the last holder went would cost as much as the first time.
    static DynamicLibrary LoadDependency(const char* soname);

    // Null when no library is held or it has no such export.
    void* GetProc(const char* name) const;
    // Sets `out` to the export `name` as the function type the caller declared it with; false
    // when there is none.
    template<typename Function>
    bool Bind(const char* name, Function& out) const
    {
        out = reinterpret_cast<Function>(GetProc(name));
        return out != nullptr;
    }
    bool IsLoaded() const { return handle_ != nullptr; }
    void Free();

private:
    void* handle_ = nullptr;
};

} // namespace quellar::host
