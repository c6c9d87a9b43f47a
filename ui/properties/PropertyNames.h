#pragma once

#include "kernel/container/QuellarSmartBank.h"
#include "kernel/string/QuellarString.h"

namespace quellar {

// A bank keyed by property names: exact, case-sensitive UTF-16 texts in their order.
QuellarPtr<BankInterface> MakeNameBank();

// Whether name is exactly text (false for null).
bool NameIs(const QuellarUString* name, const char16_t* text);

} // namespace quellar
