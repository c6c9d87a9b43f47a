#pragma once

#include "kernel/module/ClassTable.h"
#include "kernel/object/ClassInfo.h"

#include <new>
#include <vector>

namespace quellar {

// Builds a new object of one class and hands out its class-information view with count 0, or
// null when memory ran out.
using ClassFactory = ClassInfoInterface* (*)();

template<class C>
ClassInfoInterface* MakeObject()
{
    C* object = new (std::nothrow) C;
    // A class whose constructor allocates parts of its own says whether they all arrived.
    if constexpr (requires(const C& made) { made.IsComplete(); }) {
        if (object && !object->IsComplete()) {
            object->Destroy();
            return nullptr;
        }
    }
    return object;
}

// The factories behind the class table's (id, index) slots. The kernel cannot link the classes of
// later libraries, so each library registers its own through one plain function
// (RegisterServicesClasses ...), called by the program entry before the services initialise.
class ClassRegistry {
public:
    ClassRegistry();

    // Registers class C under (id, index). C names itself through its class-information view, and
    // the name must be the table's for that slot. False when the table has no such slot.
    template<class C>
    bool Register(InterfaceId id, int32_t index)
    {
        return Register(id, index, &MakeObject<C>, C::kClassName);
    }
    bool Register(InterfaceId id, int32_t index, ClassFactory factory, const char* className);

    // The factory of a slot; null when unregistered or outside the table.
    ClassFactory Find(InterfaceId id, int32_t index) const;
    // Replaces a slot's factory without a name check and returns the previous one (tests).
    ClassFactory Replace(InterfaceId id, int32_t index, ClassFactory factory);

    // The table's entry for an id, or null.
    static const ClassTableEntry* EntryFor(InterfaceId id);

private:
    int32_t SlotOf(InterfaceId id, int32_t index) const;

    std::vector<ClassFactory> factories_;
};

} // namespace quellar
