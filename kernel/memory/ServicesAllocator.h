#pragma once

#include "kernel/object/ObjectBase.h"
#include "kernel/services/QuellarServices.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <type_traits>

namespace quellar {

// A standard allocator over the services' allocator (plain malloc while the process has none),
// for containers whose blocks come and go with the objects that hold them: glibc hands large
// freed blocks back to the system, so a container made afresh faults in fresh pages, while the
// services' banks keep their memory mapped and serve the next one from pages already there. The
// allocator travels with the container's memory, so that a block always returns where it came
// from.
template<class T>
class ServicesAllocator {
    static_assert(alignof(T) <= 16, "the allocators align to 16 bytes");

public:
    using value_type = T;
    using propagate_on_container_copy_assignment = std::true_type;
    using propagate_on_container_move_assignment = std::true_type;
    using propagate_on_container_swap = std::true_type;

    ServicesAllocator() noexcept
        : services_(ProcessServices())
    {
    }
    template<class U>
    ServicesAllocator(const ServicesAllocator<U>& other) noexcept
        : services_(other.services())
    {
    }

    T* allocate(size_t n)
    {
        if (n > SIZE_MAX / sizeof(T))
            throw std::bad_array_new_length();
        const size_t bytes = n * sizeof(T);
        void* block = services_ ? services_->Alloc(bytes) : std::malloc(bytes);
        if (!block)
            throw std::bad_alloc();
        return static_cast<T*>(block);
    }
    void deallocate(T* block, size_t) noexcept
    {
        if (services_)
            services_->Free(block);
        else
            std::free(block);
    }

    QuellarServices* services() const { return services_; }
    template<class U>
    bool operator==(const ServicesAllocator<U>& other) const noexcept
    {
        return services_ == other.services();
    }

private:
    // Where the blocks come from: null for malloc.
    QuellarServices* services_;
};

} // namespace quellar
