#include "kernel/module/ClassRegistry.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstring>
#include <utility>

namespace quellar {

namespace {

// The table's positions by id: directly for the small ids every class has, by binary search
// over the positions sorted by id for any other.
struct IdIndex {
    static constexpr InterfaceId kDirectIds = 2048;

    std::array<int16_t, kClassTableSize> positions;
    std::array<int16_t, kDirectIds> direct;

    IdIndex()
    {
        for (int16_t i = 0; i < kClassTableSize; ++i)
            positions[i] = i;
        std::sort(positions.begin(), positions.end(),
            [](int16_t a, int16_t b) { return kClassTable[a].id < kClassTable[b].id; });
        direct.fill(-1);
        // The first entry of an id wins, as the search below finds it.
        for (auto it = positions.rbegin(); it != positions.rend(); ++it) {
            const InterfaceId id = kClassTable[*it].id;
            if (id >= 0 && id < kDirectIds)
                direct[static_cast<size_t>(id)] = *it;
        }
    }

    const ClassTableEntry* Find(InterfaceId id) const
    {
        if (id >= 0 && id < kDirectIds) {
            const int16_t position = direct[static_cast<size_t>(id)];
            return position < 0 ? nullptr : &kClassTable[position];
        }
        auto it = std::lower_bound(positions.begin(), positions.end(), id,
            [](int16_t position, InterfaceId wanted) { return kClassTable[position].id < wanted; });
        if (it == positions.end() || kClassTable[*it].id != id)
            return nullptr;
        return &kClassTable[*it];
    }
};

const IdIndex& Index()
{
    static const IdIndex index;
    return index;
}

} // namespace

ClassRegistry::ClassRegistry()
    : factories_(kClassTableImplementations, nullptr)
{
}

const ClassTableEntry* ClassRegistry::EntryFor(InterfaceId id)
{
    return Index().Find(id);
}

int32_t ClassRegistry::SlotOf(InterfaceId id, int32_t index) const
{
    const ClassTableEntry* entry = EntryFor(id);
    if (!entry || index < 0 || index >= entry->implementations)
        return -1;
    return entry->firstName + index;
}

bool ClassRegistry::Register(InterfaceId id, int32_t index, ClassFactory factory, const char* className)
{
    int32_t slot = SlotOf(id, index);
    if (slot < 0)
        return false;
    assert(std::strcmp(ClassTableName(*EntryFor(id), index), className) == 0 && "class registered under another class's slot");
    (void)className;
    factories_[slot] = factory;
    return true;
}

ClassFactory ClassRegistry::Find(InterfaceId id, int32_t index) const
{
    int32_t slot = SlotOf(id, index);
    return slot < 0 ? nullptr : factories_[slot];
}

ClassFactory ClassRegistry::Replace(InterfaceId id, int32_t index, ClassFactory factory)
{
    int32_t slot = SlotOf(id, index);
    if (slot < 0)
        return nullptr;
    return std::exchange(factories_[slot], factory);
}

} // namespace quellar
