#pragma once

#include "kernel/container/QuellarSmartBank.h"
#include "kernel/string/QuellarString.h"
#include "kernel/string/StringConstructorInterface.h"

#include <initializer_list>
#include <utility>

namespace quellar {

// A bank keyed by property names: exact, case-sensitive UTF-16 texts in their order.
QuellarPtr<BankInterface> MakeNameBank();

// A property name made from a literal text (null when out of memory).
UStringPtr LiteralName(const char16_t* text);

// Whether name is exactly text (false for null).
bool NameIs(const QuellarUString* name, const char16_t* text);

// Whether a and b hold the same text (false when either is null).
bool SameName(const QuellarUString* a, const QuellarUString* b);

// The value of the keyword that text is exactly, or otherwise when it is none of them.
int32_t DecodeKeyword(const QuellarUString* text, std::initializer_list<std::pair<const char16_t*, int32_t>> table,
    int32_t otherwise);

} // namespace quellar
