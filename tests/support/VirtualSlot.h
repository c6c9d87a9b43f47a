#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include <gtest/gtest.h>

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

// One row of a slot table: the operation's name, where it is and where it must be.
struct SlotCase {
    const char* name;
    size_t slot;
    size_t expected;
};

template<class C, class F>
SlotCase Slot(const char* name, F C::*member, size_t expected)
{
    return {name, VirtualSlot(member), expected};
}

inline void ExpectSlots(std::initializer_list<SlotCase> cases)
{
    for (const SlotCase& c : cases)
        EXPECT_EQ(c.slot, c.expected) << c.name;
}

} // namespace quellar::testing
