#pragma once

#include <cstddef>
#include <cstdint>

namespace quellar::fuzzing {

// One fuzz entry point linked into the replay program, named "<subsystem>_<Name>".
struct FuzzEntry {
    const char* name;
    int (*run)(const uint8_t* data, size_t size);
};

extern const FuzzEntry kFuzzEntries[];
extern const size_t kFuzzEntryCount;

} // namespace quellar::fuzzing
