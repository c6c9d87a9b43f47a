#pragma once

#include "kernel/object/QuellarPtr.h"

#include <cstdint>

namespace quellar {

// How a node's key answers Equals, when the hash knows without asking it: a kernel boxed
// integer equals exactly the objects that answer its interface with the same value.
enum class KeyKind : uint8_t { Other, Int32, Int64 };

// One entry of a hash: a plain allocation, not an object. A boxed integer key's value is kept
// beside it (values are fixed once shared), so a search matches the many keys of an equal hash
// without calling or touching them.
struct HashNode {
    QuellarPtr<> key;
    uint32_t hash = 0;
    KeyKind kind = KeyKind::Other;
    int64_t keyValue = 0;
    QuellarPtr<> value;
    HashNode* next = nullptr;
};

} // namespace quellar
