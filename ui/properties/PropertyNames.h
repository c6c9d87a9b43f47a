#pragma once

#include "kernel/container/QuellarSmartBank.h"
#include "kernel/string/QuellarString.h"
#include "kernel/string/StringConstructorInterface.h"

namespace quellar {

// A bank keyed by property names: exact, case-sensitive UTF-16 texts in their order.
QuellarPtr<BankInterface> MakeNameBank();

// A property name made from a literal text (null when out of memory).
UStringPtr LiteralName(const char16_t* text);

// Whether name is exactly text (false for null).
bool NameIs(const QuellarUString* name, const char16_t* text);

} // namespace quellar
