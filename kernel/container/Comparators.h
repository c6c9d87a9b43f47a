#pragma once

#include "kernel/container/ContainerInterfaces.h"
#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"

namespace quellar {

// The orders of the comparator classes. Each takes raw views without references.

// By full view address, unsigned: identity. The default order of every container.
int32_t ComparePointers(InterfaceView* a, InterfaceView* b);
// 8-bit string objects: signed bytes up to a's terminating 0, then the difference of the lengths
// up to the terminating 0s. The same object or two nulls give 0; a null sorts after any string.
int32_t CompareStrings(InterfaceView* a, InterfaceView* b);
// UTF-16 string objects: unsigned units up to a's terminating 0, then the difference of the stored
// lengths. Nulls as for 8-bit strings.
int32_t CompareUStrings(InterfaceView* a, InterfaceView* b);
// As CompareUStrings with 'A' to 'Z' folded to 'a' to 'z' in both texts.
int32_t CompareUStringsNoCase(InterfaceView* a, InterfaceView* b);
// The 16 bytes each operand's `Get` (slot 5) gives, as unsigned bytes in memory order. Besides
// GUIDs, media type objects give their subtype there and are compared by it.
int32_t CompareGuids(InterfaceView* a, InterfaceView* b);
// Boxed 32-bit and 64-bit integers, numerically: -1, 0 or 1.
int32_t CompareInts(InterfaceView* a, InterfaceView* b);
int32_t CompareInt64s(InterfaceView* a, InterfaceView* b);

// A comparator class: stateless, lock-free, and a shared instance (sharing kind 1), so the
// services may hand out one object per class. Its main view answers its own id, 679 and 1.
template<ClassName Name, InterfaceId Id, int32_t (*Order)(InterfaceView*, InterfaceView*)>
class ComparatorObject final
    : public ObjectBase
    , public ComparatorInterface
    , public ClassInfoView<Name, Id, 1> {
public:
    ComparatorObject()
        : ComparatorInterface(ownRefBlock())
        , ClassInfoView<Name, Id, 1>(ownRefBlock())
    {
    }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        if (id == Id || id == ComparatorInterface::kId || id == kAnyInterfaceId)
            return static_cast<ComparatorInterface*>(this);
        return this->AnswerClassInfo(id);
    }

    int32_t Compare(InterfaceView* a, InterfaceView* b) override { return Order(a, b); }
};

using QuellarPointerComparator = ComparatorObject<"QuellarPointerComparator", 682, &ComparePointers>;
using QuellarStringComparator = ComparatorObject<"QuellarStringComparator", 688, &CompareStrings>;
using QuellarUStringComparator = ComparatorObject<"QuellarUStringComparator", 680, &CompareUStrings>;
using QuellarUStringNoCaseComparator
    = ComparatorObject<"QuellarUStringNoCaseComparator", 1073, &CompareUStringsNoCase>;
using QuellarGUIDComparator = ComparatorObject<"QuellarGUIDComparator", 687, &CompareGuids>;
using QuellarIntComparator = ComparatorObject<"QuellarIntComparator", 685, &CompareInts>;
using QuellarInt64Comparator = ComparatorObject<"QuellarInt64Comparator", 1078, &CompareInt64s>;

} // namespace quellar
