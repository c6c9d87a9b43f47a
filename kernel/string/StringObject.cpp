/*
 * Implements the string objects of both widths and copies raw text into them. Each string is one
 * block, the object first and its units right behind it. In MakeStringCopy a StringDraft provides
 * the storage, the units are copied in, and Publish hands the result to the caller's pointer.
 */
#include "kernel/string/StringObject.h"

#include "kernel/services/QuellarServices.h"

#include <algorithm>
#include <limits>
#include <new>
#include <type_traits>

namespace quellar {

template<class View>
StringObject<View>* StringObject<View>::Allocate(int64_t length)
{
    QuellarServices* services = ProcessServices();
    // The 64-bit length is checked before it is narrowed: 2147483647 passes this test, 2147483648
    // returns null.
    if (!services || length < 0 || length > std::numeric_limits<int32_t>::max())
        return nullptr;
    // The extra unit holds the closing 0, which length does not count.
    void* block = services->Alloc(sizeof(StringObject) + static_cast<size_t>(length + 1) * sizeof(Unit));
    if (!block)
        return nullptr;
    Unit* units = reinterpret_cast<Unit*>(static_cast<char*>(block) + sizeof(StringObject));
    units[length] = 0;
    return new (block) StringObject(units, static_cast<int32_t>(length));
}

template<class View>
void StringObject<View>::operator delete(void* block)
{
    // The units share the object's block, so this one call releases both.
    ProcessServices()->Free(block);
}

template<class View>
InterfaceView* StringObject<View>::QueryInterface(InterfaceId id)
{
    if (id == View::kId || id == ValueInterface::kId || id == kAnyInterfaceId)
        return static_cast<View*>(this);
    return nullptr;
}

template<class View>
uint32_t StringObject<View>::GetHash()
{
    // Units enter unsigned: 8-bit text hashes as bytes 0-255.
    using UnsignedUnit = std::make_unsigned_t<Unit>;
    // Running from the back gives the first unit weight 1: "ab" hashes to 98 * 37 + 97 = 3723.
    // Overflow wraps modulo 2^32.
    uint32_t hash = 0;
    for (int32_t i = this->length() - 1; i >= 0; --i)
        hash = hash * 37 + static_cast<UnsignedUnit>(this->text()[i]);
    return hash;
}

template<class View>
int32_t StringObject<View>::Equals(InterfaceView* other)
{
    // Only a string of the same width can be equal: an 8-bit text never equals a UTF-16 one.
    InterfaceView* same = other ? other->QueryInterface(View::kId) : nullptr;
    if (!same)
        return 0;
    const View* string = static_cast<const View*>(same);
    // Lengths are compared first, so std::equal cannot read past the shorter text.
    return string->length() == this->length()
        && std::equal(this->text(), this->text() + this->length(), string->text());
}

template<class View>
QuellarPtr<View>& MakeStringCopy(QuellarPtr<View>& out, const typename View::UnitType* units, int64_t count)
{
    StringDraft<View> draft(count);
    // With a count of 0, units is not read and may be null.
    if (draft && count > 0)
        std::copy_n(units, count, draft.units());
    return draft.Publish(out);
}

// The template bodies are in this source file, so other sources link against these instantiations.
template class StringObject<QuellarString>;
template class StringObject<QuellarUString>;
template QuellarPtr<QuellarString>& MakeStringCopy(QuellarPtr<QuellarString>&, const char*, int64_t);
template QuellarPtr<QuellarUString>& MakeStringCopy(QuellarPtr<QuellarUString>&, const char16_t*, int64_t);

} // namespace quellar
