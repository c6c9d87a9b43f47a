#pragma once

#include "kernel/container/QuellarSmartBank.h"
#include "kernel/string/StringConstructorInterface.h"

#include <cstdint>

namespace quellar {

// A catalogue text with its variables replaced: a name between two signs ("%name%", and
// "$name$" when dollars are allowed; either sign closes a variable the other opened). "id" is
// `identifier`, every other name is looked up in `defines` (string keys and values). A value put
// in is expanded again, with dollars allowed from then on. The result is null when a variable has
// no value, and also when the expansion has not settled after kMaxReplacements replacements or
// grows beyond kMaxUnits: the catalogue comes from the network, and a define may lead back to
// itself. An opening sign without a closing one stays as it is.
UStringPtr& ExpandTemplate(UStringPtr& out, BankInterface* defines, const QuellarUString* text,
    const QuellarUString* identifier, bool allowDollar);

constexpr int32_t kMaxTemplateReplacements = 32;
// 64 KiB of UTF-16 text.
constexpr int32_t kMaxTemplateUnits = 32 * 1024;

} // namespace quellar
