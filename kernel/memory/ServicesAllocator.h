#pragma once

#include "kernel/object/ObjectBase.h"
#include "kernel/services/QuellarServices.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <type_traits>
#include <utility>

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

    // Elements made without a value are left as `new T` leaves them, not zeroed: a buffer that
    // grows to be filled by one copy then costs the copy alone, where value-initialising through
    // an allocator of its own would write every byte once more, one at a time.
    template<class U>
    void construct(U* place) noexcept(std::is_nothrow_default_constructible_v<U>)
    {
        ::new (static_cast<void*>(place)) U;
    }
    template<class U, class... Args>
    void construct(U* place, Args&&... args)
    {
        ::new (static_cast<void*>(place)) U(std::forward<Args>(args)...);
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
