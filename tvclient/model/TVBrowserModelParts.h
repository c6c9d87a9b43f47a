#pragma once

// Small helpers shared by the content model's source files.

#include "kernel/container/Comparators.h"
#include "kernel/container/ContainerInterfaces.h"
#include "kernel/container/QuellarSmartArray.h"
#include "kernel/container/QuellarSmartBank.h"
#include "kernel/services/Create.h"
#include "kernel/value/BoxedValues.h"
#include "services/url/UrlText.h"
#include "tvclient/service/DecimalText.h"
#include "ui/interfaces/BrowserInterfaces.h"
#include "ui/interfaces/ContentLocationInterface.h"

#include <string>

namespace quellar {

// Location kinds the model tells apart.
constexpr int32_t kCatalogueLink = 1;
constexpr int32_t kChannel = 2;
constexpr int32_t kPodcast = 3;
// The location's reset bit that drops its children.
constexpr uint32_t kDropChildren = 8;

inline QuellarPtr<BankInterface> OrderedBy(QuellarPtr<ComparatorInterface> comparator)
{
    auto bank = Create<BankInterface>();
    if (bank && comparator)
        bank->SetKeyComparator(comparator.get());
    return bank;
}

// A bank keyed by exact texts.
inline QuellarPtr<BankInterface> MakeNameBank()
{
    return OrderedBy(Create<ComparatorInterface>(QuellarUStringComparator::kPrimaryId));
}

// A bank keyed by boxed integers, enumerated in ascending order.
inline QuellarPtr<BankInterface> MakeIntBank()
{
    return OrderedBy(Create<ComparatorInterface>(QuellarIntComparator::kPrimaryId));
}

inline QuellarPtr<QuellarInt> MakeInt(int32_t value)
{
    auto boxed = Create<QuellarInt>();
    if (boxed)
        boxed->Set(value);
    return boxed;
}

inline QuellarPtr<BrowserItemInterface> ItemAt(QuellarSmartArray* array, int32_t index)
{
    QuellarPtr<> object;
    return QueryAs<BrowserItemInterface>(array->GetAt(object, index));
}

inline QuellarPtr<ContentLocationInterface> LocationOf(BrowserItemInterface* row)
{
    QuellarPtr<ContentLocationInterface> location;
    return row->GetLocation(location);
}

inline std::u16string NameOf(ContentLocationInterface* location)
{
    UStringPtr name;
    return location ? std::u16string(TextOf(location->GetName(name).get())) : std::u16string();
}

} // namespace quellar
