#include "ui/properties/PropertyNames.h"

#include "kernel/container/Comparators.h"
#include "kernel/services/Create.h"
#include "kernel/text/StringFunctions.h"

namespace quellar {

namespace {

// QuellarUStringComparator
constexpr InterfaceId kUStringComparatorId = 680;

} // namespace

QuellarPtr<BankInterface> MakeNameBank()
{
    auto bank = Create<BankInterface>();
    if (const auto comparator = Create<ComparatorInterface>(kUStringComparatorId); bank && comparator)
        bank->SetKeyComparator(comparator.get());
    return bank;
}

bool NameIs(const QuellarUString* name, const char16_t* text)
{
    return name && UString::CompareText(name->text(), name->length(), text, -1) == 0;
}

} // namespace quellar
