#pragma once

#include "kernel/object/ResultCode.h"

namespace quellar {

// One row of the program's class table: an id and how many classes implement it.
struct ClassTableEntry {
    InterfaceId id;
    int32_t implementations;
    int32_t firstName; // position of index 0's name in the table of names
};

constexpr int32_t kClassTableSize = 197;
constexpr int32_t kClassTableImplementations = 257;

// The constant table, in the order GetClassId enumerates it.
extern const ClassTableEntry kClassTable[kClassTableSize];

// The table's entry for an id (the first one should the id appear twice), or null.
const ClassTableEntry* FindClassTableEntry(InterfaceId id);

// The class name of implementation `index` (0 <= index < entry.implementations).
const char* ClassTableName(const ClassTableEntry& entry, int32_t index);

} // namespace quellar
