#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace quellar::testing {

// The vtable slot of a virtual member function. Under the Itanium C++ ABI a pointer to a virtual
// member function holds 1 + the slot's byte offset in its first word.
template<class C, class F>
size_t VirtualSlot(F C::*member)
{
    static_assert(sizeof(member) == 2 * sizeof(void*));
    uintptr_t word = 0;
    std::memcpy(&word, &member, sizeof word);
    return (word - 1) / sizeof(void*);
}

} // namespace quellar::testing
