/*
 * Makes, compares and decodes property names, and creates the banks keyed by them. The comparisons
 * treat null as matching nothing, so callers can pass a missing attribute or name straight in.
 */
#include "ui/properties/PropertyNames.h"

#include "kernel/container/Comparators.h"
#include "kernel/services/Create.h"
#include "kernel/text/StringFunctions.h"

namespace quellar {

QuellarPtr<BankInterface> MakeNameBank()
{
    auto bank = Create<BankInterface>();
    if (const auto comparator = Create<ComparatorInterface>(QuellarUStringComparator::kPrimaryId); bank && comparator)
        bank->SetKeyComparator(comparator.get());
    return bank;
}

UStringPtr LiteralName(const char16_t* text)
{
    UStringPtr name;
    UString::FromLiteral(name, text);
    return name;
}

bool NameIs(const QuellarUString* name, const char16_t* text)
{
    return name && UString::CompareText(name->text(), name->length(), text, -1) == 0;
}

bool SameName(const QuellarUString* a, const QuellarUString* b)
{
    return a && b && UString::CompareText(a->text(), a->length(), b->text(), b->length()) == 0;
}

int32_t DecodeKeyword(const QuellarUString* text, std::initializer_list<std::pair<const char16_t*, int32_t>> table,
    int32_t otherwise)
{
    // Tried in table order, so the first of two equal keywords wins; a null text matches none and
    // yields `otherwise`.
    for (const auto& [name, value] : table)
        if (NameIs(text, name))
            return value;
    return otherwise;
}

} // namespace quellar
