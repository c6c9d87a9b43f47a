/*
 * Implements the orders behind the comparator classes as plain functions over two raw views. Apart
 * from ComparePointers, each settles null operands first through OrderNulls and then casts both
 * views to its own type. Those casts are unchecked, so the caller must pass objects of the type
 * that the order expects. Text goes through CompareUnits, which takes the folding and the
 * tie-break as parameters; numbers and addresses go through Sign.
 */
#include "kernel/container/Comparators.h"

#include "kernel/string/QuellarString.h"
#include "kernel/value/BoxedValues.h"
#include "os/PlatformMemory.h"

namespace quellar {

namespace {

// Compares instead of subtracting, because a difference could overflow or, for unsigned addresses,
// wrap. INT32_MIN against 1 correctly gives -1.
template<class T>
int32_t Sign(T a, T b)
{
    return a > b ? 1 : (a < b ? -1 : 0);
}

// Nulls sort after every object; two nulls are equal. True when that decided, with the answer in
// `result`.
bool OrderNulls(const InterfaceView* a, const InterfaceView* b, int32_t& result)
{
    if (a && b)
        return false;
    result = a ? -1 : (b ? 1 : 0);
    return true;
}

// Only the 26 ASCII capitals change, 'A' (65) becoming 'a' (97); accented and other letters
// compare by their own code.
char16_t FoldCase(char16_t unit)
{
    return (unit >= u'A' && unit <= u'Z') ? static_cast<char16_t>(unit + 32) : unit;
}

// Units up to a's terminating 0: the first difference, else `ended()`.
template<class Unit, class Fold, class Ended>
int32_t CompareUnits(const Unit* a, const Unit* b, Fold fold, Ended ended)
{
    // Testing only a's end is enough: if b ends first, its 0 differs from a's unit and the loop
    // returns before reading past it. "abc" against "ab" gives 99 - 0, while "ab" against "abc"
    // reaches `ended()`.
    for (int32_t i = 0; a[i] != 0; ++i) {
        const int32_t x = fold(a[i]);
        const int32_t y = fold(b[i]);
        if (x != y)
            return x - y;
    }
    return ended();
}

int32_t TerminatedLength(const char* text)
{
    int32_t length = 0;
    while (text[length] != 0)
        ++length;
    return length;
}

} // namespace

int32_t ComparePointers(InterfaceView* a, InterfaceView* b)
{
    return Sign(reinterpret_cast<uintptr_t>(a), reinterpret_cast<uintptr_t>(b));
}

int32_t CompareStrings(InterfaceView* a, InterfaceView* b)
{
    int32_t result = 0;
    // The same object is answered without reading its text, and this also covers two nulls.
    if (a == b || OrderNulls(a, b, result))
        return result;
    const char* x = static_cast<QuellarString*>(a)->text();
    const char* y = static_cast<QuellarString*>(b)->text();
    // The cast fixes the sign whatever plain char is on the platform: byte 0xC3 counts as -61 and
    // comes before 'A' at 65.
    auto asSigned = [](char unit) { return static_cast<int32_t>(static_cast<signed char>(unit)); };
    // The lengths are counted only when no unit differed, so most unequal texts avoid the extra
    // scans.
    return CompareUnits(x, y, asSigned, [&] { return TerminatedLength(x) - TerminatedLength(y); });
}

int32_t CompareUStrings(InterfaceView* a, InterfaceView* b)
{
    int32_t result = 0;
    if (a == b || OrderNulls(a, b, result))
        return result;
    auto* x = static_cast<QuellarUString*>(a);
    auto* y = static_cast<QuellarUString*>(b);
    return CompareUnits(x->text(), y->text(), [](char16_t unit) { return unit; },
        [&] { return x->length() - y->length(); });
}

int32_t CompareUStringsNoCase(InterfaceView* a, InterfaceView* b)
{
    int32_t result = 0;
    if (OrderNulls(a, b, result))
        return result;
    auto* x = static_cast<QuellarUString*>(a);
    auto* y = static_cast<QuellarUString*>(b);
    return CompareUnits(x->text(), y->text(), FoldCase, [&] { return x->length() - y->length(); });
}

int32_t CompareGuids(InterfaceView* a, InterfaceView* b)
{
    int32_t result = 0;
    if (OrderNulls(a, b, result))
        return result;
    // Get copies each value into a local buffer, so the comparison works on bytes and not on the
    // objects.
    uint8_t x[QuellarGUID::kSize];
    uint8_t y[QuellarGUID::kSize];
    static_cast<QuellarGUID*>(a)->Get(x);
    static_cast<QuellarGUID*>(b)->Get(y);
    return os::PlatformMemory::Compare(x, y, QuellarGUID::kSize);
}

int32_t CompareInts(InterfaceView* a, InterfaceView* b)
{
    int32_t result = 0;
    if (OrderNulls(a, b, result))
        return result;
    return Sign(static_cast<QuellarInt*>(a)->Get(), static_cast<QuellarInt*>(b)->Get());
}

int32_t CompareInt64s(InterfaceView* a, InterfaceView* b)
{
    int32_t result = 0;
    if (OrderNulls(a, b, result))
        return result;
    // Compared at full 64-bit width; narrowing first would make 0 and 4294967296 equal.
    return Sign(static_cast<QuellarInt64*>(a)->Get(), static_cast<QuellarInt64*>(b)->Get());
}

} // namespace quellar
