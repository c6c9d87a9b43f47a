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

// An array of plain elements owned like a unique_ptr, in memory from the services' allocator
// (plain malloc while the process has none). A table that doubles as it fills frees its old
// arrays at every step: glibc hands large freed blocks back to the system, so every growth of a
// large table faulted in fresh pages, while the services' banks keep their memory mapped and
// serve the next growth, or the next table, from pages already there. The elements are not
// initialised.
template<class T>
class ServicesArray {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

public:
    ServicesArray() = default;
    ~ServicesArray() { reset(); }
    ServicesArray(ServicesArray&& other) noexcept
        : services_(std::exchange(other.services_, nullptr))
        , block_(std::exchange(other.block_, nullptr))
        , elements_(std::exchange(other.elements_, nullptr))
    {
    }
    ServicesArray& operator=(ServicesArray&& other) noexcept
    {
        if (this != &other) {
            reset();
            services_ = std::exchange(other.services_, nullptr);
            block_ = std::exchange(other.block_, nullptr);
            elements_ = std::exchange(other.elements_, nullptr);
        }
        return *this;
    }
    ServicesArray(const ServicesArray&) = delete;
    ServicesArray& operator=(const ServicesArray&) = delete;

    // n elements, or an empty array when n is 0 or the memory cannot be had.
    static ServicesArray Make(size_t n)
    {
        ServicesArray array;
        // The allocators align to 16 bytes; a wider alignment takes the slack to round up.
        constexpr size_t slack = alignof(T) > 16 ? alignof(T) : 0;
        if (n == 0 || n > (SIZE_MAX - slack) / sizeof(T))
            return array;
        const size_t bytes = n * sizeof(T) + slack;
        array.services_ = ProcessServices();
        array.block_ = array.services_ ? array.services_->Alloc(bytes) : std::malloc(bytes);
        if (!array.block_)
            return array;
        auto address = reinterpret_cast<uintptr_t>(array.block_);
        address = (address + alignof(T) - 1) & ~(uintptr_t { alignof(T) } - 1);
        array.elements_ = std::launder(reinterpret_cast<T*>(address));
        return array;
    }

    void reset()
    {
        if (!block_)
            return;
        if (services_)
            services_->Free(block_);
        else
            std::free(block_);
        services_ = nullptr;
        block_ = nullptr;
        elements_ = nullptr;
    }

    T* get() const { return elements_; }
    T& operator[](size_t i) const { return elements_[i]; }
    explicit operator bool() const { return elements_ != nullptr; }

private:
    // The allocator the block came from: null for malloc.
    QuellarServices* services_ = nullptr;
    void* block_ = nullptr;
    T* elements_ = nullptr;
};

} // namespace quellar
