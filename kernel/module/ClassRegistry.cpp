/*
 * Holds the factories in one flat vector, null until registered, and sends every lookup through
 * SlotOf, so an id or index outside the class table yields false or null.
 */
#include "kernel/module/ClassRegistry.h"

#include <cassert>
#include <cstring>
#include <utility>

namespace quellar {

ClassRegistry::ClassRegistry()
    : factories_(kClassTableImplementations, nullptr)
{
}

const ClassTableEntry* ClassRegistry::EntryFor(InterfaceId id)
{
    return FindClassTableEntry(id);
}

int32_t ClassRegistry::SlotOf(InterfaceId id, int32_t index) const
{
    const ClassTableEntry* entry = EntryFor(id);
    if (!entry || index < 0 || index >= entry->implementations)
        return -1;
    // An entry's implementations occupy consecutive slots: with firstName 10, index 2 is slot 12.
    return entry->firstName + index;
}

bool ClassRegistry::Register(InterfaceId id, int32_t index, ClassFactory factory, const char* className)
{
    int32_t slot = SlotOf(id, index);
    if (slot < 0)
        return false;
    // The name check works only with assertions enabled; under NDEBUG the slot is filled whatever
    // the name. Registering a slot again overwrites its factory.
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
